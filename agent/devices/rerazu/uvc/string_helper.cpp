// Text helpers shared by the UVC library's logging, hashing and version commands.
#include "uvc/string_helper.h"

#include <cctype>
#include <cstdio>
#include <vector>

namespace hvx::devices::uvc::util {
namespace string_helper {

std::string vformat(char const* format, va_list args) {
  if (format == nullptr) return {};
  va_list measure;
  va_copy(measure, args);
  int const needed = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (needed <= 0) return {};
  std::vector<char> buffer(static_cast<std::size_t>(needed) + 1);
  int const written = std::vsnprintf(buffer.data(), buffer.size(), format, args);
  if (written != needed) return {};
  return std::string(buffer.data(), static_cast<std::size_t>(written));
}

std::string format(char const* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  return text;
}

std::string to_lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace string_helper

std::string to_hex(std::uint8_t const* data, std::size_t length) {
  static char const digits[] = "0123456789abcdef";
  std::string text;
  if (length == 0 || data == nullptr) return text;
  text.reserve(length * 3 - 1);
  for (std::size_t i = 0; i < length; ++i) {
    if (i != 0) text.push_back(' ');
    text.push_back(digits[data[i] >> 4]);
    text.push_back(digits[data[i] & 0x0F]);
  }
  return text;
}

}  // namespace hvx::devices::uvc::util
