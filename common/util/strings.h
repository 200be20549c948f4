// Text helpers of the whole code base: printf-style formatting, case, trimming,
// replacement, UTF-8 checks, dotted versions and random UUIDs. Outside text made
// printable for echoes and log lines (printable_text) is in utf8_text.h.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/util/utf8_text.h"

namespace hvx::util {

std::string vformat(const char* format, va_list args);
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats a format kept in a string with one string argument.
std::string format_with_string(const std::string& format, const std::string& argument);
// The current local time through strftime; empty when nothing fits in 80 bytes.
std::string now_formatted(const char* strftime_format);

bool starts_with(const char* text, size_t text_length, const char* prefix, size_t prefix_length);
bool ends_with(const char* text, size_t text_length, const char* suffix, size_t suffix_length);
inline bool starts_with(std::string_view text, std::string_view prefix) {
  return starts_with(text.data(), text.size(), prefix.data(), prefix.size());
}
inline bool ends_with(std::string_view text, std::string_view suffix) {
  return ends_with(text.data(), text.size(), suffix.data(), suffix.size());
}

// Drops leading and trailing characters of the set; a text made only of such
// characters comes back unchanged.
std::string trim(const std::string& text, const std::string& set);
std::string to_lower(const std::string& text);
std::wstring to_lower(const std::wstring& text);
// Replaces every occurrence, scanning on after each inserted replacement.
std::string replace_all(const std::string& text, const char* search, const char* replacement);

struct utf8_validation {
  bool valid = false;
  size_t code_points = 0;
  std::string text;  // the bytes when valid, else empty
};
// Checks only the lead/continuation structure of the bytes.
utf8_validation validate_utf8(const char* bytes, size_t length);

// A random version-4 UUID, 36 lower-case characters; empty (logged) when the
// system has no random source.
std::string random_uuid();

// Dotted versions: parts compared as decimal integers, the shorter padded with "0".
bool is_version_less(const std::string& a, const std::string& b);
std::string hex_version_to_decimal(const std::string& version);
std::string decimal_version_to_hex(const std::string& version);

}  // namespace hvx::util
