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
#include "common/util/utf8_text.h"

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

std::size_t utf8_sequence_length(std::string_view bytes, char32_t& code_point) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  }
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (bytes.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  code_point = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) code_point = (code_point << 6) | (byte(i) & 0x3F);
  return length;
}

void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

std::string valid_utf8(std::string_view bytes) {
  static constexpr std::string_view replacement = "\uFFFD";
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    char32_t code_point = 0;
    const std::size_t length = utf8_sequence_length(bytes, code_point);
    if (length == 0) {
      out += replacement;
      bytes.remove_prefix(1);
    } else {
      out.append(bytes.data(), length);
      bytes.remove_prefix(length);
    }
  }
  return out;
}

std::string printable_text(std::string_view bytes, std::size_t limit) {
  static constexpr std::string_view ellipsis = "\u2026";
  static constexpr std::string_view replacement = "\uFFFD";
  std::string out;
  std::string piece;
  std::size_t safe = 0;
  while (!bytes.empty()) {
    char32_t code_point = 0;
    std::size_t length = utf8_sequence_length(bytes, code_point);
    piece.clear();
    if (length == 0) {
      piece = replacement;
      length = 1;
    } else if (code_point == '\n') {
      piece = "\\n";
    } else if (code_point == '\r') {
      piece = "\\r";
    } else if (code_point == '\t') {
      piece = "\\t";
    } else if (code_point == '\\') {
      piece = "\\\\";
    } else if (code_point < 0x20 || code_point == 0x7F) {
      piece = format("\\x%02x", static_cast<unsigned>(code_point));
    } else if (code_point >= 0x80 && code_point <= 0x9F) {
      piece = format("\\u%04x", static_cast<unsigned>(code_point));
    } else {
      piece.assign(bytes.data(), length);
    }
    bytes.remove_prefix(length);
    out += piece;
    if (out.size() > limit) {
      out.resize(safe);
      out += ellipsis;
      return out;
    }
    // The longest output so far that still leaves room for an ellipsis.
    if (out.size() + ellipsis.size() <= limit) safe = out.size();
  }
  return out;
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
