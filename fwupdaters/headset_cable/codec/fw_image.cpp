// The firmware image record and identity fields; OTP block-table queries (see fw_image.h).
#include "fwupdaters/headset_cable/codec/fw_image.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>

#include "common/util/deployment.h"
#include "fwupdaters/common/firmware_file.h"
#include "fwupdaters/headset_cable/codec/extension_unit.h"

namespace rvc {

FwInfo rtsFwInfo;

namespace {

std::uint8_t nibble_swap(std::uint8_t x) { return static_cast<std::uint8_t>((x << 4) | (x >> 4)); }

std::uint16_t last_vid = 0, last_pid = 0;

}  // namespace

void reset_image_state_for_testing() {
  FwReset(&rtsFwInfo);
  last_vid = last_pid = 0;
}

bool FwReset(FwInfo* record) {
  *record = FwInfo();
  return true;
}

std::uint32_t GF_CalcFileSize(const std::string& path) {
  // A path that is no regular file (a folder) counts as one that cannot be opened.
  ::util::firmware_file file;
  if (!file.open(path, std::numeric_limits<std::uint64_t>::max()) || file.size() >= 0xFFFFFFFF) return 0xFFFFFFFF;
  return static_cast<std::uint32_t>(file.size());
}

bool FwInitFromBuffer(FwInfo* record, const std::uint8_t* bytes, std::int32_t size) {
  FwReset(record);
  if (size > 0) {
    record->image.assign(bytes, bytes + size);
    record->size = size;
  }
  record->valid = size >= 256 ? 1 : 0;
  return record->valid == 1;
}

bool FwInit(FwInfo* record, const std::string& path) {
  FwReset(record);
  std::vector<std::uint8_t> bytes;
  if (!::util::read_firmware_file(path, bytes) || bytes.empty() || bytes.size() > 0x7FFFFFFF) return false;
  FwInitFromBuffer(record, bytes.data(), static_cast<std::int32_t>(bytes.size()));
  return record->valid == 1;
}

std::uint32_t FwGetICType(const FwInfo* record) {
  if (!record) {
    std::printf("ERR: rtsFwInfo NOT instantiated!\n");
    return 0xFFFFFFFF;
  }
  if (record->image.size() < Fw_ic_type_offset + 2) return 0;
  return record->image[Fw_ic_type_offset] | (record->image[Fw_ic_type_offset + 1] << 8);
}

void Fw_GetVidPid(FwInfo* record) {
  if (!record) {
    std::printf("ERR: rtsFwInfo NOT instantiated!\n");
    return;
  }
  if (record->image.size() < 0x1020) return;
  const auto& b = record->image;
  record->vid = static_cast<std::uint16_t>(nibble_swap(b[0x101C]) | (nibble_swap(b[0x101E]) << 8));
  record->pid = static_cast<std::uint16_t>(nibble_swap(b[0x1018]) | (nibble_swap(b[0x101A]) << 8));
  last_vid = record->vid;
  last_pid = record->pid;
}

void Fw_LastVidPid(std::uint16_t& vid, std::uint16_t& pid) {
  vid = last_vid;
  pid = last_pid;
}

void Fw_5516_VD_cfg_size_get(const std::uint8_t* image, std::uint32_t& out) {
  out = image[Fw_5516_VD_cfg_size_offset] | (image[Fw_5516_VD_cfg_size_offset + 1] << 8);
}
void Fw_5516_VD_cfg_size_set(std::uint8_t* image, std::uint32_t value) {
  image[Fw_5516_VD_cfg_size_offset] = static_cast<std::uint8_t>(value);
  image[Fw_5516_VD_cfg_size_offset + 1] = static_cast<std::uint8_t>(value >> 8);
}
void Fw_5516_VD_desc_size_get(const std::uint8_t* image, std::uint32_t& out) { out = image[Fw_5516_VD_desc_size_offset]; }
void Fw_5516_VD_desc_size_set(std::uint8_t* image, std::uint32_t value) {
  image[Fw_5516_VD_desc_size_offset] = static_cast<std::uint8_t>(value);
}

std::optional<std::vector<std::uint8_t>> checksum_table() {
  const std::string text = hvx::util::deployment::read(checksum_table_file);
  std::vector<std::uint8_t> table;
  int high = -1;
  for (const char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    if (high < 0) {
      high = v;
    } else {
      table.push_back(static_cast<std::uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0 || table.size() != 64) return std::nullopt;
  return table;
}

int RT_RSA_calculate(const std::uint8_t* bytes, std::uint32_t length, std::uint16_t& out,
                     const std::vector<std::uint8_t>& table) {
  std::uint16_t sum = 0;
  for (std::uint32_t i = 0; i < length; ++i) sum = static_cast<std::uint16_t>(sum + (bytes[i] ^ table[i % 64]));
  out = sum;
  return 0;
}

void GetStrInfo(const std::uint8_t* block, std::size_t length, std::string& out1, std::string& out2, std::string& out3) {
  std::string* outs[] = {&out1, &out2, &out3};
  for (auto* o : outs) o->clear();
  std::size_t at = 0;
  for (auto* o : outs) {
    if (at >= length) break;
    const std::size_t n = block[at];
    if (n == 0 || at + n > length) break;
    if (n > 2) o->assign(reinterpret_cast<const char*>(block + at + 2), n - 2);
    at += n;
  }
}

bool FwGetDetailStrInfo(const std::uint8_t* area, std::size_t length, std::string& out1, std::string& out2, std::string& out3) {
  GetStrInfo(area, length, out1, out2, out3);
  return true;
}

bool FwSetDetailStrInfo(std::uint8_t* area, std::size_t capacity, const std::string& t1, const std::string& t2,
                        const std::string& t3, FwInfo* record) {
  if (t1.size() + t2.size() + t3.size() > 29) return false;
  std::size_t at = 0;
  for (const std::string* t : {&t1, &t2, &t3}) {
    if (t->empty()) continue;
    if (at + 2 + t->size() > capacity) return false;
    area[at] = static_cast<std::uint8_t>(t->size() + 2);
    area[at + 1] = 0x03;
    std::memcpy(area + at + 2, t->data(), t->size());
    at += 2 + t->size();
  }
  if (record) {
    record->detail[0] = t1;
    record->detail[1] = t2;
    record->detail[2] = t3;
  }
  return true;
}

bool FwGetContainerID(const std::uint8_t* area, std::string& out) {
  out = "{";
  for (int i = 0; i < 16; ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", area[i]);
    out += hex;
    if (i == 3 || i == 5 || i == 7 || i == 9) out += '-';
  }
  out += '}';
  return true;
}

bool FwSetContainerID(std::uint8_t* area, const std::string& text) {
  std::uint8_t bytes[16] = {};
  int digits = 0;
  for (const char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
    if (digits == 32) return false;
    const std::uint8_t v = GF_Char2Hex(c);
    bytes[digits / 2] = static_cast<std::uint8_t>(digits % 2 ? (bytes[digits / 2] | v) : v << 4);
    ++digits;
  }
  if (digits != 32) return false;
  std::memcpy(area, bytes, 16);
  return true;
}

bool GF_IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::uint8_t GF_Char2Hex(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(c - 87);
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint8_t>(c - 55);
  return 0;
}

char GF_Hex2Char(std::uint8_t value) {
  if (value <= 9) return static_cast<char>('0' + value);
  if (value <= 15) return static_cast<char>('a' + value - 10);
  return 0;
}

void GF_PrintLog(const std::uint8_t* bytes, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    std::printf("%02x ", bytes[i]);
    if (i % 8 == 7) std::printf("\n");
  }
  std::printf("\n");
}

int GF_GetMaskOffsetRight(std::uint8_t mask) {
  for (int bit = 0; bit < 8; ++bit)
    if (mask & (1u << bit)) return bit;
  return 8;
}

std::uint8_t GF_GetMaskValue(const std::uint8_t* byte, std::uint8_t mask) {
  return static_cast<std::uint8_t>((*byte & mask) >> GF_GetMaskOffsetRight(mask));
}

void GF_SetMaskValue(std::uint8_t* byte, std::uint8_t mask, std::uint8_t value) {
  *byte = static_cast<std::uint8_t>((*byte & ~mask) | (mask & (value << GF_GetMaskOffsetRight(mask))));
}

void GF_Mask2Bits(std::uint8_t mask, std::uint8_t& high, std::uint8_t& low) {
  if (mask == 0) {
    high = low = 0xFF;
    return;
  }
  low = static_cast<std::uint8_t>(GF_GetMaskOffsetRight(mask));
  high = 7;
  while (!(mask & (1u << high))) --high;
}

int MP_OTPCheckUsedStatus(std::uint32_t& address, std::uint32_t& length, std::uint32_t& remaining) {
  std::uint8_t table[80] = {};
  if (uvcOTPRead(0x3F70, sizeof table, table) != 0) return -21;
  address = length = 0;
  remaining = 16;
  for (int i = 15; i >= 0; --i) {
    const std::uint8_t* e = table + 5 * i;
    if (e[4] == 0x55 || e[4] == 0xAA || e[4] == 0xFF) {
      address = static_cast<std::uint32_t>(e[0] << 8 | e[1]);
      length = static_cast<std::uint32_t>(e[2] << 8 | e[3]);
      remaining = 16 - static_cast<std::uint32_t>(i + 1);
      break;
    }
  }
  return 0;
}

}  // namespace rvc
