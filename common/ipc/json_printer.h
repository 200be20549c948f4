// Our own printer of the JSON form of protobuf messages, straight from the
// generated descriptors and reflection: the bytes protobuf 3.21's
// MessageToJsonString writes with the same options, without its detour
// through the binary form, a type resolver and a tree of every field.
#pragma once

#include <cstddef>
#include <string>

namespace google::protobuf {
class Message;
}

namespace hvx::util::protobuf {

// Appends the message's JSON to text and returns true; false when the message
// holds something whose text only protobuf's printer can be trusted with
// (well-known types other than Any, maps of two or more entries, text that is
// not valid UTF-8, Any payloads that are unknown, empty of a type or not in
// their canonical binary form, deep nesting). After false, text holds a part
// of the output and must be thrown away.
bool print_json(google::protobuf::Message const& message, bool always_print_primitive_fields,
                bool add_whitespace, std::string& text);

enum class json_prefix { whole, cut, unsure };
// As print_json, but stops at the first member or element that begins once
// text holds limit bytes or more: cut then tells that text holds the first
// bytes of the message's JSON, at least limit of them.
json_prefix print_json_prefix(google::protobuf::Message const& message, bool always_print_primitive_fields,
                              bool add_whitespace, std::string& text, std::size_t limit);

}  // namespace hvx::util::protobuf
