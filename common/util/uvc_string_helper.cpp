// The camera library's text helpers; see uvc_string_helper.h.
#include "common/util/uvc_string_helper.h"

namespace hvx::devices::uvc::util {

// Turns values into text: format hands its printf-style arguments to the shared vformat, and
// to_hex dumps bytes, so that 0x0A, 0xFF gives "0a ff".
std::string string_helper::format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string result = hvx::util::vformat(format, args);
  va_end(args);
  return result;
}

std::string to_hex(const uint8_t* bytes, size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // One blank more than is used; length 0 gives empty text.
  out.reserve(length * 3);
  for (size_t i = 0; i < length; ++i) {
    if (i != 0) out += ' ';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

}  // namespace hvx::devices::uvc::util
