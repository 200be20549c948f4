// Extension-unit GUIDs in the byte order of a UVC descriptor's guidExtensionCode.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>

namespace hvx::devices::uvc::util {

struct guid {
  // Bytes 0-3, 4-5 and 6-7 hold the first three text groups little-endian; bytes 8-15
  // the last two groups in text order, as a USB descriptor carries them.
  std::array<std::uint8_t, 16> bytes{};

  guid() = default;
  explicit guid(std::array<std::uint8_t, 16> const& raw) : bytes(raw) {}
  // Parses "69678EE4-410F-40DB-A850-7420D7D8240E" (either case); throws
  // std::invalid_argument on any other shape.
  explicit guid(char const* text);

  // Lower-case 8-4-4-4-12 text form.
  std::string to_string() const;

  // Byte by byte as unsigned values, first byte first.
  friend auto operator<=>(guid const&, guid const&) = default;
};

}  // namespace hvx::devices::uvc::util
