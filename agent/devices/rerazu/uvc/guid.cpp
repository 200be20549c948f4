// Text form of extension-unit GUIDs.
#include "uvc/guid.h"

#include <cstring>
#include <stdexcept>

#include "uvc/string_helper.h"

namespace hvx::devices::uvc::util {
namespace {

// Converts between the 36-character text of a GUID and its 16 descriptor bytes. The constructor
// checks the length, then each character, and only then decodes through digit_offsets, so no
// partly parsed value results from bad text. The reverse conversion applies the same byte order,
// so parsed text comes back in lower case.
constexpr std::size_t text_length = 36;
// Where each byte's two hex digits stand in the text, in descriptor byte order.
constexpr std::array<std::size_t, 16> digit_offsets = {6, 4, 2, 0, 11, 9, 16, 14, 19, 21, 24, 26, 28, 30, 32, 34};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

guid::guid(char const* text) {
  // Null is tested first because strlen requires a valid string.
  if (text == nullptr || std::strlen(text) != text_length) {
    throw std::invalid_argument("Invalid GUID format (unexpected length)");
  }
  for (std::size_t i = 0; i < text_length; ++i) {
    bool const dash_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_place ? text[i] != '-' : hex_value(text[i]) < 0) {
      throw std::invalid_argument("Invalid GUID format (unable to parse)");
    }
  }
  for (std::size_t b = 0; b < bytes.size(); ++b) {
    // The first group is stored reversed: text starting 69678EE4 takes byte 0 from offset 6 and
    // gives E4 8E 67 69.
    std::size_t const at = digit_offsets[b];
    bytes[b] = static_cast<std::uint8_t>(hex_value(text[at]) << 4 | hex_value(text[at + 1]));
  }
}

std::string guid::to_string() const {
  auto const& b = bytes;
  return string_helper::format("%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[3], b[2],
                               b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                               b[15]);
}

}  // namespace hvx::devices::uvc::util
