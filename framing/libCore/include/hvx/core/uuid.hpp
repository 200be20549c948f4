// A 16-byte identifier kept in the little-endian field layout (data1 to data3 little-endian,
// data4 as it stands), with text, byte-order and uuid_t conversions.
#pragma once

#include <uuid/uuid.h>

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "hvx/core/export.hpp"

namespace hvx {

class HVX_API Uuid {
 public:
  enum class StringFormat : std::int32_t { WithBraces = 0, NoBraces = 1 };

  Uuid() = default;

  // A random version-4 identifier of the RFC 4122 variant.
  static Uuid Create();
  static Uuid FromLittleEndianBytes(const std::uint8_t* data, std::size_t length);
  static Uuid FromBigEndianBytes(const std::uint8_t* data, std::size_t length);
  // xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx, optionally after "{"; what follows the 36 characters is
  // ignored. Throws std::invalid_argument.
  static Uuid FromString(std::string_view text);
  // uuid_t holds the bytes in network order, as the text reads.
  static Uuid FromUuidT(const uuid_t bytes);

  void ToLittleEndianBytes(std::uint8_t* destination, std::size_t length) const;
  void ToBigEndianBytes(std::uint8_t* destination, std::size_t length) const;
  void ToUuidT(uuid_t bytes) const;

  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

HVX_API std::string ToString(const Uuid& uuid, Uuid::StringFormat format = Uuid::StringFormat::NoBraces);

}  // namespace hvx
