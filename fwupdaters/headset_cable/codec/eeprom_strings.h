// The USB strings (manufacturer 1, product 2, serial number 3) that the codec reports live in
// its vendor configuration area at flash 0xF000: reading one, or rewriting the area with a new
// one through the Extension Unit's flash access.
#pragma once

#include <cstdint>
#include <string>

namespace rvc {

// Memory class and size of an EEPROM memory type; false for a type that is not supported.
bool GetEepromInfo(int type, int& memory_class, std::uint32_t& size);
// Rewrites the area with `text` as string `type`: 1 on success, a negative code or the failed
// request's status otherwise, 0 when the area is corrupt (nothing is written then). Closes the
// device at the end.
int RsAudio_EEPROMWriteString(int type, const std::string& text);
// The string of that type (the last one met) in `out`: the flash read's status. Closes the
// device at the end.
std::uint32_t RsAudio_EEPROMReadString(int type, std::string& out);
int EEPROMWrite4(int memory_type, std::uint32_t length, std::uint32_t address, std::uint8_t* bytes);
int EEPROM_EraseSectorForU2(std::uint32_t address);
bool EEPROM_DISABLEWRITEPROTECT(int memory_class);
bool EEPROM_ENABLEWRITEPROTECT(int memory_class);
// Rebuilds the area without string `type`; `corrupt` is set when a string descriptor holds a
// text longer than a string record.
bool RemoveDescType(std::uint8_t* area, std::uint32_t length, std::uint8_t type, bool& corrupt);
bool SetDescStringToFW(std::uint8_t* area, std::uint32_t length, const std::string& text, std::uint8_t type,
                       std::uint32_t& start_address);

}  // namespace rvc
