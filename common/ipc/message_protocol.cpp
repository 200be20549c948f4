// The JSON wire form of protocol messages and their debug-log form.
#include "common/ipc/message_protocol.h"

#include "common/ipc/json_printer.h"
#include "common/ipc/json_reader.h"
#include "common/ipc/protobuf_json.h"
#include "common/ipc/router.h"
#include "common/util/json_scan.h"
#include "common/util/log.h"
#include "common/util/strings.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <exception>
#include <memory>

namespace hvx::router {

namespace {

using hvx::protocol::Message;

constexpr std::string_view payload_key = "\"payload\":";
constexpr std::string_view payload_member_name = "payload";
constexpr std::string_view type_member = "@type";
constexpr std::size_t log_text_cut = 256;
// How much of a message's JSON the debug line prints at first: enough for
// the envelope's members and the part of the payload the line keeps.
constexpr std::size_t log_print_limit = 1024;

// The well-known types whose JSON form is not an object of their fields.
bool special_json_form(google::protobuf::Message const& message) {
    static constexpr std::string_view names[] = {
        "google.protobuf.Struct",      "google.protobuf.Value",       "google.protobuf.ListValue",
        "google.protobuf.DoubleValue", "google.protobuf.FloatValue",  "google.protobuf.Int64Value",
        "google.protobuf.UInt64Value", "google.protobuf.Int32Value",  "google.protobuf.UInt32Value",
        "google.protobuf.BoolValue",   "google.protobuf.StringValue", "google.protobuf.BytesValue",
        "google.protobuf.Timestamp",   "google.protobuf.Duration",    "google.protobuf.FieldMask"};
    auto const& name = message.GetDescriptor()->full_name();
    for (auto const& n : names)
        if (name == n) return true;
    return false;
}
constexpr std::string_view process_chain_suffix = "/process_chain";

// The JSON of the message as far as the debug line shows it: from the
// payload's member on (when the message has a payload) at least log_text_cut
// characters, or all of it.
std::string log_json(Message const& message) {
    std::string text;
    auto const printed = hvx::util::protobuf::print_json_prefix(message, true, true, text, log_print_limit);
    if (printed == hvx::util::protobuf::json_prefix::whole) return text;
    if (printed == hvx::util::protobuf::json_prefix::cut) {
        auto const at = text.find(payload_key);
        auto const from = at == std::string::npos ? 0 : at + payload_key.size();
        if ((at != std::string::npos || !message.has_payload()) && text.size() >= from + log_text_cut) return text;
    }
    return hvx::util::protobuf::to_json_text(message, true, true);
}

// A payload whose members do not fit the route's type is not passed on: the
// request goes without it, so that the route answers it as one without its
// payload.
void log_foreign_payload(std::string const& path, google::protobuf::Message const& payload) {
    hvx::util::log_error("Payload for %s is not a %s: the request goes on without it\n",
                         hvx::util::cut_text(path).c_str(), payload.GetDescriptor()->full_name().c_str());
}

// Reads a payload's JSON, its "@type" taken out, into the route's type by protobuf's
// conversion; false, logged, when its members do not fit that type.
bool read_payload_json(std::string const& path, nlohmann::json payload_json, google::protobuf::Message& payload) {
    // A well-known type with a JSON form of its own (Struct, the wrappers, ...) stands in an
    // Any as its "value" member.
    if (special_json_form(payload) && payload_json.is_object() && payload_json.size() == 1 &&
        payload_json.contains("value"))
        payload_json = payload_json["value"];
    std::string const payload_text = payload_json.dump();
    std::string error;
    if (!hvx::util::protobuf::from_json_text(payload_text, payload, true, &error)) {
        hvx::util::log_error("JsonStringToMessage payload failure (%s):\n%s\n", hvx::util::cut_text(error).c_str(),
                             hvx::util::cut_text(payload_text).c_str());
        log_foreign_payload(path, payload);
        return false;
    }
    return true;
}

}  // namespace

namespace {

std::map<int, std::string> const& verb_table() {
    static std::map<int, std::string> const table{{Message::GET, "GET"},
                                                  {Message::SET, "SET"},
                                                  {Message::BROADCAST, "BROADCAST"},
                                                  {Message::REMOVE, "REMOVE"},
                                                  {Message::SUBSCRIBE, "SUBSCRIBE"},
                                                  {Message::UNSUBSCRIBE, "UNSUBSCRIBE"},
                                                  {Message::OPTIONS, "OPTIONS"}};
    return table;
}

}  // namespace

message_protocol::message_protocol() : verbs_(verb_table()) {}

bool message_protocol::valid_for_wire(Message const& message) const {
    return verbs_.count(message.verb()) != 0 && !message.path().empty();
}

std::string message_protocol_json::encode(Message const& message) {
    if (!valid_for_wire(message)) {
        hvx::util::log_error("invalid message\n");
        return std::string();
    }
    return hvx::util::protobuf::to_json_text(message, true, true);
}

bool message_protocol_json::decode(std::string_view text, Message& message) {
    if (decode_in_one_pass(text, message)) return true;
    return decode_with_protobuf(text, message);
}

bool message_protocol_json::decode_in_one_pass(std::string_view text, Message& message) {
    untyped_payload_.reset();
    // The payload is read straight into the route's type when verb and path
    // stand before it, as they do in every text we write; otherwise its text
    // is read once the envelope is known. Either way its "@type" is skipped:
    // the route decides the payload's type.
    auto* r = router::instance();
    std::unique_ptr<google::protobuf::Message> payload;
    hvx::util::protobuf::json_member_aside payload_member(payload_member_name);
    payload_member.skipped = type_member;
    payload_member.read_into = [&]() -> google::protobuf::Message* {
        if (!r || !valid_for_wire(message)) return nullptr;
        payload = r->create_payload(message.verb(), message.path());
        return payload.get();
    };
    if (!hvx::util::protobuf::read_json(text, message, &payload_member) || !valid_for_wire(message)) return false;
    if (!payload_member.read) {
        // No payload sent: nothing to read, whatever the route's type.
        if (!payload_member.found) return true;
        payload = r ? r->create_payload(message.verb(), message.path()) : nullptr;
        if (!payload) {
            // No route gives it a type now; the one the message meets when it is routed may
            // (a device's routes come back in between).
            untyped_payload_ = std::string(payload_member.text);
            return true;
        }
        hvx::util::protobuf::json_member_aside type(type_member);
        if (!hvx::util::protobuf::read_json(payload_member.text, *payload, &type, false)) return false;
    }
    message.mutable_payload()->PackFrom(*payload);
    return true;
}

bool message_protocol_json::decode_with_protobuf(std::string_view text, Message& message) {
    message.Clear();
    untyped_payload_.reset();
    std::string envelope_text;
    nlohmann::json payload_json;
    try {
        if (hvx::util::json_nests_deeper_than(text, max_nesting)) {
            hvx::util::log_error("invalid json (%s)\n", "nesting too deep");
            return false;
        }
        auto document = nlohmann::json::parse(text);
        if (document.is_object()) {
            auto it = document.find("payload");
            if (it != document.end()) {
                payload_json = *it;
                if (payload_json.is_object()) payload_json.erase("@type");
                document.erase(it);
            }
        }
        envelope_text = document.dump();
    } catch (std::exception const& e) {
        // Parser messages quote the text they stopped at, which is the peer's.
        hvx::util::log_error("invalid json (%s)\n", hvx::util::cut_text(e.what()).c_str());
        return false;
    }

    std::string error;
    if (!hvx::util::protobuf::from_json_text(envelope_text, message, false, &error)) {
        hvx::util::log_error("JsonStringToMessage failure (%s)\n", hvx::util::cut_text(error).c_str());
        return false;
    }
    if (!valid_for_wire(message)) {
        hvx::util::log_error("invalid message\n");
        return false;
    }

    // The route decides the payload's type, whatever "@type" was sent: a
    // payload that no route types now waits as text for the route the message
    // meets when it is routed, and one whose members do not fit the route's
    // type goes no further.
    auto* r = router::instance();
    if (payload_json.is_null()) return true;
    auto payload = r ? r->create_payload(message.verb(), message.path()) : nullptr;
    if (!payload) {
        untyped_payload_ = payload_json.dump();
        return true;
    }
    if (read_payload_json(message.path(), std::move(payload_json), *payload)) message.mutable_payload()->PackFrom(*payload);
    return true;
}

bool message_protocol_json::read_payload(std::string const& path, std::string_view text,
                                         google::protobuf::Message& payload) {
    hvx::util::protobuf::json_member_aside type(type_member);
    if (hvx::util::protobuf::read_json(text, payload, &type, false)) return true;
    nlohmann::json payload_json;
    try {
        if (hvx::util::json_nests_deeper_than(text, max_nesting)) {
            hvx::util::log_error("invalid json (%s)\n", "nesting too deep");
            return false;
        }
        payload_json = nlohmann::json::parse(text);
    } catch (std::exception const& e) {
        hvx::util::log_error("invalid json (%s)\n", hvx::util::cut_text(e.what()).c_str());
        return false;
    }
    if (payload_json.is_object()) payload_json.erase("@type");
    return read_payload_json(path, std::move(payload_json), payload);
}

std::string message_to_log_text(std::string const& label, Message const& message) {
    auto const& path = message.path();
    if (path.size() >= process_chain_suffix.size() && std::string_view(path).ends_with(process_chain_suffix)) {
        return std::string();
    }
    std::string out = label + ": " + message.origin() + " " + Message::Verb_Name(message.verb()) + " " + path + " ";

    auto const json = log_json(message);
    std::string_view body(json);
    if (body.size() >= payload_key.size()) {
        auto const at = body.find(payload_key);
        if (at != std::string_view::npos) {
            out += "{ payload:";
            body.remove_prefix(at + payload_key.size());
        }
    }
    if (body.size() >= log_text_cut) {
        auto kept = body.substr(0, log_text_cut - 1);
        if (std::isspace(static_cast<unsigned char>(body[log_text_cut - 1]))) {
            while (!kept.empty() && std::isspace(static_cast<unsigned char>(kept.back()))) kept.remove_suffix(1);
            out += kept;
        } else {
            // Never leave half a UTF-8 sequence before the ellipsis.
            auto end = kept.size();
            auto lead = end;
            while (lead > 0 && (static_cast<unsigned char>(kept[lead - 1]) & 0xC0) == 0x80) --lead;
            if (lead > 0) {
                auto const c = static_cast<unsigned char>(kept[lead - 1]);
                auto const need = c >= 0xF0 ? 4u : c >= 0xE0 ? 3u : c >= 0xC0 ? 2u : 1u;
                if (need > 1 && end - (lead - 1) < need) end = lead - 1;
            }
            out += kept.substr(0, end);
            out += "\u2026";
        }
        out += "\n  ...\n}";
    } else {
        out += body;
    }
    out += "\n";
    return out;
}

void log_message_text(std::string const& label, Message const& message) {
    if (!hvx::util::log_debug_enabled()) return;
    std::string text = message_to_log_text(label, message);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty()) hvx::util::log_debug("%s\n", text.c_str());
}

}  // namespace hvx::router
