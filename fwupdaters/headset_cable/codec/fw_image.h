// The firmware image record and the image's identity fields; the OTP's block-table queries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rvc {

struct FwInfo {
  std::uint8_t valid = 0;
  std::vector<std::uint8_t> image;
  std::int32_t size = 0;
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
};

// The process's loaded image.
extern FwInfo rtsFwInfo;

inline constexpr std::uint32_t Fw_ic_type_offset = 0xF008;
inline constexpr std::uint32_t Fw_5516_VD_cfg_size_offset = 0xF003;
inline constexpr std::uint32_t Fw_5516_VD_desc_size_offset = 0xF005;

bool FwReset(FwInfo* record);
bool FwInit(FwInfo* record, const std::string& path);
bool FwInitFromBuffer(FwInfo* record, const std::uint8_t* bytes, std::int32_t size);
std::uint32_t GF_CalcFileSize(const std::string& path);
std::uint32_t FwGetICType(const FwInfo* record);
void Fw_GetVidPid(FwInfo* record);
void Fw_5516_VD_cfg_size_get(const std::uint8_t* image, std::uint32_t& out);
void Fw_5516_VD_cfg_size_set(std::uint8_t* image, std::uint32_t value);
void Fw_5516_VD_desc_size_get(const std::uint8_t* image, std::uint32_t& out);
void Fw_5516_VD_desc_size_set(std::uint8_t* image, std::uint32_t value);

// The deployment file that holds the 64-byte table of the image checksum, as hexadecimal text.
inline constexpr const char* checksum_table_file = "codec-checksum-table.hex";
// The table from the deployment folder; nullopt when it is missing or not 64 bytes.
std::optional<std::vector<std::uint8_t>> checksum_table();
// The 16-bit sum over the bytes, each first xor-ed with table[index mod 64]; the sum wraps.
int RT_RSA_calculate(const std::uint8_t* bytes, std::uint32_t length, std::uint16_t& out,
                     const std::vector<std::uint8_t>& table);

// The OTP's VD table (16 entries of 5 bytes at 0x3F70): the newest used entry.
int MP_OTPCheckUsedStatus(std::uint32_t& address, std::uint32_t& length, std::uint32_t& remaining);

// Test seam.
void reset_image_state_for_testing();

}  // namespace rvc
