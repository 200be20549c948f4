/*
 * Prints a rapidjson value as indented text, with doubles in the shortest digits that read back to
 * the same value. Writer replaces only the output of doubles and takes their text from
 * JsonNumberText, which picks plain or exponent notation by the size of the number.
 */
#include "json_text.hpp"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "hvx/core/errors.hpp"

namespace hvx::keen_frame {
namespace {

// Debian's rapidjson rounds the last digit of some doubles otherwise than the shortest form
// (1.7777777910232545 for 1.7777778f), so doubles are written here and handed over as raw text.
class Writer : public rapidjson::PrettyWriter<rapidjson::StringBuffer> {
 public:
  using PrettyWriter::PrettyWriter;
  // Accept is a template on the handler type, so hiding the base method is enough, provided it is
  // handed a Writer and not a reference to the base.
  bool Double(double value) {
    std::string text = JsonNumberText(value);
    return RawValue(text.data(), text.size(), rapidjson::kNumberType);
  }
};

}  // namespace

std::string JsonNumberText(double value) {
  if (!std::isfinite(value)) throw RuntimeErrorWithStackTrace("Can't write non-finite float to JSON");
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buffer[64];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
  std::string text;
  if (scientific.front() == '-') {
    text = "-";
    scientific.remove_prefix(1);
  }
  auto e = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e)) {
    if (c != '.') digits += c;
  }
  // value = 0.digits × 10^point
  const int point = std::atoi(std::string(scientific.substr(e + 1)).c_str()) + 1;
  const int length = static_cast<int>(digits.size());
  // 1920 has the digits 192 and point 4, so one zero is filled in and the text is 1920.0.
  if (length <= point && point <= 21) {
    text += digits + std::string(static_cast<std::size_t>(point - length), '0') + ".0";
  } else if (0 < point && point <= 21) {
    // 12.5 has the digits 125 and point 2, so the dot goes after the second digit.
    text += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  } else if (-6 < point && point <= 0) {
    // 0.05 has the digit 5 and point -1, so one zero goes between the dot and the 5.
    text += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else {
    // Very large and very small numbers end here: 1e21 has point 22 and is written 1e21, while
    // 1.5e-7 has point -6 and is written 1.5e-7.
    text += digits.substr(0, 1);
    if (length > 1) text += "." + digits.substr(1);
    text += "e" + std::to_string(point - 1);
  }
  return text;
}

std::string PrettyJsonText(const rapidjson::Value& document) {
  rapidjson::StringBuffer buffer;
  Writer writer(buffer);
  document.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace hvx::keen_frame
