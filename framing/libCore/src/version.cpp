// Version numbers and their text form.
#include "hvx/core/version.hpp"

#include <cctype>
#include <limits>

namespace hvx {
namespace {

constexpr std::size_t NumberWindow = 12;

// A signed decimal number at the start of at most the first 12 characters: its value and how many
// characters it used, or 0 characters when there is none (or it does not fit 32 bits).
std::size_t ReadNumber(std::string_view text, std::int32_t& value) {
  text = text.substr(0, NumberWindow);
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return 0;
  std::size_t i = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    ++i;
  }
  std::size_t first_digit = i;
  std::int64_t number = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    number = number * 10 + (text[i] - '0');
    ++i;
  }
  if (i == first_digit) return 0;
  if (negative) number = -number;
  if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max()) return 0;
  value = static_cast<std::int32_t>(number);
  return i;
}

}  // namespace

std::string ToString(const Version& version) {
  return std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
}

Version VersionFromString(std::string_view text, std::size_t* position) {
  Version version;
  std::size_t consumed = 0;
  auto finish = [&](std::size_t at) {
    if (position) *position = at;
    return version;
  };
  for (std::int32_t* part : {&version.major, &version.minor}) {
    std::string_view rest = text.substr(consumed);
    std::size_t dot = rest.substr(0, NumberWindow).find('.');
    std::int32_t value = 0;
    std::size_t length = ReadNumber(rest, value);
    if (length == 0) return finish(consumed);
    if (dot != std::string_view::npos) {
      if (length != dot) return finish(consumed + length);
      *part = value;
      consumed += dot + 1;
    } else {
      *part = value;
      consumed += length;
    }
  }
  std::int32_t patch = 0;
  std::size_t length = ReadNumber(text.substr(consumed), patch);
  if (length == 0) return finish(consumed);
  version.patch = patch;
  return finish(consumed + length);
}

}  // namespace hvx
