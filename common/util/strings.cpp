// Text helpers; see strings.h.
#include "common/util/strings.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <cwctype>
#include <stdexcept>
#include <vector>

#include "common/util/log.h"

namespace hvx::util {
namespace {

std::vector<std::string> split_version(const std::string& version) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = version.find('.', start);
    parts.push_back(version.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Reads every part with the standard conversion in the given base and writes it
// back with printf; any unreadable part empties the result.
std::string convert_version(const std::string& version, int base, const char* out_format) {
  std::string result;
  try {
    for (const std::string& part : split_version(version)) {
      int value = std::stoi(part, nullptr, base);
      if (!result.empty()) result += '.';
      result += format(out_format, value);
    }
  } catch (const std::exception&) {
    return {};
  }
  return result;
}

bool read_random(unsigned char* bytes, size_t length) {
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    size_t got = 0;
    while (got < length) {
      ssize_t n = ::read(fd, bytes + got, length - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (got == length) return true;
  }
  return getrandom(bytes, length, 0) == static_cast<ssize_t>(length);
}

}  // namespace

std::string vformat(const char* format, va_list args) {
  char stack[512];
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(stack, sizeof stack, format, copy);
  va_end(copy);
  if (length <= 0) return {};
  if (static_cast<size_t>(length) < sizeof stack) return std::string(stack, static_cast<size_t>(length));
  std::string result(static_cast<size_t>(length), '\0');
  va_copy(copy, args);
  std::vsnprintf(result.data(), result.size() + 1, format, copy);
  va_end(copy);
  return result;
}

std::string format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string result = vformat(format, args);
  va_end(args);
  return result;
}

std::string format_with_string(const std::string& format_text, const std::string& argument) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  return format(format_text.c_str(), argument.c_str());
#pragma GCC diagnostic pop
}

std::string now_formatted(const char* strftime_format) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[80];
  size_t n = std::strftime(buffer, sizeof buffer, strftime_format, &local);
  return std::string(buffer, n);
}

bool starts_with(const char* text, size_t text_length, const char* prefix, size_t prefix_length) {
  return text_length >= prefix_length && std::string_view(text, prefix_length) == std::string_view(prefix, prefix_length);
}

bool ends_with(const char* text, size_t text_length, const char* suffix, size_t suffix_length) {
  return text_length >= suffix_length &&
         std::string_view(text + text_length - suffix_length, suffix_length) == std::string_view(suffix, suffix_length);
}

std::string trim(const std::string& text, const std::string& set) {
  size_t first = text.find_first_not_of(set);
  if (first == std::string::npos) return text;
  size_t last = text.find_last_not_of(set);
  return text.substr(first, last - first + 1);
}

std::string to_lower(const std::string& text) {
  std::string result = text;
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

std::wstring to_lower(const std::wstring& text) {
  std::wstring result = text;
  for (wchar_t& c : result) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return result;
}

std::string replace_all(const std::string& text, const char* search, const char* replacement) {
  std::string result = text;
  std::string_view needle(search);
  if (needle.empty()) return result;
  std::string_view with(replacement);
  size_t pos = 0;
  while ((pos = result.find(needle, pos)) != std::string::npos) {
    result.replace(pos, needle.size(), with);
    pos += with.size();
  }
  return result;
}

utf8_validation validate_utf8(const char* bytes, size_t length) {
  utf8_validation result;
  int expected = 0;
  size_t count = 0;
  for (size_t i = 0; i < length; ++i) {
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (expected == 0) {
      if (b < 0x80) {
        ++count;
      } else if ((b & 0xE0) == 0xC0) {
        expected = 1;
      } else if ((b & 0xF0) == 0xE0) {
        expected = 2;
      } else if ((b & 0xF8) == 0xF0) {
        expected = 3;
      } else {
        return {};
      }
    } else {
      if ((b & 0xC0) != 0x80) return {};
      if (--expected == 0) ++count;
    }
  }
  if (expected != 0) return {};
  result.valid = true;
  result.code_points = count;
  result.text.assign(bytes, length);
  return result;
}

std::string random_uuid() {
  unsigned char b[16];
  if (!read_random(b, sizeof b)) {
    log_error("random_uuid: no system random source\n");
    return {};
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  return format("%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2], b[3], b[4],
                b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

bool is_version_less(const std::string& a, const std::string& b) {
  std::vector<std::string> left = split_version(a);
  std::vector<std::string> right = split_version(b);
  if (left.front().empty()) left.front() = "0";
  if (right.front().empty()) right.front() = "0";
  while (left.size() < right.size()) left.push_back("0");
  while (right.size() < left.size()) right.push_back("0");
  try {
    for (size_t i = 0; i < left.size(); ++i) {
      int x = std::stoi(left[i]);
      int y = std::stoi(right[i]);
      if (x > y) return false;
      if (x < y) return true;
    }
  } catch (const std::exception&) {
    return false;
  }
  return false;
}

std::string hex_version_to_decimal(const std::string& version) { return convert_version(version, 16, "%d"); }

std::string decimal_version_to_hex(const std::string& version) { return convert_version(version, 10, "%x"); }

}  // namespace hvx::util
