// The vendor configuration area's reader and writer (see vendor_config.h).
#include "fwupdaters/headset_cable/codec/vendor_config.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "fwupdaters/headset_cable/codec/usb_access.h"

namespace rvc {

Descriptor g_Descriptor;
DescString g_DescString;
std::uint8_t g_DescEEPInfo = 0;
DescCode g_DescCodeinfo;
DescCode g_DescSmallCachecode;

namespace {

constexpr std::size_t string_text_max = 48;
constexpr std::size_t record_text_max = sizeof(DescString::text) - 1;
// What wConfigSize, and the total size with the attached code, can count.
constexpr std::size_t area_total_max = 0xFFFF;
constexpr std::uint8_t small_cache_type = 39;
constexpr std::size_t small_cache_head = 8;  // the code block starts 8 bytes into the descriptor

struct reader_state {
  std::vector<std::uint8_t> data;
  std::size_t next = 0;
  DescGlobal global;
  bool met_version = false;
  std::uint16_t hardware_id = 0, ap_version = 0;
  bool met_eeprom = false;
};

struct writer_state {
  std::vector<std::uint8_t> data = std::vector<std::uint8_t>(vendor_config_max + 0x200, 0xFF);
  std::size_t next = 6;
  DescGlobal global;
  std::vector<std::uint8_t> code;  // the code block attached behind the area
  std::uint8_t string_type = 0;
};

reader_state R;
writer_state W;

std::uint16_t le16(const std::uint8_t* b) { return static_cast<std::uint16_t>(b[0] | (b[1] << 8)); }

// The header FF, C0 | type of a descriptor of 1023 bytes or more. Its true length lies in the
// writer's record, not in the area, so a reader cannot step past it: the walk ends there.
bool escaped_header(const std::uint8_t* b) { return b[0] == 0xFF && (b[1] & 0xC0) == 0xC0; }

void parse_global(const std::uint8_t* b, DescGlobal& g) {
  g.byMemType = b[0];
  g.byExistFlag = b[1];
  g.bfInfoType = b[2] & 0x07;
  g.bfChipInfo = static_cast<std::uint8_t>(b[2] >> 3);
  g.wConfigSize = le16(b + 3);
  g.byNumDescriptor = b[5];
}

// Appends one descriptor at the writer's end; false when it does not fit the buffer or the
// sizes the global descriptor counts (`attached`: the code block that will follow the area).
bool append(const std::uint8_t* bytes, std::size_t n, std::size_t attached) {
  if (W.next + n > vendor_config_max || W.global.wConfigSize + n + attached > area_total_max) return false;
  std::memcpy(&W.data[W.next], bytes, n);
  W.next += n;
  W.global.wConfigSize = static_cast<std::uint16_t>(W.global.wConfigSize + n);
  W.global.byNumDescriptor = static_cast<std::uint8_t>(W.global.byNumDescriptor + 1);
  rtTrace("DescGlobal->byNumDescriptor = %d \n", W.global.byNumDescriptor);
  rtTrace("DescGlobal->wConfigSize = %d \n", W.global.wConfigSize);
  return true;
}

}  // namespace

void reset_vendor_config_for_testing() {
  R = reader_state();
  W = writer_state();
  g_Descriptor = Descriptor();
  g_DescString = DescString();
  g_DescEEPInfo = 0;
  g_DescCodeinfo = DescCode();
  g_DescSmallCachecode = DescCode();
}

void CReadVendorConfig_ResetMarks() {
  R.met_version = false;
  R.met_eeprom = false;
}

void CReadVendorConfig_SetConfigData(const std::uint8_t* data, std::uint32_t size) {
  R.data.assign(data, data + std::min<std::uint32_t>(size, vendor_config_max));
  R.next = 6;
  rtTrace("%s, g_VendorConfig_R.m_pConfigData=0x%x \n", "CReadVendorConfig_SetConfigData", 0u);
  rtTrace("%s, g_VendorConfig_R.m_pNextDescriptor=0x%x \n", "CReadVendorConfig_SetConfigData", 6u);
  CReadVendorConfig_GetGlobalDescriptor();
  rtTrace("%s, SetConfigData m_wDataSize=%d\n", "CReadVendorConfig_SetConfigData", static_cast<int>(R.data.size()));
}

const DescGlobal* CReadVendorConfig_GetGlobalDescriptor() {
  if (R.data.size() < 6) return nullptr;
  parse_global(R.data.data(), R.global);
  std::printf("%s, DescGlobal->byNumDescriptor=%d \n", "CReadVendorConfig_GetGlobalDescriptor", R.global.byNumDescriptor);
  auto consume = [&](bool& met, std::uint8_t length, std::uint8_t type) {
    if (met) {
      if (R.global.byNumDescriptor) --R.global.byNumDescriptor;
      return false;
    }
    if (R.next + length > R.data.size() || R.data[R.next] != length || R.data[R.next + 1] != type) return false;
    std::printf("%s, g_VendorConfig_R.m_pNextDescriptor=0x%x \n", "CReadVendorConfig_GetGlobalDescriptor",
                static_cast<unsigned>(R.next));
    if (R.global.byNumDescriptor) --R.global.byNumDescriptor;
    met = true;
    return true;
  };
  if (consume(R.met_version, 6, 47)) {
    R.hardware_id = le16(&R.data[R.next + 2]);
    R.ap_version = le16(&R.data[R.next + 4]);
    R.next += 6;
  }
  if (consume(R.met_eeprom, 3, 8)) {
    g_DescEEPInfo = R.data[R.next + 2];
    R.next += 3;
  }
  R.global.has_hw_ap_version = R.met_version;
  R.global.hardware_id = R.hardware_id;
  R.global.ap_version = R.ap_version;
  R.global.has_eeprom_info = R.met_eeprom;
  R.global.eeprom_info = g_DescEEPInfo;
  std::printf("%s, end... \n", "CReadVendorConfig_GetGlobalDescriptor");
  return &R.global;
}

const Descriptor* CReadVendorConfig_GetNextDescriptor() {
  if (R.data.empty() || R.next >= R.data.size()) return nullptr;
  std::printf("%s, g_VendorConfig_R.m_pNextDescriptor=0x%x \n", "CReadVendorConfig_GetNextDescriptor", static_cast<unsigned>(R.next));
  std::printf("%s, g_VendorConfig_R.m_pConfigData=0x%x \n", "CReadVendorConfig_GetNextDescriptor", 0u);
  std::printf("%s, DescGlobal->wConfigSize=%d \n", "CReadVendorConfig_GetNextDescriptor", R.global.wConfigSize);
  if (R.next >= R.global.wConfigSize || R.next + 2 > R.data.size()) return nullptr;
  if (escaped_header(&R.data[R.next])) {
    rtTrace("%s, length escape at 0x%x: the walk ends \n", "CReadVendorConfig_GetNextDescriptor", static_cast<unsigned>(R.next));
    return nullptr;
  }
  const std::uint8_t length = R.data[R.next];
  if (length < 2 || R.next + length > R.data.size()) return nullptr;
  g_Descriptor = Descriptor();
  g_Descriptor.wLength = length;
  g_Descriptor.true_length = length;
  g_Descriptor.byType = R.data[R.next + 1];
  if (length > 2) g_Descriptor.bySubType = R.data[R.next + 2];
  g_Descriptor.raw.assign(R.data.begin() + static_cast<long>(R.next), R.data.begin() + static_cast<long>(R.next + length));
  if (g_Descriptor.byType >= 1 && g_Descriptor.byType <= 3) {
    std::printf("%s, *(g_VendorConfig_R.m_pNextDescriptor)=0x%x \n", "CReadVendorConfig_GetNextDescriptor", length);
    g_Descriptor.payload.assign(g_Descriptor.raw.begin() + 2, g_Descriptor.raw.end());
  }
  rtTrace("%s, pDesc->wLength=%d \n", "CReadVendorConfig_GetNextDescriptor", g_Descriptor.wLength);
  R.next += length;
  return &g_Descriptor;
}

bool CReadVendorConfig_SkipNextDescriptor() {
  if (R.next + 2 > R.data.size() || escaped_header(&R.data[R.next])) return false;
  const std::uint8_t length = R.data[R.next];
  if (length < 2 || R.next + length > R.data.size()) return false;
  R.next += length;
  return true;
}

bool CReadVendorConfig_WalkedWhole() { return R.data.size() >= 6 && R.next == R.global.wConfigSize && R.next <= R.data.size(); }

bool CDescString_ReadDescriptor(const std::uint8_t* at, std::size_t available) {
  if (available < 2) return false;
  const std::uint8_t b_length = at[0];
  const std::size_t text = b_length >= 2 ? b_length - 2u : 0u;
  if (text > record_text_max || 2 + text > available) return false;
  g_DescString = DescString();
  g_DescString.bLength = b_length;
  g_DescString.type = at[1];
  std::memcpy(g_DescString.text, at + 2, text);
  return true;
}

std::uint16_t hardware_id_of_chip(std::uint8_t chip) {
  switch (chip) {
    case 0: case 5: return 0x5800;
    case 1: return 0x5801;
    case 2: case 6: return 0x5822;
    case 3: return 0x5803;
    case 4: case 8: return 0x5821;
    case 7: return 0x5805;
    case 9: return 0x5828;
    case 10: return 0x5825;
    case 11: return 0x5829;
    case 12: return 0x5840;
    case 13: return 0x5832;
    case 14: return 0x5826;
    case 15: return 0x5880;
    case 16: return 0x5841;
    case 17: return 0x4020;
    case 18: return 0x5842;
    case 19: return 0x5806;
    case 20: return 0x5843;
    case 21: return 0x4040;
    case 22: return 0x5847;
    case 23: return 0x5846;
    case 24: return 0x4042;
    case 25: return 0x5852;
    default: return 0x5800;
  }
}

void CWriteVendorConfig_SetGlobalInfo(const DescGlobal& global, bool with_version) {
  rtTrace("%s, byMemType=0x%x\n", "CWriteVendorConfig_SetGlobalInfo", global.byMemType);
  W = writer_state();
  W.global.byMemType = global.byMemType;
  W.global.bfInfoType = global.bfInfoType;
  W.global.bfChipInfo = global.bfChipInfo;
  W.global.byExistFlag = 0xA5;
  W.global.wConfigSize = 6;
  W.global.byNumDescriptor = 0;
  W.next = 6;
  if (with_version)
    CDescHWAPVersion_WriteDescriptor(hardware_id_of_chip(global.bfChipInfo), global.ap_version ? global.ap_version : 0x1060);
  if (global.has_eeprom_info) CDescEEPInfo_WriteDescriptor();
  rtTrace("%s, done \n", "CWriteVendorConfig_SetGlobalInfo");
}

void CDescHWAPVersion_WriteDescriptor(std::uint16_t hardware_id, std::uint16_t ap_version) {
  const std::uint8_t d[6] = {6, 47, static_cast<std::uint8_t>(hardware_id), static_cast<std::uint8_t>(hardware_id >> 8),
                             static_cast<std::uint8_t>(ap_version), static_cast<std::uint8_t>(ap_version >> 8)};
  append(d, sizeof d, W.code.size());
}

void CDescEEPInfo_WriteDescriptor() {
  const std::uint8_t d[3] = {3, 8, g_DescEEPInfo};
  append(d, sizeof d, W.code.size());
}

void CDescString_Init(std::uint8_t type) {
  W.string_type = type;
  g_DescString.type = 0x03;
}

bool CDescString_SetString(const char* text, std::size_t length) {
  if (length > string_text_max) return false;
  std::memset(g_DescString.text, 0, sizeof g_DescString.text);
  std::memcpy(g_DescString.text, text, length);
  g_DescString.bLength = static_cast<std::uint8_t>(length + 2);
  g_DescString.type = 0x03;
  return true;
}

bool CDescCodeInfo_SetCodeBinary(const std::uint8_t* code, std::size_t length) {
  if (length > code_block_max) return false;
  g_DescCodeinfo.code.assign(code, code + length);
  return true;
}

bool CDescSmallCachecode_SetCodeBinary(const std::uint8_t* code, std::size_t length) {
  if (length > small_cache_block_max) return false;
  g_DescSmallCachecode.code.assign(code, code + length);
  return true;
}

void CDescriptor_WriteLengthAndType(std::uint8_t* at, const Descriptor& d) {
  if (d.wLength >= long_descriptor_length) {
    at[0] = 0xFF;
    at[1] = static_cast<std::uint8_t>(0xC0 | (d.byType & 0x3F));
  } else {
    at[0] = static_cast<std::uint8_t>(d.wLength);
    at[1] = d.byType;
  }
}

bool CWriteVendorConfig_AddDescriptor(const Descriptor* d) {
  if (!d) {
    rtTrace("pDesc->byType = %d \n", W.string_type);
    rtTrace("pDesc->bySubType = 0x%x \n", 0);
    std::vector<std::uint8_t> bytes;
    bytes.push_back(static_cast<std::uint8_t>(g_DescString.bLength + 2));
    bytes.push_back(W.string_type);
    bytes.push_back(g_DescString.bLength);
    bytes.push_back(g_DescString.type);
    bytes.insert(bytes.end(), g_DescString.text, g_DescString.text + (g_DescString.bLength - 2));
    rtTrace("pDesc->wLength =%d \n", static_cast<int>(bytes.size()));
    return append(bytes.data(), bytes.size(), W.code.size());
  }
  rtTrace("pDesc->byType = %d \n", d->byType);
  rtTrace("pDesc->bySubType = 0x%x \n", d->bySubType);
  const bool small_cache = d->byType == small_cache_type && d->bySubType == 0;
  const bool attaches = d->byType == code_info_type && d->raw.empty();
  std::vector<std::uint8_t> bytes;
  if (!d->raw.empty()) {
    bytes = d->raw;  // as the reader met it
  } else {
    Descriptor head = *d;
    if (small_cache) {
      // 8 bytes (the subtype at byte 2, the block's offset at 4-5) and the block.
      const auto& block = g_DescSmallCachecode.code;
      head.wLength = static_cast<std::uint16_t>(small_cache_head + block.size());
      bytes.assign(head.wLength, 0x00);
      std::copy_n(d->payload.begin(), std::min<std::size_t>(d->payload.size(), small_cache_head - 2), bytes.begin() + 2);
      bytes[2] = d->bySubType;
      std::copy(block.begin(), block.end(), bytes.begin() + small_cache_head);
    } else {
      if (d->wLength < 2) return false;
      bytes.assign(d->wLength, 0x00);
      std::copy_n(d->payload.begin(), std::min<std::size_t>(d->payload.size(), d->wLength - 2u), bytes.begin() + 2);
    }
    CDescriptor_WriteLengthAndType(bytes.data(), head);
  }
  // A length byte says up to 255, the escape 1023 and more.
  if (bytes.size() < 2 || (bytes.size() > 0xFF && bytes.size() < long_descriptor_length)) return false;
  if (small_cache && bytes.size() >= 6) {
    // The block's place in the codec's flash follows the descriptor to where it now lies.
    const std::size_t offset = W.next + small_cache_head;
    bytes[4] = static_cast<std::uint8_t>(offset);
    bytes[5] = static_cast<std::uint8_t>(offset >> 8);
  }
  if (!append(bytes.data(), bytes.size(), attaches ? g_DescCodeinfo.code.size() : W.code.size())) return false;
  if (!small_cache) rtTrace("pDesc->wLength =%d \n", static_cast<int>(bytes.size()));
  if (attaches) W.code = g_DescCodeinfo.code;
  return true;
}

void CDescGlobal_WriteDescriptor(std::uint8_t* at) {
  at[0] = W.global.byMemType;
  at[1] = W.global.byExistFlag;
  at[2] = static_cast<std::uint8_t>((W.global.bfInfoType & 0x07) | (W.global.bfChipInfo << 3));
  at[3] = static_cast<std::uint8_t>(W.global.wConfigSize);
  at[4] = static_cast<std::uint8_t>(W.global.wConfigSize >> 8);
  at[5] = W.global.byNumDescriptor;
  rtTrace("byMemType=0x%x, byExistFlag=0x%x, bfInfoType=0x%x, bfChipInfo=0x%x, wConfigSize=%d, byNumDescriptor=%d\n",
          at[0], at[1], W.global.bfInfoType, W.global.bfChipInfo, W.global.wConfigSize, at[5]);
}

std::uint16_t CWriteVendorConfig_GetTotalSize() {
  return static_cast<std::uint16_t>(W.global.wConfigSize + W.code.size());
}

bool CWriteVendorConfig_GetConfigData(std::uint8_t* destination, std::size_t capacity) {
  CDescGlobal_WriteDescriptor(W.data.data());
  const std::size_t total = CWriteVendorConfig_GetTotalSize();
  rtTrace("%s, wTotalSize = %d \n", "CWriteVendorConfig_GetConfigData", static_cast<int>(total));
  if (capacity < total + 128) return false;
  std::memcpy(destination, W.data.data(), W.global.wConfigSize);
  if (!W.code.empty()) std::memcpy(destination + W.global.wConfigSize, W.code.data(), W.code.size());
  return true;
}

std::size_t CVendorConfig_GetpNextDescriptor() { return W.next; }

std::size_t CreateDescriptorByType(std::uint8_t type, std::uint8_t memory_type) {
  if (type >= 1 && type <= 3) return 56;
  if (type == 4) return 6;
  if (type == 15) return 0x20010;
  if (memory_type == 17) {
    switch (type) {
      case 8: return 28;
      case 9: return 8;
      case 10: case 47: return 16;
      case 11: return 4;
      case 12: return 62;
      case 16: return 30;
      case 48: case 52: return 104;
      case 49: case 50: case 51: case 53: case 54: case 55: return 56;
      case 56: case 57: return 72;
      case 58: return 48;
      default:
        if (type >= 27 && type <= 33) return 1024;
    }
  }
  if (memory_type == 21 || memory_type == 24) {
    switch (type) {
      case 14: return 24;
      case 39: return 8208;
      case 64: case 68: case 69: case 70: case 73: return 16;
      case 65: case 66: case 67: return 18;
      case 71: return 12;
      case 72: return 6;
      case 74: return 10;
      default: break;
    }
  }
  return 0;
}

}  // namespace rvc
