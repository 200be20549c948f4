// The features file, whole, as an administrator might have written it; and,
// for each short line, the line reader against the regular expressions that
// once read it: both must agree on every line.
#include <cstddef>
#include <cstdint>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/util/feature_line.h"
#include "common/util/features.h"

namespace {

// Short enough for the expressions to finish quickly; and only the lines of
// the file's first part, so that files of a megabyte are read many times a second.
constexpr std::size_t oracle_line_limit = 48;
constexpr std::size_t oracle_text_limit = 4096;

const std::regex& expression(int kind) {
  static const auto options = std::regex::ECMAScript | std::regex::icase;
  static const std::regex boolean(R"(([a-z0-9]+[a-z0-9 ._]*[a-z0-9]+)\s*=\s*(false|true|off|on|yes|no)\s*)", options);
  static const std::regex integer(R"(([A-Za-z0-9 ._]*[A-Za-z0-9]+)\s*=\s*([+-]?[0-9]+)\s*)", options);
  static const std::regex string(R"(([A-Za-z0-9 ._]*[A-Za-z0-9]+)\s*=\s*\"(.+)\"\s*)", options);
  return kind == 0 ? boolean : kind == 1 ? integer : string;
}

void compare(const std::string& line) {
  using kind = hvx::util::feature_line::kind;
  auto parsed = hvx::util::parse_feature_line(line);
  std::smatch m;
  if (std::regex_match(line, m, expression(0))) {
    if (!parsed || parsed->type != kind::boolean || parsed->name != m[1].str()) __builtin_trap();
    std::string value = m[2].str();
    for (char& c : value) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (parsed->boolean != (value == "on" || value == "yes" || value == "true")) __builtin_trap();
    return;
  }
  if (std::regex_match(line, m, expression(1))) {
    int value = 0;
    try {
      value = std::stoi(m[2].str());
    } catch (const std::out_of_range&) {
      if (parsed) __builtin_trap();  // no 32-bit integer: no flag
      return;
    }
    if (!parsed || parsed->type != kind::integer || parsed->name != m[1].str() || parsed->integer != value) __builtin_trap();
    return;
  }
  if (std::regex_match(line, m, expression(2))) {
    if (!parsed || parsed->type != kind::string || parsed->name != m[1].str() || parsed->text != m[2].str())
      __builtin_trap();
    return;
  }
  if (parsed) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  hvx::features flags(text);
  flags.bool_keys();
  flags.strings();
  std::size_t start = 0;
  while (start <= text.size() && start < oracle_text_limit) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end - start <= oracle_line_limit) compare(text.substr(start, end - start));
    start = end + 1;
  }
  return 0;
}
