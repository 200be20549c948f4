// The JSON wire form: encoding, decoding with the route's payload type, the
// protobuf JSON helpers and the debug-log form.
#include "common/ipc/message_protocol.h"
#include "common/ipc/protobuf_json.h"
#include "common/util/log_manager.h"
#include "common/ipc/tests/ipc_test_support.h"
#include "proto/hvx/protocol/util.pb.h"

#include <google/protobuf/struct.pb.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace hvx::ipc_testing;
using hvx::router::message_protocol_json;
using hvx::router::message_to_log_text;
using hvx::protocol::Routes;
using hvx::protocol::util::StringValue;

class wire_form : public router_test {
protected:
    void SetUp() override {
        router_test::SetUp();
        auto ok = [](std::shared_ptr<hvx::router::request> r) { return r->complete_success(); };
        routes().add_handler(true, nullptr, Message::SET, "/typed", ok, std::make_shared<Result>());
        routes().add_handler(true, nullptr, Message::GET, "/typed", ok, std::make_shared<Result>());
        routes().add_handler(true, nullptr, Message::SET, "/untyped", ok, nullptr);
    }

    bool logged_starting_with(std::string const& start) {
        auto const messages = log_messages();
        return std::any_of(messages.begin(), messages.end(), [&](auto const& m) { return m.rfind(start, 0) == 0; });
    }

    message_protocol_json protocol;
};

TEST_F(wire_form, messages_not_valid_for_the_wire_encode_to_nothing) {
    EXPECT_EQ(protocol.encode(make_message(Message::INVALID, "/typed")), "");
    EXPECT_EQ(protocol.encode(make_message(Message::GET, "")), "");
    auto unknown_verb = make_message(Message::GET, "/typed");
    unknown_verb.set_verb(static_cast<Message::Verb>(9));
    EXPECT_EQ(protocol.encode(unknown_verb), "");
    EXPECT_EQ(count_log("invalid message"), 3);
}

TEST_F(wire_form, encoding_is_indented_with_every_primitive_field_and_decodes_back) {
    Result payload;
    payload.set_code(Result::NOT_READY);
    auto m = make_message(Message::SET, "/typed", payload);
    auto const text = protocol.encode(m);
    EXPECT_NE(text.find("\n \"msgId\": \"\",\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"sessionId\": 0"), std::string::npos);
    EXPECT_NE(text.find("\"verb\": \"SET\""), std::string::npos);
    EXPECT_NE(text.find("\"@type\": \"type.googleapis.com/hvx.protocol.Result\""), std::string::npos);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "}\n");

    Message decoded;
    ASSERT_TRUE(protocol.decode(text, decoded));
    EXPECT_EQ(decoded.SerializeAsString(), m.SerializeAsString());
}

// The route decides the payload's type, whatever "@type" is sent: members that
// fit it are read as it; members that do not fit it go on as no payload, so
// that the route answers it.
TEST_F(wire_form, the_route_decides_the_payload_type_whatever_type_is_sent) {
    struct typed_case {
        char const* type_url;
        char const* members;
    };
    typed_case const fitting[] = {
        {"type.googleapis.com/hvx.protocol.Result", R"("code":"NOT_READY","what":"x")"},
        {"type.googleapis.com/hvx.protocol.util.StringValue", R"("code":"NOT_READY","what":"x")"},
        {"type.googleapis.com/hvx.protocol.util.BoolValue", R"("what":"x","code":"NOT_READY")"},
        {"", R"("code":"NOT_READY","what":"x")"},
    };
    for (auto const& c : fitting) {
        SCOPED_TRACE(c.type_url);
        // The payload after the envelope's members and before them.
        std::string const type = *c.type_url ? std::string("\"@type\":\"") + c.type_url + "\"," : std::string();
        for (auto const& text :
             {std::string(R"({"verb":"SET","path":"/typed","payload":{)") + type + c.members + "}}",
              std::string(R"({"payload":{)") + type + c.members + R"(},"verb":"SET","path":"/typed"})"}) {
            Message m;
            ASSERT_TRUE(protocol.decode(text, m)) << text;
            Result got;
            ASSERT_TRUE(m.payload().UnpackTo(&got)) << text;
            EXPECT_EQ(got.code(), Result::NOT_READY);
            EXPECT_EQ(got.what(), "x");
        }
    }

    Message other;
    ASSERT_TRUE(protocol.decode(R"({"verb":"SET","path":"/typed","msgId":"7","payload":
        {"@type":"type.googleapis.com/hvx.protocol.Result","value":"x"}})",
                                other));
    EXPECT_FALSE(other.has_payload());
    EXPECT_EQ(other.msg_id(), "7");
    EXPECT_TRUE(logged_starting_with("Payload for /typed is not a hvx.protocol.Result: the request goes on without it"));
}

// A well-known type with a JSON form of its own travels in the Any as its "value" member, as
// protobuf's printer writes it.
TEST_F(wire_form, a_struct_payload_is_read_from_the_value_of_its_any) {
    auto ok = [](std::shared_ptr<hvx::router::request> r) { return r->complete_success(); };
    routes().add_handler(true, nullptr, Message::SET, "/structured", ok, std::make_shared<google::protobuf::Struct>());
    Message m;
    ASSERT_TRUE(protocol.decode(R"({"verb":"SET","path":"/structured","payload":
        {"@type":"type.googleapis.com/google.protobuf.Struct","value":{"cmd":"ping","n":1}}})", m));
    google::protobuf::Struct payload;
    ASSERT_TRUE(m.payload().UnpackTo(&payload));
    ASSERT_EQ(payload.fields_size(), 2);
    EXPECT_EQ(payload.fields().at("cmd").string_value(), "ping");
    EXPECT_EQ(payload.fields().at("n").number_value(), 1);
    // What the encoder writes decodes back to the same payload.
    Message round;
    ASSERT_TRUE(protocol.decode(protocol.encode(m), round));
    google::protobuf::Struct again;
    ASSERT_TRUE(round.payload().UnpackTo(&again));
    ASSERT_EQ(again.fields_size(), 2);
    EXPECT_EQ(again.fields().at("cmd").string_value(), "ping");
    EXPECT_EQ(again.fields().at("n").number_value(), 1);
}

TEST_F(wire_form, verbs_may_be_lower_case_but_payload_enumerators_must_be_exact) {
    Message m;
    EXPECT_TRUE(protocol.decode(R"({"verb":"set","path":"/typed","payload":{"code":"NOT_READY"}})", m));
    EXPECT_EQ(m.verb(), Message::SET);

    Message wrong_case;
    EXPECT_TRUE(protocol.decode(R"({"verb":"SET","path":"/typed","payload":{"code":"not_ready"}})", wrong_case));
    EXPECT_FALSE(wrong_case.has_payload());
    EXPECT_TRUE(logged_starting_with("JsonStringToMessage payload failure ("));
}

TEST_F(wire_form, an_unknown_member_of_the_envelope_is_refused) {
    Message m;
    EXPECT_FALSE(protocol.decode(R"({"verb":"GET","path":"/typed","colour":"red"})", m));
    EXPECT_TRUE(logged_starting_with("JsonStringToMessage failure ("));
}

TEST_F(wire_form, a_payload_with_an_unknown_member_goes_on_without_it) {
    Message m;
    EXPECT_TRUE(protocol.decode(R"({"verb":"SET","path":"/typed","payload":{"colour":"red"}})", m));
    EXPECT_FALSE(m.has_payload());
    EXPECT_TRUE(logged_starting_with("JsonStringToMessage payload failure ("));
}

struct accepted_case {
    char const* name;
    char const* text;
};

void PrintTo(accepted_case const& c, std::ostream* os) { *os << c.name; }

class wire_form_without_payload : public wire_form, public ::testing::WithParamInterface<accepted_case> {};

TEST_P(wire_form_without_payload, decodes_with_an_empty_payload) {
    Message m;
    ASSERT_TRUE(protocol.decode(GetParam().text, m));
    EXPECT_TRUE(m.payload().type_url().empty());
}

INSTANTIATE_TEST_SUITE_P(
    cases, wire_form_without_payload,
    ::testing::Values(accepted_case{"get_without_payload_on_a_typed_route", R"({"verb":"GET","path":"/typed"})"},
                      accepted_case{"payload_for_a_route_without_type", R"({"verb":"SET","path":"/untyped","payload":{"value":"x"}})"},
                      accepted_case{"payload_for_a_path_the_router_does_not_know",
                                    R"({"verb":"SET","path":"/internal/elevated/copy","payload":{"path":"/tmp"}})"},
                      accepted_case{"payload_of_another_type",
                                    R"({"verb":"SET","path":"/typed","payload":{"@type":"type.googleapis.com/hvx.protocol.util.BoolValue","value":true}})"},
                      accepted_case{"payload_members_of_another_type", R"({"verb":"SET","path":"/typed","payload":{"value":true}})"},
                      accepted_case{"payload_type_that_is_no_text_and_members_of_another_type",
                                    R"({"verb":"SET","path":"/typed","payload":{"@type":5,"value":"x"}})"},
                      accepted_case{"payload_that_is_no_object", R"({"verb":"SET","path":"/typed","payload":"x"})"}),
    [](auto const& info) { return std::string(info.param.name); });

struct refused_case {
    char const* name;
    std::string text;
    char const* log_start;
};

void PrintTo(refused_case const& c, std::ostream* os) { *os << c.name; }

class wire_form_refusals : public wire_form, public ::testing::WithParamInterface<refused_case> {};

TEST_P(wire_form_refusals, fail_with_a_log_line) {
    Message m;
    EXPECT_FALSE(protocol.decode(GetParam().text, m));
    EXPECT_TRUE(logged_starting_with(GetParam().log_start));
}

INSTANTIATE_TEST_SUITE_P(
    cases, wire_form_refusals,
    ::testing::Values(
        refused_case{"not_json", "{\"verb\":\"GET\",", "invalid json ("},
        refused_case{"empty_path", R"({"verb":"GET","path":""})", "invalid message"},
        refused_case{"no_verb", R"({"path":"/typed"})", "invalid message"},
        refused_case{"unknown_verb", R"({"verb":"FETCH","path":"/typed"})", "JsonStringToMessage failure ("},
        refused_case{"not_an_object", R"(["GET","/typed"])", "JsonStringToMessage failure ("},
        // Deep documents never reach the recursive JSON writer.
        refused_case{"deeply_nested_payload",
                     "{\"verb\":\"SET\",\"path\":\"/typed\",\"payload\":{\"a\":" + std::string(200000, '[') +
                         std::string(200000, ']') + "}}",
                     "invalid json (nesting too deep)"}),
    [](auto const& info) { return std::string(info.param.name); });

// --- protobuf JSON helpers ---------------------------------------------------

TEST(protobuf_json, helpers_use_camel_case_names_and_enumerator_names) {
    hvx::protocol::Routes routes;
    auto* route = routes.add_route();
    route->set_verb(Message::BROADCAST);
    route->set_example_json("{}");
    auto const document = hvx::util::protobuf::to_json(routes, true);
    EXPECT_EQ(document["route"][0]["exampleJson"], "{}");
    EXPECT_EQ(document["route"][0]["verb"], "BROADCAST");
    EXPECT_EQ(document["route"][0]["payload"], "");
    EXPECT_FALSE(hvx::util::protobuf::to_json(routes, false)["route"][0].contains("payload"));
    EXPECT_EQ(hvx::util::protobuf::to_json_text(Result(), false, false), "{}");
}

TEST(protobuf_json, from_json_text_refuses_unknown_fields_and_takes_lower_case_only_when_asked) {
    Result r;
    std::string error;
    EXPECT_TRUE(hvx::util::protobuf::from_json_text(R"({"code":"cancelled"})", r, false));
    EXPECT_EQ(r.code(), Result::CANCELLED);
    EXPECT_FALSE(hvx::util::protobuf::from_json_text(R"({"code":"cancelled"})", r, true, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(hvx::util::protobuf::from_json_text(R"({"colour":"red"})", r, false));
}

// --- debug-log form -----------------------------------------------------------

TEST(message_log_text, process_chain_paths_are_never_logged) {
    EXPECT_EQ(message_to_log_text("x", make_message(Message::SET, "/process_chain")), "");
    EXPECT_EQ(message_to_log_text("x", make_message(Message::SET, "/devices/1/process_chain")), "");
    EXPECT_NE(message_to_log_text("x", make_message(Message::SET, "/process_chains")), "");
}

// The debug line of a message ends where its text does: the line feeds at its end (the JSON's and
// the text's own) end the line, not shown in it, while those inside show escaped, as a device's
// text with a line feed in it does.
TEST_F(wire_form, a_messages_debug_line_ends_without_a_shown_line_feed) {
    StringValue value;
    value.set_value("Desk\nInfo  forged");
    auto m = make_message(Message::SET, "/devices/1/name", value);
    m.set_origin("backend");
    hvx::router::log_message_text("sending via API", m);
    hvx::router::log_message_text("sending via API", make_message(Message::SET, "/devices/1/process_chain"));
    hvx::util::log_manager::instance()->flush();
    auto const lines = log_->lines();
    ASSERT_EQ(lines.size(), 1u) << log_->text();
    auto const& line = lines.front();
    EXPECT_NE(line.find(" sending via API: backend SET /devices/1/name { payload:"), std::string::npos) << line;
    EXPECT_THAT(line, ::testing::EndsWith("\\n}")) << line;
    EXPECT_THAT(line, ::testing::HasSubstr("\"Desk\\\\nInfo  forged\"")) << line;
}

TEST(message_log_text, a_short_message_is_logged_whole_from_its_payload_on) {
    StringValue value;
    value.set_value("Desk");
    auto m = make_message(Message::SET, "/devices/1/name", value);
    m.set_origin("ui");
    auto const json = hvx::util::protobuf::to_json_text(m, true, true);
    auto const body = json.substr(json.find("\"payload\":") + 10);
    EXPECT_EQ(message_to_log_text("[Endpoint IPC] proxy received", m),
              "[Endpoint IPC] proxy received: ui SET /devices/1/name { payload:" + body + "\n");
}

TEST(message_log_text, a_long_message_is_cut_at_256_characters) {
    StringValue value;
    value.set_value(std::string(300, 'a'));
    auto m = make_message(Message::BROADCAST, "/p", value);
    m.set_origin("backend");
    auto const json = hvx::util::protobuf::to_json_text(m, true, true);
    auto const body = json.substr(json.find("\"payload\":") + 10);
    ASSERT_GE(body.size(), 300u);
    ASSERT_EQ(body[255], 'a');
    EXPECT_EQ(message_to_log_text("L", m),
              "L: backend BROADCAST /p { payload:" + body.substr(0, 255) + "\u2026" + "\n  ...\n}" + "\n");
}

TEST(message_log_text, a_cut_on_white_space_drops_the_trailing_blanks_and_the_ellipsis) {
    StringValue value;
    value.set_value(std::string(300, ' '));
    auto m = make_message(Message::SET, "/p", value);
    auto const json = hvx::util::protobuf::to_json_text(m, true, true);
    auto body = json.substr(json.find("\"payload\":") + 10);
    ASSERT_EQ(body[255], ' ');
    auto kept = body.substr(0, 255);
    kept.erase(kept.find_last_not_of(' ') + 1);
    EXPECT_EQ(message_to_log_text("L", m), "L:  SET /p { payload:" + kept + "\n  ...\n}" + "\n");
}

TEST(message_log_text, the_cut_never_splits_a_utf8_character) {
    StringValue value;
    std::string text;
    for (int i = 0; i < 150; ++i) text += "\u00e9";  // two bytes each
    value.set_value(text);
    auto m = make_message(Message::SET, "/p", value);
    auto const out = message_to_log_text("L", m);
    auto const cut = out.find("\u2026");
    ASSERT_NE(cut, std::string::npos);
    // The byte before the ellipsis ends a whole character.
    auto const before = static_cast<unsigned char>(out[cut - 1]);
    EXPECT_TRUE(before < 0x80 || (before & 0xC0) == 0x80);
    EXPECT_NE(before, 0xC3);
}

}  // namespace
