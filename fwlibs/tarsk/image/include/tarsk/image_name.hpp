// The names of flash regions and images, and the two- and four-byte signatures by which image
// headers say what they hold. Names are compared, listed and logged by their raw texts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tarsk/bytes.hpp"

namespace tarsk {

class ImageName {
 public:
  enum Value : std::uint8_t {
    MCU_CODE,
    DSP_CODE,
    AUDIO_DATA,
    DHA_CODE,
    MP_DATA,
    CUST_DEFAULT,
    DSP_PARAM,
    DSP1_DYNAMIC_CODE,
    Customer0,
    Customer1,
    HA_Parameter,
    Customer3,
    ANC_Parameter,
    MCU_XIP_Code,
    AP_CODE,
    AP_PARAM,
    NVDS,
    OTA_Tmp,
    UNKNOW,
    FF,
  };
  static constexpr int count = 20;

  constexpr ImageName(Value value = UNKNOW) : value_(value) {}
  constexpr Value value() const { return value_; }

  // The text every list, log and comparison uses ("AP_Parameter" for AP_PARAM).
  std::string_view raw_value() const;
  // The member name, written where a message names an image ("AP_PARAM").
  std::string_view member_name() const;
  // The member whose raw text is exactly the text, or none.
  static std::optional<ImageName> from_raw_value(std::string_view text);

  friend constexpr bool operator==(ImageName a, ImageName b) { return a.value_ == b.value_; }

 private:
  Value value_;
};

// Two-byte image signatures are stored as unsigned 16-bit little-endian fields whose low byte
// is the first character ("MC" is 0x434D); four-byte magics as the first four image bytes.
namespace signature_detail {
constexpr std::uint16_t of(char first, char second) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(first) | (static_cast<std::uint8_t>(second) << 8));
}
constexpr std::uint32_t magic_of(const char (&text)[5]) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[0])) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[3])) << 24;
}
}  // namespace signature_detail

struct ImageSignature {
  static constexpr std::uint16_t MC = signature_detail::of('M', 'C');
  static constexpr std::uint16_t DC = signature_detail::of('D', 'C');
  static constexpr std::uint16_t D3 = signature_detail::of('D', '3');
  static constexpr std::uint16_t DP = signature_detail::of('D', 'P');
  static constexpr std::uint16_t AD = signature_detail::of('A', 'D');
  static constexpr std::uint16_t D2 = signature_detail::of('D', '2');
  static constexpr std::uint16_t MP = signature_detail::of('M', 'P');
  static constexpr std::uint16_t CT = signature_detail::of('C', 'T');
  static constexpr std::uint16_t C0 = signature_detail::of('C', '0');
  static constexpr std::uint16_t C1 = signature_detail::of('C', '1');
  static constexpr std::uint16_t C2 = signature_detail::of('C', '2');
  static constexpr std::uint16_t C3 = signature_detail::of('C', '3');
  static constexpr std::uint16_t OT = signature_detail::of('O', 'T');
  static constexpr std::uint16_t AC = signature_detail::of('A', 'C');
  static constexpr std::uint16_t AP = signature_detail::of('A', 'P');
  static constexpr std::uint16_t AN = signature_detail::of('A', 'N');
  // The sixteen signatures that make a byte array an image.
  static constexpr std::array<std::uint16_t, 16> all = {MC, DC, D3, DP, AD, D2, MP, CT,
                                                        C0, C1, C2, C3, OT, AC, AP, AN};

  static constexpr std::uint32_t PXAT = signature_detail::magic_of("PXAT");  // code image
  static constexpr std::uint32_t ZVDC = signature_detail::magic_of("ZVDC");  // code image
  static constexpr std::uint32_t PXDC = signature_detail::magic_of("PXDC");  // data image

  // UNKNOW for "D3", "OT" and every value that is no signature.
  static ImageName image_name(std::uint16_t signature);
  // The two signature bytes of a name, first character first; empty for a name without one.
  static Bytes signature_bytes(ImageName name);
  // At least four bytes starting with one of the three magics.
  static bool has_image_magic(ByteView bytes);
  static bool is_image_signature(std::uint16_t signature);
};

}  // namespace tarsk
