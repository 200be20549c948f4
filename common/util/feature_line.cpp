// See feature_line.h.
#include "common/util/feature_line.h"

#include <charconv>

namespace hvx::util {
namespace {

// Turns one line into a typed flag. parse_feature_line cuts it at the equals sign, trims both
// sides and tries a boolean word, then an integer, then a quoted string, so the form of the value
// decides the type. The helpers work on views into the caller's line, and only the result owns its
// strings. The character tests name ASCII ranges and do not depend on the locale.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_char(char c) { return is_alnum(c) || c == ' ' || c == '.' || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim_end(std::string_view text) {
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view trim_start(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  return text;
}

// Integer and string names: letters, digits, blanks, dots and underscores,
// ending with a letter or digit.
bool is_plain_name(std::string_view name) {
  if (name.empty() || !is_alnum(name.back())) return false;
  for (char c : name) {
    if (!is_name_char(c)) return false;
  }
  return true;
}

// Boolean names also start with a letter or digit and have two characters at least.
bool is_boolean_name(std::string_view name) {
  return name.size() >= 2 && is_alnum(name.front()) && is_plain_name(name);
}

// Only text is folded to lower case, so word must already be lower case.
bool equals_ignoring_case(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

std::optional<bool> boolean_word(std::string_view value) {
  for (std::string_view word : {"true", "on", "yes"}) {
    if (equals_ignoring_case(value, word)) return true;
  }
  for (std::string_view word : {"false", "off", "no"}) {
    if (equals_ignoring_case(value, word)) return false;
  }
  return std::nullopt;
}

bool is_integer_text(std::string_view value) {
  // At most one sign is dropped: "+" alone and "+-5" are no integers.
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) value.remove_prefix(1);
  if (value.empty()) return false;
  for (char c : value) {
    if (!is_digit(c)) return false;
  }
  return true;
}

}  // namespace

std::optional<feature_line> parse_feature_line(std::string_view line) {
  if (line.size() > max_feature_line_length) return std::nullopt;
  // No name holds an equals sign, so the first one ends it.
  std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  // Blanks before the name stay part of it: " ab=1" sets the integer " ab", while " ab=on" sets
  // nothing.
  std::string_view name = trim_end(line.substr(0, equals));
  std::string_view value = trim_start(line.substr(equals + 1));

  feature_line result;
  result.name = std::string(name);
  // A boolean word with an unfit name falls through and fails at the quote test: "x=on" sets
  // nothing, though "x=1" is a valid integer.
  if (auto word = boolean_word(trim_end(value)); word && is_boolean_name(name)) {
    result.type = feature_line::kind::boolean;
    result.boolean = *word;
    return result;
  }
  if (!is_plain_name(name)) return std::nullopt;

  std::string_view number = trim_end(value);
  if (is_integer_text(number)) {
    // from_chars accepts a minus sign but no plus sign.
    if (number.front() == '+') number.remove_prefix(1);
    std::int32_t parsed = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), parsed);
    // 2147483648 is out of range and ends here; it is not tried as a string.
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    result.type = feature_line::kind::integer;
    result.integer = parsed;
    return result;
  }

  // A quoted text: only blanks may follow its closing quote, the last quote of the line.
  std::string_view quoted = trim_end(value);
  // Two quotes with nothing between them have size 2 and are refused, as is a single quote, which
  // would otherwise match as both ends.
  if (quoted.size() < 3 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
  // Inner quotes stay in the text as they are, since there is no escaping.
  std::string_view text = quoted.substr(1, quoted.size() - 2);
  if (text.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  result.type = feature_line::kind::string;
  result.text = std::string(text);
  return result;
}

}  // namespace hvx::util
