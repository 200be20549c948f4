// Our own JSON printer and reader against protobuf's conversions: byte for
// byte the same text for every schema sample and for random messages of every
// schema type in every option combination, the same message read back from
// every text, the same refusals, and protobuf's conversions wherever ours
// cannot be sure.
#include "common/ipc/json_printer.h"
#include "common/ipc/json_reader.h"
#include "common/ipc/message_protocol.h"
#include "common/ipc/protobuf_json.h"
#include "common/ipc/tests/json_kinds.pb.h"
#include "common/ipc/tests/ipc_test_support.h"
#include "common/ipc/tests/random_messages.h"
#include "proto/hvx/protocol/devices.pb.h"
#include "proto/hvx/protocol/sync_policies.pb.h"
#include "proto/hvx/protocol/util.pb.h"
#include "proto/tests/sample_messages.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/stubs/logging.h>
#include <gtest/gtest.h>

#include <random>

namespace {

using namespace hvx::ipc_testing;
// Texts that are not UTF-8 and unfinished printers make protobuf log at
// every turn; what its conversions answer is what is compared.
using quiet_protobuf = google::protobuf::LogSilencer;
using hvx::util::protobuf::from_json_text;
using hvx::util::protobuf::print_json;
using hvx::util::protobuf::protobuf_from_json_text;
using hvx::util::protobuf::protobuf_json_text;
using hvx::util::protobuf::read_json;
using hvx::util::protobuf::to_json_text;

// The two switches that print_json, to_json_text and protobuf_json_text take, in this order:
// whether members at their default value are printed, and whether the text is indented. Both are
// plain bools, so swapping them at a call would still compile.
struct print_options {
    bool defaults;
    bool whitespace;
};
constexpr print_options every_option[] = {{true, true}, {true, false}, {false, true}, {false, false}};

std::string describe(print_options o) {
    return std::string(o.defaults ? "with" : "without") + " defaults, " + (o.whitespace ? "indented" : "compact");
}

// The first place where two texts differ, for a readable failure.
std::string first_difference(std::string const& ours, std::string const& theirs) {
    // Stops at the end of the shorter text when one is a prefix of the other, so the substr calls
    // below never start past either end.
    std::size_t at = 0;
    while (at < ours.size() && at < theirs.size() && ours[at] == theirs[at]) ++at;
    // Shows up to 40 bytes of common text before the difference: one at byte 100 prints bytes 60
    // to 159 of each text, one at byte 10 prints from the start.
    auto const from = at > 40 ? at - 40 : 0;
    return "at byte " + std::to_string(at) + "\n ours:   " + ours.substr(from, 100) + "\n theirs: " +
           theirs.substr(from, 100);
}

// The message's bytes in one order of map entries, an Any's payload
// re-serialised alike, so that two equal messages compare equal even when a
// field holds a NaN.
std::string same_bytes(google::protobuf::Message const& message) {
    // Works on a copy, because the payload's value is overwritten below and the caller's message
    // is const.
    std::unique_ptr<google::protobuf::Message> copy(message.New());
    copy->CopyFrom(message);
    // An Any is normalised here when it is the payload of the envelope type Message. An Any field
    // of another message type is compared by the value bytes it holds.
    if (auto* envelope = dynamic_cast<Message*>(copy.get()); envelope && envelope->has_payload()) {
        auto const url = envelope->payload().type_url();
        // The type name is what follows the last slash: "type.googleapis.com/hvx.protocol.Result"
        // gives "hvx.protocol.Result". Without a slash rfind returns npos, npos + 1 wraps to 0 and
        // the whole url is looked up. A type that is not found, or a value that does not parse,
        // leaves the payload as it was.
        auto const* type = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(
            url.substr(url.rfind('/') + 1));
        if (type) {
            std::unique_ptr<google::protobuf::Message> payload(
                google::protobuf::MessageFactory::generated_factory()->GetPrototype(type)->New());
            if (payload->ParseFromString(envelope->payload().value())) {
                // Recursion handles an envelope packed inside an envelope, whose own payload needs
                // the same treatment before the outer bytes can be compared.
                envelope->mutable_payload()->set_value(same_bytes(*payload));
            }
        }
    }
    std::string bytes;
    {
        // The streams live in their own block because they hand back unused buffer space when
        // destroyed. Until then bytes may be longer than what was written, so it must not be
        // returned from inside the block.
        google::protobuf::io::StringOutputStream stream(&bytes);
        google::protobuf::io::CodedOutputStream coded(&stream);
        coded.SetSerializationDeterministic(true);
        copy->SerializeToCodedStream(&coded);
    }
    return bytes;
}

std::unique_ptr<google::protobuf::Message> new_of(google::protobuf::Message const& like) {
    return std::unique_ptr<google::protobuf::Message>(like.New());
}

// When our printer prints the message, protobuf's printer prints the same
// bytes; returns whether ours printed it.
bool printed_alike(google::protobuf::Message const& message, print_options o, std::string const& what) {
    std::string ours;
    // False means that our printer leaves the message to protobuf. That is no failure here, and
    // whatever it wrote into ours is then ignored; a test that needs our printer to do the work
    // checks the returned value.
    bool const printed = print_json(message, o.defaults, o.whitespace, ours);
    auto const theirs = protobuf_json_text(message, o.defaults, o.whitespace);
    if (printed) {
        // An empty text is how protobuf_json_text reports that it could not print.
        EXPECT_FALSE(theirs.empty()) << what << ", " << describe(o) << ": protobuf cannot print it, ours did";
        EXPECT_EQ(ours, theirs) << what << ", " << describe(o) << ": " << first_difference(ours, theirs);
    }
    // Checked whether or not ours printed, so the public conversion is also compared when it has
    // to fall back to protobuf.
    EXPECT_EQ(to_json_text(message, o.defaults, o.whitespace), theirs) << what << ", " << describe(o);
    return printed && ours == theirs;
}

// When our reader takes the text, protobuf's parser takes it into the same
// message; returns whether ours took it.
bool read_alike(std::string const& text, google::protobuf::Message const& like, std::string const& what) {
    // Three empty messages of the same type take the text: one through our reader alone, one
    // through protobuf alone and one through the public conversion. The message in like supplies
    // the type and none of its contents.
    auto ours = new_of(like);
    auto theirs = new_of(like);
    bool const read = read_json(text, *ours);
    bool const protobuf_read = protobuf_from_json_text(text, *theirs, true);
    // A text that our reader declines is not a failure. A text it accepts must also be accepted by
    // protobuf, and with the same result.
    if (read) {
        EXPECT_TRUE(protobuf_read) << what << ": ours took a text protobuf refuses:\n" << text;
        EXPECT_EQ(same_bytes(*ours), same_bytes(*theirs)) << what << ": read otherwise than protobuf reads it:\n"
                                                          << text;
    }
    auto through = new_of(like);
    EXPECT_EQ(from_json_text(text, *through, true), protobuf_read) << what << ":\n" << text;
    // After a refusal the two messages are not compared here, only the fact that both conversions
    // refused.
    if (protobuf_read) {
        EXPECT_EQ(same_bytes(*through), same_bytes(*theirs)) << what << ":\n" << text;
    }
    return read;
}

// Small edits of a text: most make it invalid, some make it another valid
// text (a member dropped, a value changed, a name misspelt, a case changed).
std::vector<std::string> edits_of(std::string const& text, std::mt19937_64& random) {
    // Characters that matter to a JSON reader: brackets, separators, quotes, digits, signs,
    // exponents, escapes, and letters found in null, true and false. The draw below uses sizeof
    // minus one, which leaves out the terminating zero.
    static constexpr char inserted[] = "{}[],:\"0-1.eE\\ nutfa_zA";
    std::vector<std::string> out;
    if (text.empty()) return out;
    // An index into the original text, which is why an empty text returns early: the modulo would
    // divide by zero. Each round starts again from the original, so edits do not pile up and a
    // failure comes from one edit.
    auto const at = [&] { return static_cast<std::size_t>(random() % text.size()); };
    for (int i = 0; i < 6; ++i) {
        auto edited = text;
        switch (random() % 5) {
        case 0:
            edited.erase(at(), 1 + random() % 3);
            break;
        case 1:
            edited.insert(at(), 1, inserted[random() % (sizeof inserted - 1)]);
            break;
        // Copies 1 to 12 bytes from one place to another, which can repeat a piece of a member, a
        // bracket or a digit. substr cuts the piece short at the end of the text.
        case 2: {
            auto const from = at();
            edited.insert(at(), text.substr(from, 1 + random() % 12));
            break;
        }
        case 3:
            // Lowers up to 8 bytes, enough to hit an enumerator or the capital in a member name:
            // "msgId" becomes "msgid". The cast to unsigned char is needed because std::tolower is
            // undefined for negative values, which bytes of non-ASCII text may be.
            for (auto k = at(), end = std::min(text.size(), k + 8); k < end; ++k) {
                edited[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(edited[k])));
            }
            break;
        default: {
            // In an object with members this stays valid JSON with a member the schema does not
            // know. In an empty object it leaves a trailing comma: "{}" becomes {"unknownMember":
            // 1,}. A text without a brace is kept unedited.
            auto const brace = edited.find('{');
            if (brace != std::string::npos) edited.insert(brace + 1, "\"unknownMember\": 1,");
        }
        }
        out.push_back(std::move(edited));
    }
    return out;
}

TEST(json_printer, prints_every_schema_sample_as_protobuf_does) {
    quiet_protobuf quiet;
    auto samples = hvx::protocol::testing::all_samples();
    for (auto const& s : samples) {
        for (auto o : every_option) printed_alike(*s.message, o, s.name);
    }
    // The messages the wire carries most are ours to print.
    for (auto o : every_option) {
        EXPECT_TRUE(printed_alike(hvx::protocol::testing::device_envelope(), o, "device broadcast"));
    }
}

// Every schema type, and the field kinds the schema does not use yet.
std::vector<google::protobuf::Descriptor const*> corpus_types() {
    auto types = random_messages::schema_types();
    types.push_back(cadro::testing::Kinds::descriptor());
    return types;
}

TEST(json_printer, prints_random_messages_of_every_schema_type_as_protobuf_does) {
    quiet_protobuf quiet;
    // A fixed seed, so that a message number in a failure names the same message in the next run.
    random_messages maker(0x5eed1);
    auto const types = corpus_types();
    // Guards against a type list that comes back nearly empty, with which the loops below would
    // pass without testing much.
    ASSERT_GT(types.size(), 100u);
    for (auto const* type : types) {
        // Kinds is a single type that stands for the field kinds missing from the schema, so it
        // gets 600 messages where a schema type gets 30.
        int const count = type == cadro::testing::Kinds::descriptor() ? 600 : 30;
        for (int i = 0; i < count; ++i) {
            auto const m = maker.make(type);
            for (auto o : every_option) {
                bool const ours = printed_alike(*m.message, o, type->full_name() + " #" + std::to_string(i));
                // The maker flags messages that may be left to protobuf. Our printer must take the
                // others itself; without this check a printer that declined everything would pass,
                // since the fallback always matches.
                if (!m.printed_by_protobuf) {
                    EXPECT_TRUE(ours) << type->full_name() << " #" << i << " " << describe(o);
                }
            }
            // Stops at the first message that fails, as a single printer fault could otherwise
            // repeat over thousands of messages.
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// A large payload printed again (as the route listing and unchanged devices
// are) is the same text, at its own depth and in its own options each time.
TEST(json_printer, prints_a_large_payload_sent_again_as_protobuf_does) {
    quiet_protobuf quiet;
    Message listing;
    listing.set_verb(Message::GET);
    listing.set_path("/routes");
    hvx::protocol::Routes routes;
    for (int i = 0; i < 30; ++i) {
        auto* route = routes.add_route();
        route->set_verb(Message::SET);
        route->set_path("/devices/" + std::to_string(i) + "/name");
        route->set_payload("hvx.protocol.util.StringValue");
        // Quotes and line breaks inside the string have to be escaped in the output, also when the
        // text is indented, so they must not be confused with the printer's own line breaks.
        route->set_example_json("{\n \"value\": \"\"\n}\n");
    }
    listing.mutable_payload()->PackFrom(routes);
    for (auto const& envelope : {hvx::protocol::testing::device_envelope(), listing}) {
        Message outer;
        outer.set_verb(Message::SET);
        outer.set_path("/p");
        outer.mutable_payload()->PackFrom(envelope);
        // The order of the three calls matters. The same payload is printed at its own depth, then
        // one envelope deeper, then at its own depth again, so a text reused with the wrong
        // indentation differs from protobuf's. The second round repeats this after all four option
        // sets have been printed.
        for (int round = 0; round < 2; ++round) {
            for (auto o : every_option) {
                EXPECT_TRUE(printed_alike(envelope, o, envelope.path()));
                EXPECT_TRUE(printed_alike(outer, o, envelope.path() + " inside an envelope"));
                EXPECT_TRUE(printed_alike(envelope, o, envelope.path() + " after the envelope"));
            }
        }
    }
}

// Each holds something whose bytes only protobuf's printer knows.
struct unsure_case {
    char const* name;
    std::function<std::unique_ptr<google::protobuf::Message>()> make;
};

// Sets the type url and the value directly where PackFrom would keep them consistent, so a case
// can pair a type with bytes that do not fit it. The value arrives from a string literal, which
// ends at its first zero byte: a case that needs a zero byte must build a std::string with a
// length.
std::unique_ptr<google::protobuf::Message> envelope_with(std::string const& type_url, std::string const& value) {
    auto m = std::make_unique<Message>();
    m->set_verb(Message::SET);
    m->set_path("/p");
    m->mutable_payload()->set_type_url(type_url);
    m->mutable_payload()->set_value(value);
    return m;
}

class json_printer_unsure : public ::testing::TestWithParam<unsure_case> {};

TEST_P(json_printer_unsure, hands_the_message_to_protobuf) {
    quiet_protobuf quiet;
    auto const message = GetParam().make();
    for (auto o : every_option) {
        // Our printer must decline under each option set, since a caller may ask for any of them.
        // The public conversion is then compared with protobuf's, which also covers messages
        // protobuf cannot print: both texts are empty.
        std::string ours;
        EXPECT_FALSE(print_json(*message, o.defaults, o.whitespace, ours)) << describe(o);
        EXPECT_EQ(to_json_text(*message, o.defaults, o.whitespace), protobuf_json_text(*message, o.defaults, o.whitespace));
    }
}

// The lambda at the end turns each case name into a test name, so names must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    cases, json_printer_unsure,
    ::testing::Values(
        unsure_case{"map_of_two_entries",
                    [] {
                        // operator[] inserts an entry with an empty value. Protobuf promises no
                        // order for map entries, so with two of them ours cannot know which one
                        // protobuf prints first; a single entry would leave no doubt.
                        auto m = std::make_unique<hvx::protocol::sync_brakmor::Policies>();
                        (*m->mutable_accessory_policies())["a"];
                        (*m->mutable_accessory_policies())["b"];
                        return m;
                    }},
        unsure_case{"well_known_list_value",
                    [] {
                        auto m = std::make_unique<hvx::protocol::devices::UnicodeParams>();
                        m->add_code_points();
                        return m;
                    }},
        unsure_case{"text_that_is_not_utf8",
                    [] {
                        auto m = std::make_unique<hvx::protocol::util::StringValue>();
                        // The byte e9 opens a three-byte sequence in UTF-8, and the string ends
                        // right after it.
                        m->set_value("caf\xe9");
                        return m;
                    }},
        unsure_case{"any_of_an_unknown_type",
                    [] { return envelope_with("type.googleapis.com/hvx.protocol.Nothing", "\x08\x01"); }},
        unsure_case{"any_under_another_prefix",
                    [] { return envelope_with("example.com/hvx.protocol.Result", "\x08\x01"); }},
        unsure_case{"any_with_a_value_but_no_type", [] { return envelope_with("", "\x08\x01"); }},
        unsure_case{"any_of_a_well_known_type",
                    [] { return envelope_with("type.googleapis.com/google.protobuf.Duration", "\x08\x01"); }},
        unsure_case{"any_not_in_canonical_order",
                    // what, then code: a parser takes it, a serialiser writes code first.
                    [] { return envelope_with("type.googleapis.com/hvx.protocol.Result", "\x12\x01x\x08\x01"); }},
        unsure_case{"any_with_unknown_fields",
                    [] { return envelope_with("type.googleapis.com/hvx.protocol.Result", "\x08\x01\xa0\x06\x05"); }},
        unsure_case{"any_that_does_not_parse",
                    [] { return envelope_with("type.googleapis.com/hvx.protocol.Result", "\x0a\x05"); }},
        unsure_case{"nesting_deeper_than_our_limit",
                    [] {
                        Message inner;
                        inner.set_verb(Message::GET);
                        inner.set_path("/p");
                        // Each round packs the envelope built so far into a new one, which leaves
                        // 40 envelopes around the innermost. PackFrom serialises inner, so outer
                        // holds its own bytes and can be moved into inner afterwards.
                        for (int i = 0; i < 40; ++i) {
                            Message outer;
                            outer.set_verb(Message::GET);
                            outer.set_path("/p");
                            outer.mutable_payload()->PackFrom(inner);
                            inner = std::move(outer);
                        }
                        return std::make_unique<Message>(std::move(inner));
                    }}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(json_printer, writes_the_wire_form_of_a_reply) {
    Message reply;
    reply.set_msg_id("7");
    reply.set_verb(Message::GET);
    reply.set_path("/time_zone/get");
    reply.set_origin("backend");
    reply.mutable_result()->set_code(Result::SUCCESS);
    hvx::protocol::util::StringValue zone;
    zone.set_value("Europe/Oslo");
    reply.mutable_payload()->PackFrom(zone);
    std::string text;
    // Calls our printer directly, so a fallback to protobuf cannot make this test pass.
    ASSERT_TRUE(print_json(reply, true, true, text));
    // A fixed text, unlike the comparisons above, so it also notices a change that affects both
    // printers. sessionId and what were never set and appear because defaults are on. Each level
    // indents by one space and the text ends with a line break.
    EXPECT_EQ(text,
              "{\n"
              " \"msgId\": \"7\",\n"
              " \"verb\": \"GET\",\n"
              " \"path\": \"/time_zone/get\",\n"
              " \"origin\": \"backend\",\n"
              " \"sessionId\": 0,\n"
              " \"result\": {\n"
              "  \"code\": \"SUCCESS\",\n"
              "  \"what\": \"\"\n"
              " },\n"
              " \"payload\": {\n"
              "  \"@type\": \"type.googleapis.com/hvx.protocol.util.StringValue\",\n"
              "  \"value\": \"Europe/Oslo\"\n"
              " }\n"
              "}\n");
}

TEST(json_reader, reads_what_protobuf_prints_as_protobuf_reads_it) {
    quiet_protobuf quiet;
    random_messages maker(0x5eed2);
    std::mt19937_64 random(0x5eed3);
    for (auto const* type : corpus_types()) {
        // Each message gives up to four texts and each text six edits: 12 messages make at most 12
        // * 4 * 7 = 336 texts for a schema type, and 300 make 8400 for Kinds.
        int const count = type == cadro::testing::Kinds::descriptor() ? 300 : 12;
        for (int i = 0; i < count; ++i) {
            auto const m = maker.make(type);
            auto const what = type->full_name() + " #" + std::to_string(i);
            for (auto o : every_option) {
                auto const text = protobuf_json_text(*m.message, o.defaults, o.whitespace);
                // Protobuf could not print this message, so there is no text to read back.
                if (text.empty()) continue;
                bool const ours = read_alike(text, *m.message, what);
                if (!m.read_by_protobuf) {
                    EXPECT_TRUE(ours) << what << " " << describe(o) << ":\n" << text;
                }
                // The returned value is ignored, because our reader may decline an edited text.
                // What counts is that it never accepts one that protobuf refuses or reads
                // differently.
                for (auto const& edited : edits_of(text, random)) read_alike(edited, *m.message, what + " edited");
            }
            if (::testing::Test::HasFailure()) return;
        }
    }
}

struct unusual_text {
    char const* name;
    char const* text;
};

class json_reader_unusual : public ::testing::TestWithParam<unusual_text> {};

// Forms that protobuf reads its own way, or refuses: ours leaves every one
// to protobuf, and the conversion answers as protobuf does.
TEST_P(json_reader_unusual, is_left_to_protobuf) {
    quiet_protobuf quiet;
    hvx::protocol::devices::Device ours;
    // After a refusal ours may be partly filled, so its contents are not looked at and the
    // conversions below start from fresh messages.
    EXPECT_FALSE(read_json(GetParam().text, ours));
    hvx::protocol::devices::Device through, theirs;
    EXPECT_EQ(from_json_text(GetParam().text, through, true), protobuf_from_json_text(GetParam().text, theirs, true));
    // Compared even when both conversions refuse the text, so they must also leave the same
    // contents behind.
    EXPECT_EQ(same_bytes(through), same_bytes(theirs));
}

// The table says nothing about whether a text is valid. Protobuf accepts some of these, such as a
// member by its field name or an enumerator by number, and the expected answer is asked of it at
// run time. 4294967296 is 2^32, one more than 32 unsigned bits hold. Two entries are ordinary
// literals, because a raw string would turn the tab and the byte e9 into backslash text.
INSTANTIATE_TEST_SUITE_P(
    texts, json_reader_unusual,
    ::testing::Values(unusual_text{"enumerator_in_lower_case", R"({"type": "camera"})"},
                      unusual_text{"enumerator_by_number", R"({"type": 8})"},
                      unusual_text{"unknown_enumerator", R"({"type": "TOASTER"})"},
                      unusual_text{"member_by_its_field_name", R"({"display_name": "Cam"})"},
                      unusual_text{"unknown_member", R"({"displayName": "Cam", "colour": 1})"},
                      unusual_text{"member_twice", R"({"displayName": "A", "displayName": "B"})"},
                      unusual_text{"null_value", R"({"displayName": null})"},
                      unusual_text{"integer_written_as_a_fraction", R"({"primaryColorCode": 1.0})"},
                      unusual_text{"integer_with_an_exponent", R"({"primaryColorCode": 1e2})"},
                      unusual_text{"negative_zero", R"({"primaryColorCode": -0})"},
                      unusual_text{"leading_zero", R"({"primaryColorCode": 07})"},
                      unusual_text{"integer_out_of_range", R"({"primaryColorCode": 4294967296})"},
                      unusual_text{"negative_unsigned", R"({"primaryColorCode": -1})"},
                      unusual_text{"quoted_integer_with_a_blank", R"({"primaryColorCode": " 7"})"},
                      unusual_text{"boolean_as_a_string", R"({"isChild": "true"})"},
                      unusual_text{"text_as_a_number", R"({"displayName": 5})"},
                      unusual_text{"object_for_a_list", R"({"warnings": {}})"},
                      unusual_text{"trailing_text", R"({"displayName": "A"} x)"},
                      unusual_text{"unterminated", R"({"displayName": "A")"},
                      unusual_text{"single_quotes", R"({'displayName': 'A'})"},
                      unusual_text{"raw_control_character", "{\"displayName\": \"a\tb\"}"},
                      unusual_text{"lone_surrogate", R"({"displayName": "\ud800"})"},
                      unusual_text{"not_utf8", "{\"displayName\": \"caf\xe9\"}"},
                      unusual_text{"unknown_escape", R"({"displayName": "\q"})"},
                      unusual_text{"top_level_array", R"([{"displayName": "A"}])"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(json_reader, leaves_bytes_in_other_base64_forms_and_odd_numbers_to_protobuf) {
    quiet_protobuf quiet;
    // The numbers sit just past what a type holds exactly: 9007199254740993 is 2^53 + 1 and not a
    // double, 16777217 is 2^24 + 1 and not a float, 3.5e38 exceeds the largest float and 1e400 the
    // largest double. 9007199254740994 is a double, yet above 2^53, and is left to protobuf too.
    // In base64, "-_8" uses the URL alphabet, "/w" lacks its padding and "/x==" has leftover bits
    // that are not zero.
    for (auto const* text : {R"({"data": "-_8"})", R"({"data": "/w"})", R"({"data": "/x=="})",
                             R"({"real": "NaN"})", R"({"real": "Infinity"})", R"({"real": 1e400})",
                             R"({"real": 12345678901234567890})", R"({"real": 9007199254740993})",
                             R"({"single": 3.5e38})", R"({"single": 16777217})", R"({"real": 9007199254740994})", R"({"byBool": {"yes": 1}})",
                             R"({"byInt32": {"07": "x"}})", R"({"byInt32": {"1": "a", "1": "b"}})",
                             R"({"any": {"@type": "type.googleapis.com/cadro.testing.Kinds"}})",
                             R"({"choiceData": "", "choiceColour": "RED"})"}) {
        cadro::testing::Kinds ours, theirs, through;
        EXPECT_FALSE(read_json(text, ours)) << text;
        EXPECT_EQ(from_json_text(text, through, true), protobuf_from_json_text(text, theirs, true)) << text;
        EXPECT_EQ(same_bytes(through), same_bytes(theirs)) << text;
    }
    // What the reader does take of these kinds.
    cadro::testing::Kinds read;
    // The accepted side of the same limits: the smallest signed and largest unsigned 64-bit
    // values, and -2^53. 47167904 lies between 2^25 and 2^26, where floats are 4 apart, and is a
    // multiple of 4, so it is exact.
    ASSERT_TRUE(read_json(R"({"data": "/w==", "i64": "-9223372036854775808", "f64": 18446744073709551615,
                              "single": 47167904, "real": -9007199254740992, "byBool": {"true": "7"}, "byInt32": {"-3": "x"},
                              "Other_Name": 5, "choiceSingle": 0.5, "maybeColour": "COLOUR_NONE"})",
                          read));
    // "/" is 63 and "w" is 48, the bits 111111 110000: the first eight make ff and the remaining
    // four are zero, as the strict form demands.
    EXPECT_EQ(read.data(), "\xff");
    EXPECT_EQ(read.i64(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(read.f64(), 18446744073709551615ull);
    EXPECT_EQ(read.single(), 47167904.0f);
    EXPECT_EQ(read.real(), -9007199254740992.0);
    EXPECT_EQ(read.by_bool().at(true), 7);
    EXPECT_EQ(read.by_int32().at(-3), "x");
    EXPECT_EQ(read.named(), 5);
    EXPECT_EQ(read.choice_single(), 0.5f);
    // Checks presence and not the value, since a member that is written out counts as set.
    EXPECT_TRUE(read.has_maybe_colour());
}

// The wire's decoder: one pass of our reader for envelope and payload, or
// protobuf's conversions, with the same outcome for every text.
class wire_decoding : public router_test {
protected:
    void SetUp() override {
        router_test::SetUp();
        // Gives each schema type a route of its own at "/types/" and its full name, with an empty
        // message of that type as the route's payload prototype. The base SetUp must have run, as
        // it creates the router that routes() returns.
        for (auto const* type : random_messages::schema_types()) {
            auto prototype = std::shared_ptr<google::protobuf::Message>(
                google::protobuf::MessageFactory::generated_factory()->GetPrototype(type)->New());
            routes().add_handler(true, nullptr, Message::SET, "/types/" + type->full_name(), ok, prototype);
        }
        // A null prototype makes a route that declares no payload type.
        routes().add_handler(true, nullptr, Message::SET, "/untyped", ok, nullptr);
    }

    // The tests decode texts and dispatch nothing, so this handler just fills the argument that
    // add_handler requires.
    static hvx::router::request::status ok(std::shared_ptr<hvx::router::request> r) { return r->complete_success(); }

    // Both decoders, compared; returns whether the one pass took the text.
    bool decoded_alike(std::string const& text, std::string const& what) {
        Message ours, theirs;
        // False means that the one pass left the text to protobuf. Its message is then not
        // compared, as in read_alike.
        bool const one_pass = protocol.decode_in_one_pass(text, ours);
        bool const protobuf = protocol.decode_with_protobuf(text, theirs);
        if (one_pass) {
            EXPECT_TRUE(protobuf) << what << ": ours took a text protobuf refuses:\n" << text;
            EXPECT_EQ(same_bytes(ours), same_bytes(theirs)) << what << ":\n" << text;
        }
        Message through;
        // The full decoder must accept exactly what protobuf's path accepts, whichever of the two
        // did the work.
        EXPECT_EQ(protocol.decode(text, through), protobuf) << what;
        return one_pass;
    }

    hvx::router::message_protocol_json protocol;
};

TEST_F(wire_decoding, decodes_random_envelopes_as_protobuf_does) {
    quiet_protobuf quiet;
    random_messages maker(0x5eed4);
    std::mt19937_64 random(0x5eed5);
    for (auto const* type : random_messages::schema_types()) {
        for (int i = 0; i < 6; ++i) {
            auto const m = maker.make(type);
            Message envelope;
            envelope.set_msg_id(std::to_string(i));
            envelope.set_verb(Message::SET);
            // Must match the path registered in SetUp, since the route determines the type the
            // payload is read as.
            envelope.set_path("/types/" + type->full_name());
            envelope.set_origin("ui");
            envelope.mutable_payload()->PackFrom(*m.message);
            auto const what = type->full_name() + " #" + std::to_string(i);
            auto const text = protobuf_json_text(envelope, true, true);
            if (text.empty()) continue;
            bool const ours = decoded_alike(text, what);
            // As with the reader, an unflagged message has to be taken in one pass, so a decoder
            // that always fell back would fail here.
            if (!m.read_by_protobuf) {
                EXPECT_TRUE(ours) << what << ":\n" << text;
            }
            // The same envelope without defaults and without whitespace. Only agreement is checked
            // for it, not that the one pass took it.
            decoded_alike(protobuf_json_text(envelope, false, false), what + " compact");
            for (auto const& edited : edits_of(text, random)) decoded_alike(edited, what + " edited");
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST_F(wire_decoding, reads_the_payload_wherever_it_stands_and_as_the_route_says) {
    quiet_protobuf quiet;
    struct text_case {
        char const* text;
        bool one_pass;
    };
    // one_pass tells which decoder handles the text, not whether the text is valid. Where it is
    // true, decoded_alike also compares the messages, so protobuf's path must follow the route in
    // the same way. In the first case the payload comes before the verb and path, so its type is
    // not yet known when the reader meets it.
    text_case const cases[] = {
        // The payload first, a "@type" naming another type: the route decides.
        {R"({"payload": {"@type": "type.googleapis.com/hvx.protocol.Result", "value": "x"}, "verb": "SET",
             "path": "/types/hvx.protocol.util.StringValue"})",
         true},
        // "@type" after the members, and twice.
        {R"({"verb": "SET", "path": "/types/hvx.protocol.util.StringValue",
             "payload": {"value": "x", "@type": 1, "@type": [null]}})",
         true},
        // A route without payload type drops whatever payload is sent.
        {R"({"verb": "SET", "path": "/untyped", "payload": {"anything": [1, {"x": null}]}})", true},
        {R"({"verb": "SET", "path": "/untyped", "payload": 5})", true},
        // An empty payload is a payload, no payload none.
        {R"({"verb": "SET", "path": "/types/hvx.protocol.util.StringValue", "payload": {}})", true},
        {R"({"verb": "SET", "path": "/types/hvx.protocol.util.StringValue"})", true},
        // A "@type" naming the route's type, after the members.
        {R"({"verb": "SET", "path": "/types/hvx.protocol.util.StringValue",
             "payload": {"value": "x", "@type": "type.googleapis.com/hvx.protocol.util.StringValue"}})",
         true},
        // Left to protobuf: a verb in lower case, a payload that is no object,
        // two payloads, an unknown route, a verb the wire does not know.
        {R"({"verb": "set", "path": "/types/hvx.protocol.util.StringValue", "payload": {"value": "x"}})", false},
        {R"({"verb": "SET", "path": "/types/hvx.protocol.util.StringValue", "payload": "x"})", false},
        {R"({"verb": "SET", "path": "/untyped", "payload": {}, "payload": {}})", false},
        {R"({"verb": "INVALID", "path": "/untyped"})", false},
        {R"({"verb": "SET", "path": ""})", false},
    };
    // The text doubles as its own description, so a failure shows which case it was.
    for (auto const& c : cases) EXPECT_EQ(decoded_alike(c.text, c.text), c.one_pass) << c.text;
}

}  // namespace
