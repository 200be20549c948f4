// The codec's vendor configuration area (at 0xF000 of an image and of the codec's flash): a
// 6-byte global descriptor, then descriptors of a 2-byte header (length, type). One reader walks
// an existing area, one writer builds a new one in its own buffer; both are process-wide.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rvc {

inline constexpr std::size_t vendor_config_max = 0x20000;
inline constexpr std::uint8_t code_info_type = 15;             // the code information descriptor
inline constexpr std::size_t code_block_max = 0x20000;         // a code information block (type 15)
inline constexpr std::size_t small_cache_block_max = 8196;     // a small cache code block (type 39)
// From this length on a descriptor's header is FF, C0 | type; its length lies in the record.
inline constexpr std::size_t long_descriptor_length = 1023;

struct DescGlobal {
  std::uint8_t byMemType = 0;
  std::uint8_t byExistFlag = 0;
  std::uint8_t bfInfoType = 0;  // bits 0-2 of byte 2
  std::uint8_t bfChipInfo = 0;  // bits 3-7 of byte 2
  std::uint16_t wConfigSize = 0;
  std::uint8_t byNumDescriptor = 0;
  // What the reader met right behind the global descriptor.
  bool has_hw_ap_version = false;
  std::uint16_t hardware_id = 0;
  std::uint16_t ap_version = 0;
  bool has_eeprom_info = false;
  std::uint8_t eeprom_info = 0;
};

// A descriptor the reader met (its `raw` bytes as they lie in the area) or one a caller prepares
// (`byType`, `bySubType`, `wLength` and the `payload` after the header; a code descriptor's block
// comes from g_DescCodeinfo or g_DescSmallCachecode).
struct Descriptor {
  std::vector<std::uint8_t> payload;  // the bytes after the header (8192 at most)
  std::vector<std::uint8_t> raw;      // the whole descriptor as it lies in the area
  std::uint16_t wLength = 0;
  std::uint16_t true_length = 0;
  std::uint8_t byType = 0;
  std::uint8_t bySubType = 0;
};

struct DescString {
  std::uint8_t bLength = 0;
  std::uint8_t type = 0;
  char text[54] = {};
};

// A code block handed to the writer.
struct DescCode {
  std::vector<std::uint8_t> code;
};

extern Descriptor g_Descriptor;
extern DescString g_DescString;
extern std::uint8_t g_DescEEPInfo;
extern DescCode g_DescCodeinfo;        // attached behind the area by a type-15 descriptor
extern DescCode g_DescSmallCachecode;  // inside a type-39 descriptor, 8 bytes after its start

// Reader.
void CReadVendorConfig_SetConfigData(const std::uint8_t* data, std::uint32_t size);
const DescGlobal* CReadVendorConfig_GetGlobalDescriptor();
const Descriptor* CReadVendorConfig_GetNextDescriptor();
bool CReadVendorConfig_SkipNextDescriptor();
// True once the walk has come to the area's size (`wConfigSize`) exactly: every descriptor the
// area counts in its size was met, none ran past it.
bool CReadVendorConfig_WalkedWhole();
// Forgets that the hardware/AP version and EEPROM information descriptors were met.
void CReadVendorConfig_ResetMarks();
// A string descriptor's payload (bLength, type, text) into g_DescString. A text longer than the
// record holds (53 characters and its terminating zero) marks the area corrupt: false, and the
// record is left as it was.
bool CDescString_ReadDescriptor(const std::uint8_t* at, std::size_t available);

// Writer.
void CWriteVendorConfig_SetGlobalInfo(const DescGlobal& global, bool with_version);
void CDescString_Init(std::uint8_t type);
bool CDescString_SetString(const char* text, std::size_t length);
// Copies a code block for the next code descriptor; false (nothing kept) when it is too long.
bool CDescCodeInfo_SetCodeBinary(const std::uint8_t* code, std::size_t length);
bool CDescSmallCachecode_SetCodeBinary(const std::uint8_t* code, std::size_t length);
// Appends the prepared string (no record) or a descriptor record. A small cache descriptor
// (type 39, subtype 0) gets its offset from the area start plus 8 in bytes 4-5, wherever it
// lands; a type-15 record attaches g_DescCodeinfo behind the area. False, with the area as it
// was, for a descriptor that does not fit the area or whose length (256 to 1022 bytes) no
// header can say.
bool CWriteVendorConfig_AddDescriptor(const Descriptor* descriptor = nullptr);
// The header of the record at `at`: its length and type, or FF, C0 | type from 1023 bytes on.
void CDescriptor_WriteLengthAndType(std::uint8_t* at, const Descriptor& descriptor);
void CDescHWAPVersion_WriteDescriptor(std::uint16_t hardware_id, std::uint16_t ap_version);
void CDescEEPInfo_WriteDescriptor();
void CDescGlobal_WriteDescriptor(std::uint8_t* at);
// wConfigSize plus the attached code block.
std::uint16_t CWriteVendorConfig_GetTotalSize();
// The area (its global descriptor written first) followed by the attached code block.
bool CWriteVendorConfig_GetConfigData(std::uint8_t* destination, std::size_t capacity);
std::size_t CVendorConfig_GetpNextDescriptor();  // offset of the writer's end from the area start
// The hardware id the writer stores for a chip info value (0x5800 for values it has none for).
std::uint16_t hardware_id_of_chip(std::uint8_t chip_info);
// The size of an empty descriptor object of a type for a memory type (0: none).
std::size_t CreateDescriptorByType(std::uint8_t type, std::uint8_t memory_type);

void reset_vendor_config_for_testing();

}  // namespace rvc
