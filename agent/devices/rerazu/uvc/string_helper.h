// Small text helpers of the UVC library: printf-style formatting and hex dumps.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

namespace hvx::devices::uvc::util {

namespace string_helper {

// The formatted text; a format that prints nothing or fails gives an empty text.
std::string vformat(char const* format, va_list args);
std::string format(char const* format, ...) __attribute__((format(printf, 1, 2)));

// Every character passed through the C library's lower-casing.
std::string to_lower(std::string text);

}  // namespace string_helper

// Two-digit lower-case hex numbers separated by single blanks ("0a ff 01").
std::string to_hex(std::uint8_t const* data, std::size_t length);

}  // namespace hvx::devices::uvc::util
