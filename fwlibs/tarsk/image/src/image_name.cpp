// Image names, their raw texts and the signature look-ups.
#include "tarsk/image_name.hpp"

#include <algorithm>

namespace tarsk {
namespace {

struct name_row {
  std::string_view member;
  std::string_view raw;
  char signature[3];  // "" for a name without signature
};

constexpr name_row rows[ImageName::count] = {
    {"MCU_CODE", "MCU_CODE", "MC"},
    {"DSP_CODE", "DSP_CODE", "DC"},
    {"AUDIO_DATA", "AUDIO_DATA", "AD"},
    {"DHA_CODE", "DHA_CODE", "D2"},
    {"MP_DATA", "MP_DATA", "MP"},
    {"CUST_DEFAULT", "CUST_DEFAULT", "CT"},
    {"DSP_PARAM", "DSP_PARAM", "DP"},
    {"DSP1_DYNAMIC_CODE", "DSP1_DYNAMIC_CODE", "D3"},
    {"Customer0", "Customer0", "C0"},
    {"Customer1", "Customer1", "C1"},
    {"HA_Parameter", "HA_Parameter", "C2"},
    {"Customer3", "Customer3", "C3"},
    {"ANC_Parameter", "ANC_Parameter", "AN"},
    {"MCU_XIP_Code", "MCU_XIP_Code", ""},
    {"AP_CODE", "AP_CODE", "AC"},
    {"AP_PARAM", "AP_Parameter", "AP"},
    {"NVDS", "NVDS", ""},
    {"OTA_Tmp", "OTA_Tmp", ""},
    {"UNKNOW", "UNKNOW", ""},
    {"FF", "FF", ""},
};

// The signatures that read back as a name, in the order they are tried ("D3" and "OT" are not
// among them).
constexpr ImageName::Value read_back[] = {
    ImageName::MCU_CODE,  ImageName::DSP_CODE,     ImageName::DHA_CODE,  ImageName::DSP_PARAM,
    ImageName::MP_DATA,   ImageName::AUDIO_DATA,   ImageName::CUST_DEFAULT, ImageName::Customer0,
    ImageName::Customer1, ImageName::HA_Parameter, ImageName::Customer3, ImageName::AP_CODE,
    ImageName::AP_PARAM,  ImageName::ANC_Parameter,
};

}  // namespace

std::string_view ImageName::raw_value() const { return rows[value_].raw; }

std::string_view ImageName::member_name() const { return rows[value_].member; }

std::optional<ImageName> ImageName::from_raw_value(std::string_view text) {
  for (int i = 0; i < count; ++i)
    if (rows[i].raw == text) return ImageName(static_cast<Value>(i));
  return std::nullopt;
}

ImageName ImageSignature::image_name(std::uint16_t signature) {
  const char first = static_cast<char>(signature & 0xFF), second = static_cast<char>(signature >> 8);
  for (auto name : read_back) {
    const auto& s = rows[name].signature;
    if (s[0] == first && s[1] == second) return name;
  }
  return ImageName::UNKNOW;
}

Bytes ImageSignature::signature_bytes(ImageName name) {
  const auto& s = rows[name.value()].signature;
  if (s[0] == '\0') return {};
  return {static_cast<std::uint8_t>(s[0]), static_cast<std::uint8_t>(s[1])};
}

bool ImageSignature::has_image_magic(ByteView bytes) {
  if (bytes.size() < 4) return false;
  const std::uint32_t magic = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                              static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  return magic == PXAT || magic == ZVDC || magic == PXDC;
}

bool ImageSignature::is_image_signature(std::uint16_t signature) {
  return std::find(all.begin(), all.end(), signature) != all.end();
}

}  // namespace tarsk
