// What our JSON printer and reader know of a message type, worked out once
// per type from its generated descriptor: which fields they print in which
// order, the member names, and whether they may handle the type at all or
// must leave it to protobuf. Also the string escaping both of them share.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/util/utf8_text.h"

namespace google::protobuf {
class Descriptor;
class FieldDescriptor;
class Message;
class Reflection;
}  // namespace google::protobuf

namespace hvx::util::protobuf::detail {

struct json_type;

struct json_field {
    google::protobuf::FieldDescriptor const* field = nullptr;
    // The member name as printed, with its separator: "\"msgId\":" and "\"msgId\": ".
    std::string key_compact;
    std::string key_spaced;
    // A scalar member of a oneof (a proto3 optional field included): printed
    // with every primitive field only when set, after all the others.
    bool appended = false;
    // What the descriptor would tell again and again.
    int cpp_type = 0;
    bool repeated = false;
    bool map = false;
    bool bytes = false;
    // The type of a message field, its map entry's value, once looked up.
    mutable std::atomic<json_type const*> message_type{nullptr};
    // An enumeration of few numbers: the quoted name of each number from
    // enum_lowest on, as a lookup by number finds it; empty where no value
    // has the number, and no table at all for a wide range.
    int enum_lowest = 0;
    std::vector<std::string> enum_names;
    // The quoted name, or nullptr when the table does not tell.
    std::string const* enum_name(int number) const {
        auto const at = static_cast<long long>(number) - enum_lowest;
        if (at < 0 || at >= static_cast<long long>(enum_names.size())) return nullptr;
        auto const& name = enum_names[static_cast<std::size_t>(at)];
        return name.empty() ? nullptr : &name;
    }
};

struct json_type {
    google::protobuf::Descriptor const* descriptor = nullptr;
    // False: only protobuf's own conversions may handle this type.
    bool supported = false;
    bool any = false;
    // Of the generated class: the same for every message of the type.
    google::protobuf::Message const* prototype = nullptr;
    google::protobuf::Reflection const* reflection = nullptr;
    std::unique_ptr<json_field[]> fields;  // declaration order
    std::size_t field_count = 0;
    std::vector<json_field const*> declared;   // declaration order, without the appended ones
    std::vector<json_field const*> appended;   // in number order
    std::vector<json_field const*> by_number;  // every field in number order
    // Member names the reader takes: the JSON name of each field.
    std::unordered_map<std::string_view, json_field const*> by_json_name;
};

// The type's description, made on first use and kept for the process's life.
json_type const& json_type_of(google::protobuf::Descriptor const* descriptor);
// The type of a message field (or of its map value), looked up once.
json_type const* message_type_of(json_field const& field);

// Length of the well-formed UTF-8 sequence at the front of text, with its
// code point; 0 when there is none (overlong forms, surrogates and values
// past U+10FFFF are not well-formed).
std::size_t decode_utf8(std::string_view text, char32_t& cp);
using hvx::util::append_utf8;

// Appends the text as a quoted JSON string with protobuf's escaping; false
// when the text is not valid UTF-8.
bool append_json_string(std::string& out, std::string_view text);

inline constexpr std::string_view type_url_prefix = "type.googleapis.com/";
// Nesting beyond this is left to protobuf, whose own limits then apply.
inline constexpr int max_json_depth = 32;

}  // namespace hvx::util::protobuf::detail
