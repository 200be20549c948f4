// The camera library's own names for the text helpers it shares with the rest
// of the code base, plus its hexadecimal dump.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/util/strings.h"

namespace hvx::devices::uvc::util {

namespace string_helper {
inline std::string to_lower(const std::string& text) { return hvx::util::to_lower(text); }
inline std::string vformat(const char* format, va_list args) { return hvx::util::vformat(format, args); }
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));
}  // namespace string_helper

// Every byte as two lower-case hex digits, bytes separated by one blank.
std::string to_hex(const uint8_t* bytes, size_t length);

}  // namespace hvx::devices::uvc::util
