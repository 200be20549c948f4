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
  std::string detail[3];  // set by FwSetDetailStrInfo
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
// The vendor and product id that Fw_GetVidPid decoded last, from whichever record (0, 0 before).
void Fw_LastVidPid(std::uint16_t& vid, std::uint16_t& pid);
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

// A run of up to three string descriptors (length with the header, type 3, characters).
bool FwGetDetailStrInfo(const std::uint8_t* area, std::size_t length, std::string& out1, std::string& out2, std::string& out3);
// Builds the run into `area` (room for 2 + 29 bytes at most); refuses texts of more than 29
// characters in all, and keeps the texts in the record.
bool FwSetDetailStrInfo(std::uint8_t* area, std::size_t capacity, const std::string& t1, const std::string& t2,
                        const std::string& t3, FwInfo* record = nullptr);
// The 16-byte container id as "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" and back (non-hex
// characters skipped, two digits a byte).
bool FwGetContainerID(const std::uint8_t* area, std::string& out);
bool FwSetContainerID(std::uint8_t* area, const std::string& text);
// The same split of a block of string descriptors (30.120's form).
void GetStrInfo(const std::uint8_t* block, std::size_t length, std::string& out1, std::string& out2, std::string& out3);

// Byte and mask utilities.
bool GF_IsHex(char c);
std::uint8_t GF_Char2Hex(char c);
char GF_Hex2Char(std::uint8_t value);
void GF_PrintLog(const std::uint8_t* bytes, std::size_t length);
int GF_GetMaskOffsetRight(std::uint8_t mask);
std::uint8_t GF_GetMaskValue(const std::uint8_t* byte, std::uint8_t mask);
void GF_SetMaskValue(std::uint8_t* byte, std::uint8_t mask, std::uint8_t value);
void GF_Mask2Bits(std::uint8_t mask, std::uint8_t& high, std::uint8_t& low);

// Test seam.
void reset_image_state_for_testing();

}  // namespace rvc
