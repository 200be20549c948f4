// The USB strings (manufacturer 1, product 2, serial number 3) that the codec reports live in
// its vendor configuration area at flash 0xF000: reading one, or rewriting the area with a new
// one through the Extension Unit's flash access.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rvc {

// A string rewrite refused because the area could not be rebuilt whole (walked to its size, or
// with the code block behind its descriptors) or would grow over bytes written behind it: the
// rebuilt area would lose what lies behind the point where the walk stopped, the block, or
// those bytes, so nothing is written.
inline constexpr int vendor_config_not_whole = -44;
// A string rewrite refused because the new string cannot be set into the rebuilt area (a text
// over 48 characters, an area without room for it, a chip info whose areas take no new string):
// the area would be written without the old string and without the new, so nothing is written.
// (-45 names a flash target the codec does not have.)
inline constexpr int vendor_config_string_not_set = -46;

// Memory class and size of an EEPROM memory type; false for a type that is not supported.
bool GetEepromInfo(int type, int& memory_class, std::uint32_t& size);
// The 4096-byte sector at 0xF000 as read, rewritten in place with `text` as string `type`: the
// area rebuilt, every byte of the sector behind the old and the new area as it was. 1 when the
// sector is to be written; otherwise, with its line printed, 0 for an area that holds a string
// longer than a record, vendor_config_not_whole for one that cannot be walked to its size,
// holds a code block behind its descriptors or would grow over bytes written behind it, and
// vendor_config_string_not_set when the new string cannot be set into it. Touches no device.
int rewrite_string_sector(std::vector<std::uint8_t>& sector, int type, const std::string& text);
// Rewrites the area with `text` as string `type` (rewrite_string_sector, then the sector's
// erase, write and read-back): 1 on success, a negative code or the failed request's status
// otherwise; nothing is written when the rebuild refuses. Closes the device at the end.
int RsAudio_EEPROMWriteString(int type, const std::string& text);
// The string of that type (the last one met) in `out`: the flash read's status. Closes the
// device at the end.
std::uint32_t RsAudio_EEPROMReadString(int type, std::string& out);
// Hands `found` the text of every string of that type in the area, in the order the walk meets
// them (the string read keeps the last). Touches no device.
void for_each_area_string(const std::uint8_t* area, std::uint32_t size, int type,
                          const std::function<void(const std::string&)>& found);
int EEPROMWrite4(int memory_type, std::uint32_t length, std::uint32_t address, std::uint8_t* bytes);
int EEPROM_EraseSectorForU2(std::uint32_t address);
bool EEPROM_DISABLEWRITEPROTECT(int memory_class);
bool EEPROM_ENABLEWRITEPROTECT(int memory_class);
// Why a string rewrite leaves the area as it was.
enum class area_refusal {
  none,
  string_too_long,  // a string descriptor holds a text longer than a string record
  not_whole,        // the walk stopped before the area's size (a length escape, a descriptor the
                    // area does not hold) or a descriptor met could not be added again
  code_block,       // a code information descriptor (type 15) whose block lies behind the
                    // descriptors, where the area does not say how long it is
};
// Rebuilds the area without string `type`; `refused` says when the rebuilt area must not be
// written.
bool RemoveDescType(std::uint8_t* area, std::uint32_t length, std::uint8_t type, area_refusal& refused);
bool SetDescStringToFW(std::uint8_t* area, std::uint32_t length, const std::string& text, std::uint8_t type,
                       std::uint32_t& start_address);

}  // namespace rvc
