// Conversions between protobuf messages and their JSON form (lowerCamelCase
// member names, enumerators by name), as every transport and settings value uses it.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace google::protobuf {
class Message;
}

namespace hvx::util::protobuf {

// The message's JSON text; empty when protobuf cannot print it. Our own
// printer writes it where it is sure to write protobuf's bytes, protobuf's
// printer everywhere else.
std::string to_json_text(google::protobuf::Message const& message, bool always_print_primitive_fields,
                         bool add_whitespace);
// The same text, always from protobuf's printer.
std::string protobuf_json_text(google::protobuf::Message const& message, bool always_print_primitive_fields,
                               bool add_whitespace);

// The message as a JSON document (null when it cannot be printed).
nlohmann::json to_json(google::protobuf::Message const& message, bool always_print_primitive_fields);

// Parses the text into the message. Unknown members are always refused; with
// exact_enum_names false, enumerators may also be written in lower case.
// On failure error (when given) receives the parser's message.
// Our own reader takes the plain forms, protobuf's parser everything else.
bool from_json_text(std::string_view text, google::protobuf::Message& message, bool exact_enum_names,
                    std::string* error = nullptr);
// The same, always through protobuf's parser.
bool protobuf_from_json_text(std::string_view text, google::protobuf::Message& message, bool exact_enum_names,
                             std::string* error = nullptr);

}  // namespace hvx::util::protobuf
