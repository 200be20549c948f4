// The meta-info parser: brace counting outside string literals, then rapidjson.
#include "hvx/core/meta_info_parser.hpp"

#include <fmt/format.h>
#include <rapidjson/error/en.h>

#include "hvx/core/errors.hpp"

namespace hvx {

// Pulls JSON objects one after another out of a stream that may hold other text between them.
// ParseToNext collects the next object's text by counting braces, and GetJsonObject then parses
// that text. The text stays until the next ParseToNext or Reset, so it can be parsed repeatedly.
MetaInfoParser::MetaInfoParser(std::unique_ptr<std::istream> input) : input_(std::move(input)) {}

MetaInfoParser::~MetaInfoParser() = default;

void MetaInfoParser::Reset() {
  text_.clear();
  depth_ = 0;
  in_string_ = false;
  escape_ = false;
}

bool MetaInfoParser::ParseToNext() {
  Reset();
  if (!input_) return false;
  while (!input_->eof()) {
    int read = input_->get();
    char c = read == std::char_traits<char>::eof() ? '\0' : static_cast<char>(read);
    // The character after a backslash is taken as it is, so an escaped quote does not end the
    // string.
    if (escape_) {
      escape_ = false;
    } else if (c == '"') {
      in_string_ = !in_string_;
    } else if (c == '\\' && in_string_) {
      escape_ = true;
    } else if (c == '{' && !in_string_) {
      ++depth_;
    } else if (c == '}' && !in_string_) {
      // A '}' outside any object is text between objects.
      if (depth_ == 0) continue;
      // The last brace is added here, since depth_ is now 0 and the line below would skip it. From
      // x}{"a":"}"} this leaves {"a":"}"}.
      if (--depth_ == 0) {
        text_ += c;
        return true;
      }
    }
    if (depth_ != 0) text_ += c;
  }
  return false;
}

rapidjson::Document MetaInfoParser::GetJsonObject() const {
  // A nonzero depth means the input ended inside an object. Balanced braces alone do not make
  // valid JSON: {a} gets past here and fails in Parse.
  if (depth_ != 0 || text_.empty()) throw RuntimeErrorWithStackTrace("Doesn't have a meta-info object for parsing");
  rapidjson::Document document(nullptr, 1024);
  document.Parse(text_.c_str(), text_.size());
  if (document.HasParseError()) {
    throw RuntimeErrorWithStackTrace(
        fmt::format("Failed to parse JSON object, Error: {}", rapidjson::GetParseError_En(document.GetParseError())));
  }
  return document;
}

}  // namespace hvx
