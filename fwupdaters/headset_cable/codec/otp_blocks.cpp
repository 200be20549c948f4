// The OTP's blocks, repairs and programming flow (see otp_blocks.h).
#include "fwupdaters/headset_cable/codec/otp_blocks.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "fwupdaters/headset_cable/codec/codec_control.h"
#include "fwupdaters/headset_cable/codec/extension_unit.h"
#include "fwupdaters/headset_cable/codec/fw_image.h"
#include "fwupdaters/headset_cable/codec/usb_access.h"

namespace rvc {

namespace {

constexpr int vd_entries = 16;
constexpr int ecc_entries = 16;
constexpr int max_pending = 8;
constexpr std::uint16_t table_allowance = 8;

struct repair {
  std::uint16_t address = 0;
  std::uint8_t byte = 0;
};

struct append_state {
  std::uint32_t mwLastAddr = 0, mwLastLen = 0, mwStartAddr = 0, mwCurAddr = 0xFFFF;
  int miPreSelBlock = 0, miSelBlock = 0;
  bool mbNeedWriteBlock = false;
  std::uint8_t mbyVDData[80] = {};
  int muVDFLagNum = 0;
  int usable = 0;  // repairs this append may still use
  std::vector<int> mbyECCNO;  // ECC entries in force below the new start, to retire later
  std::vector<repair> pending;
  std::vector<std::uint8_t> mpDataOTPCode, mpDataOTPConfig;
  bool mbOtherVendorInfo = false;
};

append_state A;

std::uint16_t be16(const std::uint8_t* b) { return static_cast<std::uint16_t>(b[0] << 8 | b[1]); }

bool read_table(std::uint16_t address, std::uint8_t* out, std::uint16_t length) { return uvcOTPRead(address, length, out) == 0; }

bool vd_used(const std::uint8_t* e) { return e[4] == 0x55 || e[4] == 0xAA || e[4] == 0xFF; }
bool all_zero(const std::uint8_t* e, int n) {
  for (int i = 0; i < n; ++i)
    if (e[i]) return false;
  return true;
}

// The newest used VD entry: its index, or -1.
int newest(const std::uint8_t* table) {
  for (int i = vd_entries - 1; i >= 0; --i)
    if (vd_used(table + 5 * i)) return i;
  return -1;
}

bool otp_write(std::uint16_t address, std::uint16_t allowance, const std::uint8_t* bytes, std::uint16_t length) {
  return uvcOTPWrite(address, allowance, length, bytes) == 0;
}

// The program-fail report: the failed addresses.
std::vector<std::uint16_t> failed_addresses(std::uint16_t* last = nullptr) {
  std::uint8_t report[19] = {};
  if (uvcOTPReadProgramFailAddr(sizeof report, report) != 0) return {};
  std::vector<std::uint16_t> out;
  for (int i = 0; i < std::min<int>(report[0], 9); ++i) out.push_back(be16(report + 1 + 2 * i));
  if (last) *last = be16(report + 17);
  return out;
}

// Programs the complement of a flag over it (a retirement).
void retire_byte(std::uint16_t address, std::uint8_t flag) {
  const std::uint8_t complement = static_cast<std::uint8_t>(~flag);
  otp_write(address, table_allowance, &complement, 1);
}

bool read_ecc(std::uint8_t* ecc) { return read_table(otp_ecc_table, ecc, 4 * ecc_entries); }

bool repair_one(const repair& r, std::uint8_t* ecc) {
  for (int attempt = 0; attempt < ecc_entries; ++attempt) {
    int slot = -1;
    for (int i = 0; i < ecc_entries && slot < 0; ++i) {
      const std::uint8_t* e = ecc + 4 * i;
      if (e[3] == 0x5A && be16(e) == r.address && e[2] == 0) slot = i;
    }
    for (int i = 0; i < ecc_entries && slot < 0; ++i)
      if (all_zero(ecc + 4 * i, 4)) slot = i;
    if (slot < 0) return false;
    if (!OTPWriteEnale()) return false;
    const std::uint8_t entry[4] = {static_cast<std::uint8_t>(r.address >> 8), static_cast<std::uint8_t>(r.address), r.byte, 0x5A};
    otp_write(static_cast<std::uint16_t>(otp_ecc_table + 4 * slot), table_allowance, entry, 4);
    if (failed_addresses().empty()) {
      std::memcpy(ecc + 4 * slot, entry, 4);
      return true;
    }
    retire_byte(static_cast<std::uint16_t>(otp_ecc_table + 4 * slot + 3), 0x5A);
    std::memset(ecc + 4 * slot, 0xFF, 4);
  }
  return false;
}

bool program_repairs() {
  std::uint8_t ecc[4 * ecc_entries] = {};
  if (!read_ecc(ecc)) return false;
  std::size_t open = A.pending.size();
  for (const auto& r : A.pending) {
    if (A.usable < static_cast<int>(open) || A.usable <= 0) return false;
    if (!repair_one(r, ecc)) return false;
    --A.usable;
    --open;
  }
  A.pending.clear();
  return true;
}

bool write_vd_entry(int index, const std::uint8_t* entry) {
  return otp_write(static_cast<std::uint16_t>(otp_vd_table + 5 * index), table_allowance, entry, 5);
}

}  // namespace

void reset_otp_state_for_testing() { A = append_state(); }
std::uint32_t otp_last_start() { return A.mwStartAddr; }

bool BitTest(std::uint8_t byte, int bit) { return bit < 8 && (byte >> bit) & 1; }

std::uint32_t MP_OTPGetCodeSizeEx() {
  std::uint8_t t[80] = {};
  if (!read_table(otp_vd_table, t, 80)) return 0;
  const int i = newest(t);
  return i < 0 ? 0 : be16(t + 5 * i + 2);
}

std::uint32_t MP_OTPGetCodeAddrEx(std::uint32_t length) {
  std::uint8_t t[80] = {};
  if (!read_table(otp_vd_table, t, 80)) return 0;
  for (int i = vd_entries - 1; i >= 0; --i)
    if (vd_used(t + 5 * i) && be16(t + 5 * i + 2) == length) return be16(t + 5 * i);
  return 0;
}

std::uint32_t MP_OTPGetRemainVDBlock() {
  std::uint8_t t[80] = {};
  if (!read_table(otp_vd_table, t, 80)) return 0;
  const int i = newest(t);
  return i < 0 ? 16 : static_cast<std::uint32_t>(15 - i);
}

int MP_GetRemainCodeSize(std::uint32_t bytes_per_update) {
  std::uint32_t address = 0, length = 0, remaining = 0;
  if (MP_OTPCheckUsedStatus(address, length, remaining) != 0) return -29;
  const std::uint32_t used = length + address;
  const std::uint32_t free_space = used < otp_data_end ? otp_data_end - used : 0;
  std::uint32_t times = 0;
  if (bytes_per_update) {
    times = std::min(free_space / bytes_per_update, remaining);
    std::printf("Used OTP Space: %0.2f KB Free OTP Space: %0.2f KB Remaining Programmable Times: %d. \n\n", used / 1024.0,
                free_space / 1024.0, static_cast<int>(times));
  } else {
    std::printf("Used OTP Space: %0.2f KB, Remain OTP Space: %0.2f KB. \n\n", used / 1024.0, free_space / 1024.0);
  }
  return times == 0 ? -29 : 0;
}

bool OTPWriteEnale() {
  sleep_ms(1);
  std::uint8_t reg = 0xFF;
  if (uvcReadMem(0xFD0C, 1, &reg) != 0) reg = 0xFF;
  return !(reg & 0x08);
}

bool OTPBlockValid(std::uint32_t entry_address) {
  std::uint8_t ecc[4 * ecc_entries] = {};
  if (!read_ecc(ecc)) return false;
  for (int i = 0; i < ecc_entries; ++i) {
    const std::uint8_t* e = ecc + 4 * i;
    if (all_zero(e, 4)) continue;
    const std::uint32_t a = be16(e);
    if (a >= entry_address && a <= entry_address + 4) return false;
  }
  return true;
}

bool OTPBlockValidAndSet(std::uint32_t entry_address, int index) {
  std::uint8_t ecc[4 * ecc_entries] = {};
  if (!read_ecc(ecc)) return false;
  for (int i = 0; i < ecc_entries; ++i) {
    const std::uint8_t* e = ecc + 4 * i;
    if (e[3] != 0x5A) continue;
    const std::uint32_t a = be16(e);
    if (a < entry_address || a > entry_address + 4) continue;
    std::uint8_t entry[5] = {};
    read_table(static_cast<std::uint16_t>(otp_vd_table + 5 * index), entry, 5);
    retire_byte(static_cast<std::uint16_t>(entry_address + 4), entry[4]);
    retire_byte(static_cast<std::uint16_t>(otp_ecc_table + 4 * i + 3), 0x5A);
    return false;
  }
  return true;
}

bool OTPECCBelongToVDCode(std::uint32_t address) {
  for (int i = 0; i < vd_entries; ++i) {
    const std::uint8_t* e = A.mbyVDData + 5 * i;
    if (e[4] == 0x55 && address >= be16(e) && address < static_cast<std::uint32_t>(be16(e) + be16(e + 2))) return true;
  }
  return false;
}

bool OTPECCBelongToVDConfig(std::uint32_t address) {
  for (int i = 0; i < vd_entries; ++i) {
    const std::uint8_t* e = A.mbyVDData + 5 * i;
    if (e[4] == 0xAA && address >= be16(e) && address < static_cast<std::uint32_t>(be16(e) + be16(e + 2))) return true;
  }
  return false;
}

bool OTPReadCmd(std::uint32_t address, std::uint32_t length, std::uint8_t* out) {
  for (std::uint32_t at = 0; at < length; at += 4096) {
    const std::uint32_t n = std::min<std::uint32_t>(4096, length - at);
    if (uvcOTPRead(static_cast<std::uint16_t>(address + at), static_cast<std::uint16_t>(n), out + at) != 0) return false;
  }
  return true;
}

void OTPGetCorrectCodeData(std::uint32_t address, std::uint32_t length, std::uint8_t* buffer) {
  std::uint8_t ecc[4 * ecc_entries] = {};
  if (!read_ecc(ecc)) return;
  for (int i = 0; i < ecc_entries; ++i) {
    const std::uint8_t* e = ecc + 4 * i;
    if (e[3] != 0x5A) continue;
    const std::uint32_t a = be16(e);
    if (a >= address && a < address + length) buffer[a - address] = e[2];
  }
}

int getVDCodeTypeForDown(int part, const std::vector<std::uint8_t>& image, int) {
  if (image.size() < 19) return 0;
  const bool has_code = (image[16] & 0x3F) == 0x27;
  const std::uint32_t code_length = image[17] | image[18] << 8;
  const std::uint32_t total = image[3] | image[4] << 8;
  if (part == 0) {
    if (!has_code) return 2;
    if (15 + code_length > image.size()) return 0;
    std::vector<std::uint8_t> out(code_length + 15, 0xFF);
    std::copy(image.begin(), image.begin() + 15, out.begin());
    out[2] = static_cast<std::uint8_t>((image[2] & 0xF8) | 3);
    out[3] = static_cast<std::uint8_t>(out.size());
    out[4] = static_cast<std::uint8_t>(out.size() >> 8);
    out[5] = 3;
    std::copy(image.begin() + 15, image.begin() + 15 + code_length, out.begin() + 15);
    A.mpDataOTPCode = std::move(out);
    return 1;
  }
  if (part == 1) {
    if (image[5] < 4) return 2;
    if (total > image.size()) return 0;
    if (has_code) {
      // The configuration follows the header and the code section within the total length.
      if (15 + code_length > total) return 0;
      std::vector<std::uint8_t> out;
      out.insert(out.end(), image.begin(), image.begin() + 15);
      out.insert(out.end(), image.begin() + 15 + code_length, image.begin() + total);
      out[2] = static_cast<std::uint8_t>((image[2] & 0xF8) | 1);
      out[3] = static_cast<std::uint8_t>(out.size());
      out[4] = static_cast<std::uint8_t>(out.size() >> 8);
      out[5] = static_cast<std::uint8_t>(image[5] + 1);
      A.mpDataOTPConfig = std::move(out);
    } else {
      A.mpDataOTPConfig.assign(image.begin(), image.begin() + total);
    }
    return 1;
  }
  return 0;
}

bool OTPWrite(int, std::uint32_t length, const std::uint8_t* bytes) {
  A.mwCurAddr = 0xFFFF;
  if (!read_table(otp_vd_table, A.mbyVDData, 80)) return false;
  A.muVDFLagNum = 0;
  for (int i = 0; i < vd_entries; ++i)
    if (all_zero(A.mbyVDData + 5 * i, 5)) ++A.muVDFLagNum;
  rtTrace("muVDFLagNum=%d \n", A.muVDFLagNum);
  if (A.muVDFLagNum == 0) return false;
  A.miPreSelBlock = 0;
  for (int i = vd_entries - 1; i >= 0; --i)
    if (A.mbyVDData[5 * i] != 0 && OTPBlockValid(otp_vd_table + 5u * static_cast<std::uint32_t>(i))) {
      A.miPreSelBlock = i;
      break;
    }
  A.miSelBlock = -1;
  for (int i = 0; i < vd_entries && A.miSelBlock < 0; ++i)
    if (all_zero(A.mbyVDData + 5 * i, 5) && OTPBlockValidAndSet(otp_vd_table + 5u * static_cast<std::uint32_t>(i), i))
      A.miSelBlock = i;
  if (A.miSelBlock < 0) return false;
  A.mwLastAddr = A.mwLastLen = 0;
  for (int i = A.miSelBlock - 1; i >= 0; --i) {
    const std::uint8_t* e = A.mbyVDData + 5 * i;
    if (vd_used(e) && OTPBlockValid(otp_vd_table + 5u * static_cast<std::uint32_t>(i))) {
      A.mwLastAddr = be16(e);
      A.mwLastLen = be16(e + 2);
      break;
    }
  }
  if (A.mwLastAddr + A.mwLastLen + length > otp_data_end) return false;
  A.mwStartAddr = A.mwLastAddr + A.mwLastLen;
  A.mbNeedWriteBlock = true;
  A.pending.clear();

  std::uint8_t ecc[4 * ecc_entries] = {};
  if (!read_ecc(ecc)) return false;
  A.mbyECCNO.clear();
  int usable_entries = 0, reserved = 0;
  const std::uint32_t end = A.mwStartAddr + length;
  for (int i = 0; i < ecc_entries; ++i) {
    const std::uint8_t* e = ecc + 4 * i;
    const std::uint32_t a = be16(e);
    if (all_zero(e, 4)) {
      ++usable_entries;
    } else if (e[3] == 0x5A) {
      if (a < A.mwStartAddr && A.mbyECCNO.size() < max_pending) A.mbyECCNO.push_back(i);
      if (e[2] == 0 && a >= A.mwStartAddr && a < end) ++usable_entries;
      if (e[2] == 0 && a >= end && a < otp_data_end) ++reserved;
    }
  }
  A.usable = std::min(max_pending - std::min(reserved, max_pending), usable_entries);
  rtTrace("muExecECCNum=%d, muSubECCNum=%d \n", A.usable, reserved);

  std::vector<std::uint8_t> data(bytes, bytes + length);
  for (int i = 0; i < ecc_entries; ++i) {
    const std::uint8_t* e = ecc + 4 * i;
    const std::uint32_t a = be16(e);
    if (e[3] != 0x5A || e[2] != 0 || a < A.mwStartAddr || a >= end) continue;
    std::uint8_t otp = 0;
    uvcOTPRead(static_cast<std::uint16_t>(a), 1, &otp);
    const std::uint8_t before = data[a - A.mwStartAddr];
    data[a - A.mwStartAddr] = static_cast<std::uint8_t>(before & ~otp);
    if (A.pending.size() < max_pending) A.pending.push_back({static_cast<std::uint16_t>(a), before});
  }

  for (std::uint32_t at = 0; at < length; at += 4096) {
    const std::uint32_t n = std::min<std::uint32_t>(4096, length - at);
    if (!OTPWriteEnale()) return false;
    const std::uint32_t piece_start = A.mwStartAddr + at;
    if (!otp_write(static_cast<std::uint16_t>(piece_start), static_cast<std::uint16_t>(A.usable), &data[at],
                   static_cast<std::uint16_t>(n)))
      return false;
    std::uint16_t last = 0;
    const auto failed = failed_addresses(&last);
    std::vector<std::uint16_t> fresh;
    for (const auto f : failed)
      if (std::none_of(A.pending.begin(), A.pending.end(), [&](const repair& r) { return r.address == f; })) fresh.push_back(f);
    if (fresh.empty()) continue;
    if (A.pending.size() + fresh.size() > static_cast<std::size_t>(A.usable) || A.pending.size() + fresh.size() > max_pending) {
      A.mwCurAddr = last;
      return false;
    }
    for (const auto f : fresh) {
      if (f < piece_start || f > piece_start + 0x4000) {
        A.mwCurAddr = last;
        return false;
      }
      A.pending.push_back({f, bytes[f - A.mwStartAddr]});
    }
  }
  A.mwCurAddr = 0xFFFF;
  return program_repairs();
}

bool OTPWriteBlock(bool is_code, std::uint32_t length) {
  std::uint8_t entry[5] = {static_cast<std::uint8_t>(A.mwStartAddr >> 8), static_cast<std::uint8_t>(A.mwStartAddr),
                           static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length),
                           static_cast<std::uint8_t>(is_code ? 0x55 : 0xAA)};
  for (int index = A.miSelBlock; index < vd_entries; ++index) {
    if (index != A.miSelBlock) {
      std::uint8_t current[5] = {};
      read_table(static_cast<std::uint16_t>(otp_vd_table + 5 * index), current, 5);
      if (!all_zero(current, 5) || !OTPBlockValid(otp_vd_table + 5u * static_cast<std::uint32_t>(index))) continue;
    }
    if (!OTPWriteEnale()) return false;
    write_vd_entry(index, entry);
    if (failed_addresses().empty()) {
      A.miSelBlock = index;
      A.mbNeedWriteBlock = false;
      return true;
    }
    std::uint8_t complement[5];
    for (int i = 0; i < 5; ++i) complement[i] = static_cast<std::uint8_t>(~entry[i]);
    write_vd_entry(index, complement);
  }
  return false;
}

bool OTPWriteBlockFail(std::uint32_t address, std::uint32_t length) {
  const std::uint32_t used = address == 0xFFFF ? length : (address >= A.mwStartAddr ? address - A.mwStartAddr + 1 : length);
  const std::uint8_t entry[5] = {static_cast<std::uint8_t>(A.mwStartAddr >> 8), static_cast<std::uint8_t>(A.mwStartAddr),
                                 static_cast<std::uint8_t>(used >> 8), static_cast<std::uint8_t>(used), 0xFF};
  if (A.miSelBlock < 0 || A.miSelBlock >= vd_entries || !OTPWriteEnale()) return false;
  write_vd_entry(A.miSelBlock, entry);
  return failed_addresses().empty();
}

void OTPClearCurECC(std::uint32_t address, std::uint32_t length) {
  std::uint8_t ecc[4 * ecc_entries] = {};
  if (!read_ecc(ecc)) return;
  const std::uint32_t from = A.mwLastAddr + A.mwLastLen;
  const std::uint32_t to = address == 0xFFFF ? A.mwStartAddr + length : address;
  int retired = 0;
  for (int i = 0; i < ecc_entries && retired < max_pending; ++i) {
    const std::uint8_t* e = ecc + 4 * i;
    if (e[3] != 0x5A || be16(e) < from || be16(e) > to) continue;
    retire_byte(static_cast<std::uint16_t>(otp_ecc_table + 4 * i + 3), 0x5A);
    ++retired;
  }
}

void OTPFailAction(std::uint32_t length) {
  OTPWriteBlockFail(A.mwCurAddr, length);
  OTPClearCurECC(A.mwCurAddr, length);
}

void OTPClearECC(bool is_code) {
  std::uint8_t ecc[4 * ecc_entries] = {};
  if (!read_ecc(ecc)) return;
  for (const int i : A.mbyECCNO) {
    const std::uint32_t a = be16(ecc + 4 * i);
    if (is_code ? OTPECCBelongToVDCode(a) : OTPECCBelongToVDConfig(a))
      retire_byte(static_cast<std::uint16_t>(otp_ecc_table + 4 * i + 3), 0x5A);
  }
}

namespace {
void retire_older(bool is_code, int below) {
  const std::uint8_t kind = is_code ? 0x55 : 0xAA;
  for (int i = 0; i < below; ++i)
    if (A.mbyVDData[5 * i + 4] == kind) retire_byte(static_cast<std::uint16_t>(otp_vd_table + 5 * i + 4), kind);
}
}  // namespace

void OTPClearPreVDBlock(bool is_code) { retire_older(is_code, A.miSelBlock); }
void OTPClearPrePreVDBlock(bool is_code) { retire_older(is_code, A.miPreSelBlock); }

int eepromWriteAssign(std::uint32_t selector, const std::vector<std::uint8_t>& image, bool otp_image) {
  if (!otp_image) return -20;
  for (int part = 0; part < 2; ++part) {
    const int prepared = getVDCodeTypeForDown(part, image, static_cast<int>(selector));
    if (prepared == 2 || (part == 0 && selector == 0x4000)) continue;
    if (prepared == 0) return -27;
    const std::vector<std::uint8_t>& data = part == 0 ? A.mpDataOTPCode : A.mpDataOTPConfig;
    const std::uint32_t size = static_cast<std::uint32_t>(data.size());
    std::printf("Step: OTPWrite... \n");
    if (!OTPWrite(0, size, data.data())) {
      OTPFailAction(size);
      return -20;
    }
    std::vector<std::uint8_t> back(size, 0xFF);
    std::printf("Step: OTPRead... \n");
    for (int tries = 0; tries < 6 && !OTPReadCmd(A.mwStartAddr, size, back.data()); ++tries) {
    }
    OTPGetCorrectCodeData(A.mwStartAddr, size, back.data());
    std::printf("Step: Compare... \n");
    if (back != data) {
      OTPFailAction(size);
      return -26;
    }
    std::printf("Step: OTPWrite VD Block... \n");
    if (!OTPWriteBlock(part == 0, size)) {
      OTPClearCurECC(A.mwCurAddr, size);
      return -28;
    }
    if (A.miSelBlock != A.miPreSelBlock) {
      OTPClearECC(part == 0);
      std::uint8_t previous[5] = {};
      read_table(static_cast<std::uint16_t>(otp_vd_table + 5 * A.miPreSelBlock), previous, 5);
      if (previous[4] == 0x55 || previous[4] == 0xAA)
        OTPClearPreVDBlock(part == 0);
      else
        OTPClearPrePreVDBlock(part == 0);
    }
    if (A.mbOtherVendorInfo) break;
  }
  return 0;
}

int eepromWrite(std::uint32_t selector, const std::vector<std::uint8_t>& image) {
  const bool otp_image = !image.empty() && image[0] == 0x60;
  std::uint8_t id[2] = {};
  uvcReadMem(0xFE21, 2, id);
  rtTrace("%s, byICTypeData[0]=0x%X, byICTypeData[1]=0x%X \n", "eepromWrite", id[0], id[1]);
  const std::uint32_t chip = (id[0] & 0xF0u) | ((id[1] & 0xF0u) << 8);
  const bool download_firmware = chip == 0xB010 || chip == 0xF010 || chip == 0xC010;
  std::uint8_t boot = 0;
  uvcReadMem(0xC2A8, 1, &boot);
  if (boot != 0 && download_firmware) {
    const std::uint32_t reset = uvcResetToDLFW(5);
    closeDevice();
    if (static_cast<std::int32_t>(reset) < 0) return -22;
    sleep_ms(100);
    int status = -1;
    for (int i = 0; i < 20; ++i) {
      sleep_ms(500);
      status = openDevice();
      if (status >= 0) break;
    }
    if (status < 0) return status;
  }
  const int assigned = eepromWriteAssign(selector, image, otp_image);
  if (assigned < 0) {
    closeDevice();
    return assigned;
  }
  std::printf("Step: Reset device... \n");
  if (static_cast<std::int32_t>(uvcResetToRom()) < 0) {
    closeDevice();
    return -23;
  }
  closeDevice();
  sleep_ms(2000);
  int status = -1;
  for (int i = 0; i < 20; ++i) {
    sleep_ms(1000);
    status = openDevice();
    if (status >= 0) break;
  }
  if (status < 0) return -41;
  closeDevice();
  return 0;
}

}  // namespace rvc
