// UTF-8 of outside text; see utf8_text.h.
#include "common/util/utf8_text.h"

#include <algorithm>

namespace hvx::util {

namespace {

constexpr std::string_view ellipsis = "\u2026";
constexpr std::string_view replacement = "\uFFFD";
constexpr char hex_digits[] = "0123456789abcdef";

// Printable ASCII but the backslash: shown as it is, the common case of every log line.
bool plain(unsigned char byte) { return byte >= 0x20 && byte < 0x7F && byte != '\\'; }

void append_hex_byte(std::string& out, unsigned value) {
  out.push_back(hex_digits[(value >> 4) & 0xF]);
  out.push_back(hex_digits[value & 0xF]);
}

// Appends the shown form of the character at the start of bytes; the bytes it stood for.
std::size_t append_shown(std::string& out, std::string_view bytes) {
  char32_t code_point = 0;
  const std::size_t length = utf8_sequence_length(bytes, code_point);
  if (length == 0) {
    out += replacement;
    return 1;
  }
  switch (code_point) {
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\\': out += "\\\\"; break;
    default:
      if (code_point < 0x20 || code_point == 0x7F) {
        out += "\\x";
        append_hex_byte(out, static_cast<unsigned>(code_point));
      } else if (code_point >= 0x80 && code_point <= 0x9F) {
        out += "\\u00";
        append_hex_byte(out, static_cast<unsigned>(code_point));
      } else {
        out.append(bytes.data(), length);
      }
  }
  return length;
}

}  // namespace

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

namespace {

// The text held to `limit` bytes, cut at a whole character and ended by an ellipsis; each
// character shown (escape) or kept as it came.
std::string held_to(std::string_view bytes, std::size_t limit, bool escape) {
  std::string out;
  out.reserve(bytes.size() < limit ? bytes.size() : limit);
  // The longest output so far that still leaves room for an ellipsis.
  std::size_t safe = 0;
  while (!bytes.empty()) {
    if (plain(static_cast<unsigned char>(bytes.front()))) {
      out.push_back(bytes.front());
      bytes.remove_prefix(1);
    } else if (escape) {
      bytes.remove_prefix(append_shown(out, bytes));
    } else {
      char32_t code_point = 0;
      const std::size_t length = std::max<std::size_t>(utf8_sequence_length(bytes, code_point), 1);
      out.append(bytes.data(), length);
      bytes.remove_prefix(length);
    }
    if (out.size() > limit) {
      out.resize(safe);
      out += ellipsis;
      return out;
    }
    if (out.size() + ellipsis.size() <= limit) safe = out.size();
  }
  return out;
}

}  // namespace

std::string printable_text(std::string_view bytes, std::size_t limit) { return held_to(bytes, limit, true); }

std::string cut_text(std::string_view bytes, std::size_t limit) { return held_to(bytes, limit, false); }

// printable_text uncut, a run of plain bytes at a time: every log line of the suite comes here.
std::string printable_line(std::string_view message) {
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  std::string out;
  out.reserve(message.size());
  while (!message.empty()) {
    std::size_t run = 0;
    while (run < message.size() && plain(static_cast<unsigned char>(message[run]))) ++run;
    out.append(message.data(), run);
    message.remove_prefix(run);
    if (!message.empty()) message.remove_prefix(append_shown(out, message));
  }
  return out;
}

}  // namespace hvx::util
