// Conversions between protobuf messages and their JSON form.
#include "common/ipc/protobuf_json.h"

#include "common/ipc/json_printer.h"
#include "common/ipc/json_reader.h"

#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>

namespace hvx::util::protobuf {

namespace {
// 15 (the text kept inside the string) doubled five times.
constexpr std::size_t initial_json_capacity = 480;
}  // namespace

std::string to_json_text(google::protobuf::Message const& message, bool always_print_primitive_fields,
                         bool add_whitespace) {
    std::string text;
    // A usual message fits at once, instead of after four doublings; a
    // larger one grows to the same sizes as it would from empty.
    text.reserve(initial_json_capacity);
    if (print_json(message, always_print_primitive_fields, add_whitespace, text)) return text;
    return protobuf_json_text(message, always_print_primitive_fields, add_whitespace);
}

std::string protobuf_json_text(google::protobuf::Message const& message, bool always_print_primitive_fields,
                               bool add_whitespace) {
    google::protobuf::util::JsonPrintOptions options;
    options.always_print_primitive_fields = always_print_primitive_fields;
    options.add_whitespace = add_whitespace;
    std::string text;
    if (!google::protobuf::util::MessageToJsonString(message, &text, options).ok()) return std::string();
    return text;
}

nlohmann::json to_json(google::protobuf::Message const& message, bool always_print_primitive_fields) {
    auto const text = to_json_text(message, always_print_primitive_fields, false);
    if (text.empty()) return nullptr;
    auto document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded()) return nullptr;
    return document;
}

bool from_json_text(std::string_view text, google::protobuf::Message& message, bool exact_enum_names,
                    std::string* error) {
    if (read_json(text, message)) return true;
    // Nothing of what our reader took stays behind when protobuf refuses.
    message.Clear();
    return protobuf_from_json_text(text, message, exact_enum_names, error);
}

bool protobuf_from_json_text(std::string_view text, google::protobuf::Message& message, bool exact_enum_names,
                             std::string* error) {
    google::protobuf::util::JsonParseOptions options;
    options.ignore_unknown_fields = false;
    options.case_insensitive_enum_parsing = !exact_enum_names;
    auto const status = google::protobuf::util::JsonStringToMessage(
        google::protobuf::StringPiece(text.data(), text.size()), &message, options);
    if (!status.ok() && error) *error = std::string(status.message());
    return status.ok();
}

}  // namespace hvx::util::protobuf
