// The codec's USB strings in its vendor configuration area (see eeprom_strings.h).
#include "fwupdaters/headset_cable/codec/eeprom_strings.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fwupdaters/headset_cable/codec/codec_control.h"
#include "fwupdaters/headset_cable/codec/extension_unit.h"
#include "fwupdaters/headset_cable/codec/usb_access.h"
#include "fwupdaters/headset_cable/codec/vendor_config.h"

namespace rvc {

namespace {

// Reads and replaces the USB strings that the codec keeps as descriptors in the flash sector at
// 0xF000. A replacement reads the whole sector, rebuilds it in memory without the old string, adds
// the new one, puts back the bytes behind the area, and then has EEPROMWrite4 release protection,
// erase, program, compare, protect and reset. The rebuild passes through process-wide reader,
// writer and string records, so RemoveDescType must run right before SetDescStringToFW. Refusals
// found during the rebuild come before the flash is changed.
constexpr std::uint32_t area_address = 0xF000;
constexpr std::uint32_t area_size = 4096;
// Looking up strings needs just the first 4064 bytes, up to 0xFFDF. A rewrite reads all 4096,
// because the erase takes the bytes behind them too.
constexpr std::uint32_t read_size = 4064;

// The pin registers as they stood before protection was released. The second pair is read for
// chips 0xF000, 0xE000 and 0xD000 alone.
struct saved_pins {
  std::uint8_t dir = 0, status = 0, dir2 = 0, status2 = 0;
};
// Filled by EEPROM_DISABLEWRITEPROTECT and used by EEPROM_ENABLEWRITEPROTECT, so the two must be
// called in that order for memory class 8.
saved_pins g_old;

bool mem_write(std::uint16_t address, std::uint8_t value) { return CExtUnitBase_WriteMem(address, &value, 1) == 0; }
bool mem_read(std::uint16_t address, std::uint8_t& value) { return CExtUnitBase_ReadMem(address, &value, 1) == 0; }

// Bytes 0x10 0x80 give 0x8010; the low nibbles are dropped. On a failed read chip keeps the
// caller's value, which is 0 in the callers here.
bool chip_over_unit(std::uint32_t& chip) {
  std::uint8_t b[2] = {};
  if (CExtUnitBase_ReadMem(0xFE21, b, 2) != 0) return false;
  chip = (b[0] & 0xF0u) | ((b[1] & 0xF0u) << 8);
  return true;
}

bool SPI_SF_DisableWriteProtect(saved_pins& old) {
  std::uint32_t chip = 0;
  if (!chip_over_unit(chip)) return false;
  const bool second = chip == 0xF000 || chip == 0xE000 || chip == 0xD000;
  const bool alc4040 = chip == 0xB010 || chip == 0xF010 || chip == 0xC010;
  rtTrace("%s, b_GPIO10PULL=%d, b_ALC4040=%d \n", "SPI_SF_DisableWriteProtect", second, alc4040);
  // Three chip ids have their pin registers at 0xFEC0 and 0xFEC6; the others use 0xFEA0 and
  // 0xFEA6.
  const std::uint16_t dir_reg = alc4040 ? 0xFEC0 : 0xFEA0, level_reg = alc4040 ? 0xFEC6 : 0xFEA6;
  // Both values are saved before the first write, so old holds the pins as found and not as
  // changed below.
  if (!mem_read(dir_reg, old.dir) || !mem_read(level_reg, old.status)) return false;
  if (second && (!mem_read(0xFEA1, old.dir2) || !mem_read(0xFEA7, old.status2))) return false;
  if (!mem_write(dir_reg, old.dir | 0x01) || !mem_write(level_reg, old.status | 0x01)) return false;
  if (second && (!mem_write(0xFEA1, old.dir2 | 0x04) || !mem_write(0xFEA7, old.status2 | 0x04))) return false;
  if (CExtUnitBase_SPI_SF_WriteSr(0x00) != 0) return false;
  std::uint8_t sr = 0;
  int waits = 0;
  while (true) {
    if (CExtUnitBase_SPI_SF_ReadSr(sr) != 0) return false;
    if (!(sr & 0x01)) return true;
    // Tested after the read, so the twentieth wait is still followed by a last look at the busy
    // bit: 21 reads in all.
    if (waits == 20) break;
    rtTrace("Waiting for SPI_SF_WriteSr\n");
    sleep_ms(1000);
    ++waits;
  }
  rtTrace("Waiting for failed\n");
  return false;
}

bool SPI_SF_EnableWriteProtect(const saved_pins& old) {
  std::uint32_t chip = 0;
  if (!chip_over_unit(chip)) return false;
  const bool second = chip == 0xF000 || chip == 0xE000 || chip == 0xD000;
  const bool alc4040 = chip == 0xB010 || chip == 0xF010 || chip == 0xC010;
  const std::uint16_t dir_reg = alc4040 ? 0xFEC0 : 0xFEA0, level_reg = alc4040 ? 0xFEC6 : 0xFEA6;
  // The saved values are not put back as they were: bit 0 of the level register is cleared and bit
  // 0 of the direction register set, with the other bits taken from old. A saved level of 0x03 is
  // written as 0x02.
  if (!mem_write(level_reg, old.status & 0xFE) || !mem_write(dir_reg, old.dir | 0x01)) return false;
  if (second && (!mem_write(0xFEA1, old.dir2 | 0x04) || !mem_write(0xFEA7, old.status2 & 0xFB))) return false;
  if (CExtUnitBase_SPI_SF_WriteSr(0x8C) != 0) {
    rtTrace("Waiting for failed\n");
    return false;
  }
  return true;
}

// On chip 0x8010 class 6 becomes 11, which both protection methods answer with the memory type
// error.
int class_of(int memory_class, std::uint32_t chip) { return chip == 0x8010 && memory_class == 6 ? 11 : memory_class; }

// Whether anything was written behind the area's descriptors, up to `length`. The sector is
// erased before every write, so bytes there are data (the code block a type-15 descriptor
// attached, whose length is nowhere in the area, or the device's own) that a rewrite of the
// descriptors alone would erase.
bool written_behind(const std::uint8_t* area, std::uint32_t length, std::uint16_t config_size) {
  // A config size at or past length leaves an empty range, which counts as nothing written. With
  // size 0x60 and length 4096, bytes 0x60 to 0xFFF are looked at.
  const std::uint32_t from = std::min<std::uint32_t>(config_size, length);
  return std::any_of(area + from, area + length, [](std::uint8_t b) { return b != 0xFF; });
}

}  // namespace

// Looks up class and size by type number. An unknown type returns false and leaves both outputs as
// they were.
bool GetEepromInfo(int type, int& memory_class, std::uint32_t& size) {
  struct row {
    int type, cls;
    std::uint32_t size;
  };
  // RsAudio_EEPROMWriteString uses type 2, which is class 8, the class whose write protection is
  // switched through the pins and the status register.
  static const row rows[] = {{1, 7, 8192},    {2, 8, 65536},   {3, 8, 65536},   {4, 8, 65536},   {5, 8, 65536},
                             {6, 1, 128},     {7, 2, 256},     {8, 3, 512},     {9, 4, 2048},    {10, 6, 8192},
                             {13, 6, 8192},   {14, 6, 8192},   {16, 6, 8192},   {20, 6, 8192},   {11, 6, 16384},
                             {15, 6, 16384},  {17, 6, 16384},  {12, 5, 512},    {18, 6, 4096},   {19, 6, 4096},
                             {21, 5, 2048},   {22, 9, 16384},  {23, 8, 131072}, {24, 10, 16384}, {25, 11, 8192},
                             {26, 12, 8192}};
  for (const auto& r : rows) {
    if (r.type != type) continue;
    memory_class = r.cls;
    size = r.size;
    return true;
  }
  return false;
}

bool EEPROM_DISABLEWRITEPROTECT(int memory_class) {
  std::uint32_t chip = 0;
  // The result is not looked at: after a failed read chip stays 0, and class_of then returns the
  // class unchanged.
  chip_over_unit(chip);
  rtTrace("%s, hwVer=0x%x \n", "EEPROM_DISABLEWRITEPROTECT", chip);
  const int c = class_of(memory_class, chip);
  // These classes need no release, so the write may go on. Classes 5 to 7 are refused, and
  // EEPROMWrite4 then stops before its erase.
  if ((c >= 1 && c <= 4) || c == 10) return true;
  if (c >= 5 && c <= 7) return false;
  if (c == 8) return SPI_SF_DisableWriteProtect(g_old);
  std::printf("Error memory type!");
  return false;
}

bool EEPROM_ENABLEWRITEPROTECT(int memory_class) {
  std::uint32_t chip = 0;
  chip_over_unit(chip);
  const int c = class_of(memory_class, chip);
  if (c == 8) {
    SPI_SF_EnableWriteProtect(g_old);
    return true;
  }
  if ((c >= 1 && c <= 7) || c == 10) return true;
  std::printf("Error memory type!");
  return false;
}

// Returns 1 for success, unlike the methods where 0 is success; a failure gives the request's
// status, -40 for a time-out or -10 for an error bit. Callers therefore compare with 1.
int EEPROM_EraseSectorForU2(std::uint32_t address) {
  auto failed = [](int result) {
    std::printf("%s , erasing failed  \n", "EEPROM_EraseSectorForU2");
    std::uint8_t v = 0;
    mem_read(0xFCE0, v);
    return result;
  };
  std::uint8_t id[8] = {};
  if (const std::uint32_t status = CExtUnitBase_SPI_SF_ReadID(id)) return failed(static_cast<int>(status));
  // Flash parts with these id bytes are erased with opcode 0xD7, the rest with 0x20. The first id
  // byte plays no part.
  const bool d7 = (id[1] == 0x9D && id[2] == 0x7B) || (id[1] == 0x9D && id[2] == 0x05) || (id[1] == 0x7F && id[2] == 0x9D);
  const std::uint8_t opcode = d7 ? 0xD7 : 0x20;
  // The order counts: opcode and address are loaded first, and the last write goes to 0xFCE0, the
  // register polled below for the end of the erase. The address goes low byte first, so 0xF000 is
  // sent as 0x00, 0xF0, 0x00.
  const std::pair<std::uint16_t, std::uint8_t> writes[] = {
      {0xFE96, 0x7B}, {0xFEB8, 0x82}, {0xFE9D, 0x1F}, {0xFCE2, 0x06}, {0xFCE1, 0x00}, {0xFCE8, opcode},
      {0xFCE9, static_cast<std::uint8_t>(address)}, {0xFCEA, static_cast<std::uint8_t>(address >> 8)},
      {0xFCEB, static_cast<std::uint8_t>(address >> 16)}, {0xFCE7, 0x01}, {0xFCEE, 0x05}, {0xFCED, 0x06},
      {0xFCFC, 0x00}, {0xFCFB, 0xFF}, {0xFCE0, 0x82}};
  for (const auto& [reg, value] : writes) {
    if (CExtUnitBase_WriteMem(reg, &value, 1) != 0) {
      if (reg == 0xFE96) rtTrace("%s: write byWData[0] = 0x7b; failed \n", "EEPROM_EraseSectorForU2");
      return failed(static_cast<int>(kIOReturnError));
    }
  }
  std::uint8_t done = 0;
  for (int sleeps = 0;; ++sleeps) {
    if (const std::uint32_t status = CExtUnitBase_ReadMem(0xFCE0, &done, 1)) return failed(static_cast<int>(status));
    if (done & 0x40) break;
    // Up to 40 waits of one scaled second, with a read after the last one.
    if (sleeps == 40) return failed(-40);
    sleep_ms(1000);
  }
  // Read once more after the done bit 0x40 appeared, so the error bit 0x08 is taken from a fresh
  // value.
  if (const std::uint32_t status = CExtUnitBase_ReadMem(0xFCE0, &done, 1)) return failed(static_cast<int>(status));
  if (done & 0x08) return failed(-10);
  return 1;
}

// Erases one sector, so address and length must stay inside it, and the caller must supply the
// sector's full content, since what it leaves out is lost. Returns 1 on success.
int EEPROMWrite4(int memory_type, std::uint32_t length, std::uint32_t address, std::uint8_t* bytes) {
  int memory_class = 0;
  std::uint32_t size = 0;
  // An unknown type, missing bytes or a length of 0 is turned away before the flash is touched.
  if (!GetEepromInfo(memory_type, memory_class, size)) return -1;
  if (!bytes || length == 0) return -43;
  if (!EEPROM_DISABLEWRITEPROTECT(memory_class)) {
    rtTrace("Disable Write Protect Failed\n");
    return -7;
  }
  std::printf("Step: Disable Write Protection.... \n");
  if (EEPROM_EraseSectorForU2(address) != 1) {
    rtTrace("Erase Sector Failed\n");
    return -6;
  }
  std::printf("Step: Erase Sector.... \n");
  // From here on a failure is stored and not returned at once, so that protection is restored and
  // the codec reset after a bad write as well.
  int result = 1;
  if (const std::uint32_t status = CExtUnitBase_SPI_SF_Write(address, bytes, length)) {
    std::printf("\nUpdate Flash Fail \n");
    result = static_cast<int>(status);
  } else {
    std::printf("Step: WriteFlash.... \n");
    std::vector<std::uint8_t> back(length, 0);
    if (const std::uint32_t read = CExtUnitBase_SPI_SF_Read(address, back.data(), length)) {
      std::printf("\nRead Updated Flash Fail \n");
      result = static_cast<int>(read);
    } else {
      std::printf("Step: ReadFlash.... \n");
      if (std::memcmp(back.data(), bytes, length) != 0) {
        std::printf("\nCompare Write and Read Flash Fail \n");
        // Byte 3 is the low byte of the area's own size, so this first dump covers about the
        // descriptors. It is capped at length, and skipped when there is no byte 3.
        const std::uint32_t n = length > 3 ? std::min<std::uint32_t>(bytes[3], length) : 0;
        for (std::uint32_t i = 0; i < n; ++i)
          std::printf("%s, pData[%d]=0x%x, lpBckData[%d]=0x%x \n", "EEPROMWrite4", i, bytes[i], i, back[i]);
        // The second dump goes over the full length but prints just the bytes that differ.
        for (std::uint32_t i = 0; i < length; ++i)
          if (bytes[i] != back[i])
            std::printf("%s, pData[%d]=0x%x, lpBckData[%d]=0x%x \n", "EEPROMWrite4", i, bytes[i], i, back[i]);
        result = -9;
      } else {
        std::printf("Step: Verify done.... \n");
      }
    }
  }
  const bool restored = EEPROM_ENABLEWRITEPROTECT(memory_class);
  if (!restored) rtTrace("Enable Write Protect Failed\n");
  std::printf("Step: Enable Write Protection.... \n");
  // A protection failure is returned only if the write itself went well; otherwise the earlier
  // error is the one the caller sees.
  if (result == 1 && !restored) result = -7;
  // Resets with mode 0x22 and waits until the device opens again, so it may be open on return and
  // the caller has to close it. A failed reset is printed but does not change the result.
  if (!RtsFun_ResetAndWait(0x22)) std::printf("Fail to Reset to Flash Code\n");
  return result;
}

// Walks the area with the reader and feeds the descriptors to keep to the writer, then lays them
// out over area. True means the rebuild succeeded. On false, refused gives the reason where there
// is a specific one and stays none otherwise, for instance for an unsupported chip.
bool RemoveDescType(std::uint8_t* area, std::uint32_t length, std::uint8_t type, area_refusal& refused) {
  refused = area_refusal::none;
  CReadVendorConfig_SetConfigData(area, length);
  const DescGlobal* global = CReadVendorConfig_GetGlobalDescriptor();
  if (!global || global->byExistFlag != 0xA5) {
    std::vector<std::uint8_t> none(length);
    return CWriteVendorConfig_GetConfigData(none.data(), 0);
  }
  const std::uint8_t chip = global->bfChipInfo;
  if (!(chip <= 9 || chip == 11 || chip == 21)) {
    rtTrace("Chip not support such FW\r\n");
    return false;
  }
  // A copy, so that the count and the size used during and after the walk do not depend on the
  // reader's record.
  const DescGlobal read = *global;
  CWriteVendorConfig_SetGlobalInfo(read, read.has_hw_ap_version);
  int remaining = read.byNumDescriptor;
  bool code_info = false;
  rtTrace("%s, nDescRemain=%d, DescType=%d  \n", "RemoveDescType", remaining, type);
  while (const Descriptor* d = CReadVendorConfig_GetNextDescriptor()) {
    rtTrace("Find descriptor 0x%02X\n", d->byType);
    // Counted before the type is looked at, so dropped descriptors count as met. A header that
    // claims 4 with 3 found leaves 1, and the area is refused below.
    --remaining;
    code_info |= d->byType == code_info_type;
    // Type 0x1F is dropped along with the requested type. Given types 1, 2, 3 and 0x1F and a
    // request for 3, the writer receives 1 and 2.
    if (d->byType == 0x1F || d->byType == type) continue;
    bool added;
    if (d->byType >= 1 && d->byType <= 3) {
      // The string's text goes into the string record: a text it cannot hold is a corrupt area.
      if (!CDescString_ReadDescriptor(d->payload.data(), d->payload.size())) {
        refused = area_refusal::string_too_long;
        rtTrace("Config file corrupted\r\n");
        return false;
      }
      CDescString_Init(d->byType);
      // The text is copied out of the shared string record before CDescString_SetString uses that
      // record again. strnlen bounds it, since a text that fills the array may have no end mark.
      const std::string text(g_DescString.text, strnlen(g_DescString.text, sizeof g_DescString.text));
      added = CDescString_SetString(text.c_str(), text.size()) && CWriteVendorConfig_AddDescriptor();
    } else {
      added = CWriteVendorConfig_AddDescriptor(d);
    }
    if (!added) {
      rtTrace("Add Descriptor %d failed /r/n", d->byType);
      refused = area_refusal::not_whole;
      return false;
    }
  }
  // The writer holds only what the walk met: an area walked short of its size would be written
  // cut (the string added behind what is left of it).
  if (remaining > 0 || !CReadVendorConfig_WalkedWhole()) {
    rtTrace("Config file corrupted\r\n");
    refused = area_refusal::not_whole;
    return false;
  }
  // The reader hands a code descriptor over as its bytes: its block behind the descriptors
  // would not follow it into the rebuilt area.
  if (code_info && written_behind(area, length, read.wConfigSize)) {
    rtTrace("Code block behind the descriptors\r\n");
    refused = area_refusal::code_block;
    return false;
  }
  if (chip == 6 || chip == 21) {
    // The old content is wiped first, so that a shorter rebuild leaves no old descriptors behind
    // it. The caller must hold its own copy if it still needs the original bytes.
    std::memset(area, 0xFF, length);
    return CWriteVendorConfig_GetConfigData(area, length);
  }
  return false;
}

// Adds the new string behind the descriptors the writer still holds from RemoveDescType, so
// nothing else may use the writer between the two calls. area must be the rebuilt one, because its
// header is read again here.
bool SetDescStringToFW(std::uint8_t* area, std::uint32_t length, const std::string& text, std::uint8_t type,
                       std::uint32_t& start_address) {
  if (length == 0) {
    rtTrace("Cannot load FW file\r\n");
    return false;
  }
  CReadVendorConfig_SetConfigData(area, length);
  const DescGlobal* global = CReadVendorConfig_GetGlobalDescriptor();
  if (!global || global->byExistFlag != 0xA5) {
    DescGlobal fresh;
    fresh.byMemType = 0x30;
    fresh.bfInfoType = 1;
    fresh.bfChipInfo = 1;
    CWriteVendorConfig_SetGlobalInfo(fresh, false);
  }
  CDescString_Init(type);
  if (!CDescString_SetString(text.c_str(), text.size())) {
    rtTrace("set serial number string failed\r\n");
    return false;
  }
  rtTrace("|----- SN length: %d\n |-----string length: %d\n", static_cast<int>(text.size() + 2), static_cast<int>(text.size()));
  // Taken before the descriptor is added, while the writer's next position is still the place
  // where the new string will go.
  start_address = static_cast<std::uint32_t>(CVendorConfig_GetpNextDescriptor() + 4);
  rtTrace("*dwStartAddr = %x \n", start_address);
  if (!CWriteVendorConfig_AddDescriptor()) return false;
  // The result is laid out for chip 21 with an existing area. In other cases the method returns
  // false and area stays as it was passed.
  const bool chip21 = global && global->byExistFlag == 0xA5 && global->bfChipInfo == 21;
  // Built in a separate buffer, so a failed layout does not leave area half overwritten.
  std::vector<std::uint8_t> copy(length, 0xFF);
  if (chip21 && CWriteVendorConfig_GetConfigData(copy.data(), copy.size())) {
    std::memset(area, 0xFF, length);
    std::memcpy(area, copy.data(), length);
    rtTrace("|----- DownLoad length: %d\n", CWriteVendorConfig_GetTotalSize());
    return true;
  }
  rtTrace("GetConfigData failed\r\n");
  return false;
}

// Works in memory and sends nothing. Only a result of 1 means that sector may be written; after
// another result it may already lack the old string and has to be thrown away.
int rewrite_string_sector(std::vector<std::uint8_t>& sector, int type, const std::string& text) {
  if (type < 1 || type > 3) return 0;
  if (sector.size() != area_size) return vendor_config_not_whole;
  // The rebuild overwrites sector, and this copy is the source for the bytes put back at the end.
  const std::vector<std::uint8_t> read = sector;
  area_refusal refused = area_refusal::none;
  const bool removed = RemoveDescType(sector.data(), area_size, static_cast<std::uint8_t>(type), refused);
  if (refused == area_refusal::string_too_long) {
    // A string the area cannot hold: the area is not what it claims, so nothing is written.
    std::printf("The vendor configuration area is corrupt: a string is longer than a string descriptor holds\n");
    return 0;
  }
  if (refused == area_refusal::not_whole) {
    std::printf("The vendor configuration area cannot be walked to its end: nothing is written\n");
    return vendor_config_not_whole;
  }
  if (refused == area_refusal::code_block) {
    std::printf("The vendor configuration area holds a code block behind its descriptors, which a rewrite "
                "cannot carry over: nothing is written\n");
    return vendor_config_not_whole;
  }
  std::uint32_t start = 0;
  if (!removed || !SetDescStringToFW(sector.data(), area_size, text, static_cast<std::uint8_t>(type), start)) {
    // The rebuilt area has lost the old string: written without the new one in its place, the
    // codec would report no string of that type at all.
    std::printf("The new string cannot be set into the vendor configuration area: nothing is written\n");
    return vendor_config_string_not_set;
  }
  // The rebuild fills the whole sector behind the descriptors with 0xFF, but the sector goes on
  // behind the area: the per-device block at 0xFFB0, the image checksum at 0xFFFE, whatever the
  // device keeps there. Those bytes go back as they were read; an area grown over any of them
  // that was written is refused.
  const std::uint32_t old_size = std::min<std::uint32_t>(static_cast<std::uint32_t>(read[3] | (read[4] << 8)), area_size);
  // The size is that of the rebuilt area with the new string in it, capped at the sector like the
  // old one.
  const std::uint32_t new_size = std::min<std::uint32_t>(CWriteVendorConfig_GetTotalSize(), area_size);
  // Old size 0x80 and new size 0x90: bytes 0x80 to 0x8F must have been blank, and copying starts
  // at 0x90. With the sizes swapped it also starts at 0x90, so 0x80 to 0x8F stay 0xFF and no end
  // of the old descriptors comes back.
  const std::uint32_t kept = std::max(old_size, new_size);
  if (written_behind(read.data(), kept, static_cast<std::uint16_t>(old_size))) {
    std::printf("The new string would overwrite bytes behind the vendor configuration area: nothing is written\n");
    return vendor_config_not_whole;
  }
  std::copy(read.begin() + kept, read.end(), sector.begin() + kept);
  return 1;
}

// Needs an open device and closes it on each way out. Returns 1 on success, 0 for a bad type or a
// corrupt string, otherwise the failing step's code.
int RsAudio_EEPROMWriteString(int type, const std::string& text) {
  if (type < 1 || type > 3) {
    std::printf("Does NOT support this String ID \n");
    RH_Close();
    return 0;
  }
  CReadVendorConfig_ResetMarks();
  std::vector<std::uint8_t> sector(area_size, 0);
  if (const std::uint32_t status = CExtUnitBase_SPI_SF_Read(area_address, sector.data(), area_size)) {
    // The area is rewritten from what was read: without it, the flash is left as it is.
    std::printf("The vendor configuration area could not be read (0x%X): nothing is written\n", status);
    RH_Close();
    return static_cast<int>(status);
  }
  rtTrace("%s, lpBckData[%d]=0x%x \n", "RsAudio_EEPROMWriteString", 0, sector[0]);
  const int rebuilt = rewrite_string_sector(sector, type, text);
  // The flash still holds its old content here, so stopping leaves the codec's strings as they
  // were.
  if (rebuilt != 1) {
    RH_Close();
    return rebuilt;
  }
  const int result = EEPROMWrite4(2, area_size, area_address, sector.data());
  RH_Close();
  return result;
}

// Returns the read's status, not whether a string was found: out keeps the caller's value when no
// descriptor matches, so it should be empty on entry.
std::uint32_t RsAudio_EEPROMReadString(int type, std::string& out) {
  if (type < 1 || type > 3) {
    std::printf("Does NOT support this String ID \n");
    RH_Close();
    return 0;
  }
  std::vector<std::uint8_t> area(read_size, 0);
  const std::uint32_t status = CExtUnitBase_SPI_SF_Read(area_address, area.data(), read_size);
  static const char* labels[] = {"", "iManufacturer   : \n", "iProduct   : \n", "iSerialNumber   : \n"};
  for_each_area_string(area.data(), read_size, type, [&](const std::string& text) {
    std::printf("%s", labels[type]);
    std::printf("%s \n", text.c_str());
    // If the area holds several strings of this type, the last one is kept.
    out = text;
  });
  RH_Close();
  return status;
}

// Calls found once per readable string of the type, in area order. The walk uses the shared reader
// and string record, so found must not start another walk.
void for_each_area_string(const std::uint8_t* area, std::uint32_t size, int type,
                          const std::function<void(const std::string&)>& found) {
  CReadVendorConfig_ResetMarks();
  CReadVendorConfig_SetConfigData(area, size);
  const DescGlobal* global = CReadVendorConfig_GetGlobalDescriptor();
  if (!global) return;
  rtTrace("pDescGlobal->byMemType=0x%x \n", global->byMemType);
  for (int n = 0; n < global->byNumDescriptor; ++n) {
    const Descriptor* d = CReadVendorConfig_GetNextDescriptor();
    // The header's count is an upper bound: a reader that has no more descriptors ends the walk
    // early.
    if (!d) break;
    rtTrace("pDesc->byType=%d \n", d->byType);
    // A string that cannot be read is passed over and the walk goes on, whereas RemoveDescType
    // refuses the area for it, since a rewrite would lose that string.
    if (d->byType != type || !CDescString_ReadDescriptor(d->payload.data(), d->payload.size())) continue;
    found(std::string(g_DescString.text, strnlen(g_DescString.text, sizeof g_DescString.text)));
  }
}

}  // namespace rvc
