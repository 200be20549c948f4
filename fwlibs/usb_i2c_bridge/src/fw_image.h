// Firmware images in memory: the record every update flow fills first (with the tail block's
// detail strings and container id), and the versions and marks stored in hub and PD images.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rts::bridge {

struct FwImageInfo {
  bool valid = false;
  bool find_tail = false;  // input: look for the tail block
  std::vector<std::uint8_t> image;
  std::optional<std::size_t> tail;
  std::size_t details = 0;
  std::size_t details_length = 0;
  std::size_t container_id = 0;
  std::size_t container_id_length = 0;
  std::uint32_t size = 0;
  std::string detail_strings[3];
  std::string container_id_text;
};

inline constexpr std::size_t tail_block_size = 256;
inline constexpr std::size_t tail_details_offset = 43;
inline constexpr std::size_t tail_details_length = 35;
inline constexpr std::size_t tail_container_offset = 78;
inline constexpr std::size_t tail_container_length = 16;

// Fills the record from a copy of the image; false (last error 6 or 7) for an empty image or
// one shorter than 256 bytes, or without a tail block when one is required.
bool FwInitFromBuffer(FwImageInfo& record, bool require_tail, const std::uint8_t* image, long long length);
bool FwSetDetailStrInfo(FwImageInfo& record, const std::string& first, const std::string& second,
                        const std::string& third);
bool FwSetContainerID(FwImageInfo& record, const std::string& text);
std::string container_id_text(const std::uint8_t* bytes);

bool RtsFun_BinIsDualBank(const std::uint8_t* image, std::size_t length);
// major × 256 + minor of a hub image; 0 for a 256 KiB image of an unknown chip.
int hub_bin_version(const std::uint8_t* image, std::size_t length);
int pd_bin_version(const std::uint8_t* image);
// The offset of a PD image's vendor-configuration tag when it reads 0x55 0xAA.
std::optional<std::size_t> Flash_GetVendorConfigAddr(const std::uint8_t* image, std::size_t length);

}  // namespace rts::bridge
