// The codec update facade (see rvc_lib.h).
#include "fwupdaters/headset_cable/codec/rvc_lib.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "common/util/fwu_clock.h"
#include "fwupdaters/headset_cable/codec/codec_control.h"
#include "fwupdaters/headset_cable/codec/extension_unit.h"
#include "fwupdaters/headset_cable/codec/fw_image.h"
#include "fwupdaters/headset_cable/codec/i2c_bridge.h"
#include "fwupdaters/headset_cable/codec/otp_blocks.h"
#include "fwupdaters/headset_cable/codec/usb_access.h"
#include "fwupdaters/headset_cable/codec/vendor_config.h"

namespace rvc {

namespace {

namespace clock = hvx::fwu::clock;

constexpr std::uint32_t one_mb = 0x100000;
constexpr std::uint32_t bank_size = dual_bank_size;
constexpr std::uint32_t dsp_flash_address = 0x40000;
constexpr std::uint32_t chunk = 4096;
constexpr const char* dsp_identity = "ALC5514_Quistravo";
// The colour-coded product of the pool: its OTP colour codes go into the image.
constexpr std::uint16_t colour_vendor_id = maker_vendor_id;
constexpr std::uint16_t colour_product_id = 0x0A06;

void tick(double extra = 0) { progress_tick(extra); }

bool has_dual_bank_mark(const std::vector<std::uint8_t>& image) {
  return image.size() >= 0xF012 && image[0xF00F] == 0x03 && image[0xF010] == 0x14 && image[0xF011] == 0xA5;
}

bool has_signature_tag(const std::vector<std::uint8_t>& image) {
  return image.size() >= 0xF015 && image[0xF012] == 0x03 && image[0xF013] == 0x15 && (image[0xF014] & 0x4F) == 0x4A;
}

// Erases the 4 KiB sectors of [base, base + size) and checks that they read back blank.
// Returns 0, the erase code, the read code, or the not-erased code after the whole check.
int erase_and_check(std::uint32_t base, std::uint32_t size, int erase_code, int read_code, int blank_code,
                    bool report_each, const char* erase_text) {
  for (std::uint32_t at = 0; at < size; at += chunk) {
    const std::uint32_t status = CExtUnitBase_SpiSfErase4KSector(base + at);
    if (status) {
      if (report_each)
        std::printf(erase_text, static_cast<int>(status));
      else
        std::printf(erase_text, base + at, static_cast<int>(status));
      return erase_code;
    }
    tick();
  }
  int result = 0;
  std::vector<std::uint8_t> read(chunk);
  for (std::uint32_t at = 0; at < size; at += chunk) {
    const std::uint32_t n = std::min(chunk, size - at);
    if (RH_ReadFlash_Cmd(base + at, read.data(), n) != 0) return read_code;
    tick();
    for (std::uint32_t i = 0; i < n; ++i) {
      if (read[i] == 0xFF) continue;
      if (report_each) {
        std::printf("Not erased addr %x: []=%x\n", base + at + i, read[i]);
        result = blank_code;
      } else {
        rtTrace("Not erased addr %x[%d]\n", base + at + i, read[i]);
        return blank_code;
      }
    }
  }
  return result;
}

int update_alc5516(std::uint32_t vid, std::uint32_t pid, const std::optional<std::string>& serial,
                   const std::string& path, std::uint32_t keep_device_data, int wait_seconds, iRvcLib& lib) {
  if (!FwInit(&rtsFwInfo, path)) return -10048;
  auto& image = rtsFwInfo.image;
  const std::uint32_t length = static_cast<std::uint32_t>(rtsFwInfo.size);
  // An image of another IC type is taken by the ids read last (the caller has just read them
  // from the same file).
  if (FwGetICType(&rtsFwInfo) == 0x4050)
    Fw_GetVidPid(&rtsFwInfo);
  else
    Fw_LastVidPid(rtsFwInfo.vid, rtsFwInfo.pid);
  if (rtsFwInfo.vid != vid || rtsFwInfo.pid != pid) {
    std::printf("rfw: (vid=%04x pid=%04x), Parameters: (vid=%04x pid=%04x)\n", rtsFwInfo.vid, rtsFwInfo.pid, vid, pid);
    return -11048;
  }
  if (!isInVidPidPool(static_cast<std::uint16_t>(vid), static_cast<std::uint16_t>(pid))) return -13048;

  const bool one_mb_image = length >= one_mb;
  bool with_dsp = false;
  if (!one_mb_image) {
    if (!has_dual_bank_mark(image)) {
      std::printf("Unknown the FW file!\n");
      return -14148;
    }
    if (length < bank_size) return dual_bank_image_too_short_code;
    with_dsp = length > bank_size;
    rtTrace(with_dsp ? "-> Update USB FW\n" : "-> Update USB and DSP merged FW\n");
  }
  const bool signature = !one_mb_image && has_signature_tag(image);
  std::optional<std::vector<std::uint8_t>> table;
  if (signature) {
    // The checksum needs the codec's table; without it nothing is written.
    table = checksum_table();
    if (!table) {
      std::printf("No checksum table for the signed image: \"%s\" is missing in the deployment folder\n",
                  checksum_table_file);
      return no_checksum_table_code;
    }
  }

  select_device(vid, pid, serial);
  if (!RH_Open()) {
    std::printf("Can't open USB (%04X %04X) device.\n", vid, pid);
    return -20041;
  }
  tick();
  const std::uint8_t boot = RtsFun_BootStatus();
  tick();
  if (!one_mb_image && boot == 8)
    set_update_predicted_time(with_dsp ? 6 : 3);
  else if (!one_mb_image && (boot == 0 || boot == 0x10))
    set_update_predicted_time(with_dsp ? 7 : 4);
  else
    set_update_predicted_time(2);

  if (one_mb_image && boot != 0x10) {
    if (!RtsFun_DisableWriteProtect()) return -21008;
    tick();
    std::uint8_t zero = 0x00;
    if (RH_WriteFlash_Cmd(0xF000, &zero, 1) != 0) return -22002;
    tick();
    if (!RtsFun_ResetDev(0x22)) return -23005;
    tick();
    const auto start = std::chrono::steady_clock::now();
    sleep_seconds(1);
    bool back = RH_Open();
    while (!back && logic_seconds_since(start) < wait_seconds) {
      sleep_seconds(1);
      back = RH_Open();
    }
    tick(-logic_seconds_since(start));
    if (!back) {
      std::printf("Can't open USB (%04X %04X) device after erasing flash tag.\n", vid, pid);
      return -24041;
    }
  }
  if (one_mb_image) {
    std::uint8_t zero = 0x00;
    if (RH_WriteMem(0xFF92, &zero, 1) != 0) return -25005;
    tick(0.25);
  }

  char usb_serial[1024] = {};
  if (RtsFun_getUSBDeviceDesc_SerialNumberString(usb_serial) < 0) {
    std::printf("Get SN from Descriptor failed\n");
    return -30045;
  }
  std::uint8_t otp_serial[16] = {};
  if (uvcOTPRead(0x3F50, 16, otp_serial) != 0) {
    std::printf("Get OTP SN failed\n");
    return -31045;
  }
  tick();
  std::size_t n = 0;
  while (n < 16 && otp_serial[n] != 0) ++n;
  bool any = false;
  for (const auto b : otp_serial) any = any || b != 0;
  if (any) {
    std::uint32_t c = 0, d = 0;
    Fw_5516_VD_cfg_size_get(image.data(), c);
    Fw_5516_VD_desc_size_get(image.data(), d);
    const std::size_t at = 0xF000 + c;
    if (at + n + 4 <= image.size()) {
      image[at] = static_cast<std::uint8_t>(n + 4);
      image[at + 1] = 0x03;
      image[at + 2] = static_cast<std::uint8_t>(n + 2);
      image[at + 3] = 0x03;
      std::memcpy(&image[at + 4], otp_serial, n);
      Fw_5516_VD_cfg_size_set(image.data(), static_cast<std::uint32_t>(c + n + 4));
      Fw_5516_VD_desc_size_set(image.data(), d + 1);
    }
  }
  std::uint8_t tag[2] = {};
  if (one_mb_image) {
    tag[0] = image[0xF000];
    tag[1] = image[0xF001];
    image[0xF000] = image[0xF001] = 0xFF;
    tick();
  }
  const std::uint32_t size = with_dsp ? bank_size : length;
  std::vector<std::uint8_t> read_back(size);
  if (keep_device_data & 1) {
    if (RH_ReadFlash_expendAddr_5516(0xFFB0, &image[0xFFB0], 64) != 0) return -40003;
    tick();
  }
  if (one_mb_image && g_Vid == colour_vendor_id && g_Pid == colour_product_id) {
    if (uvcOTPRead(0x3F48, 2, &image[0xFFBC]) != 0) std::printf("Failed to read color codes from OTP.\n");
    tick();
  }
  if (signature) {
    image[0xFFFE] = image[0xFFFF] = 0xFF;
    std::uint16_t sum = 0;
    RT_RSA_calculate(image.data(), bank_size, sum, *table);
    image[0xFFFE] = static_cast<std::uint8_t>(sum);
    image[0xFFFF] = static_cast<std::uint8_t>(sum >> 8);
  }
  if (!RtsFun_DisableWriteProtect()) return -50008;
  tick();
  const std::uint32_t base = one_mb_image ? 0 : bank_size;
  if (one_mb_image) {
    if (RtsFun_EraseFlash() != 0) return -63006;
    tick();
  } else {
    const int erased = erase_and_check(base, size, -60006, -61003, -62006, true,
                                       "CExtUnitBase_SpiSfErase4KSector failed: %d\n");
    if (erased == -62006) std::printf("Erased Failed!\n");
    if (erased) return erased;
  }
  for (std::uint32_t at = 0; at < size; at += chunk) {
    const std::uint32_t n_bytes = std::min(chunk, size - at);
    if (!isBlankSec(&image[at], n_bytes) && RH_WriteFlash_expendAddr_5516(base + at, &image[at], n_bytes) != 0)
      return -70002;
    tick();
  }
  for (std::uint32_t at = 0; at < size; at += chunk) {
    const std::uint32_t n_bytes = std::min(chunk, size - at);
    if (!isBlankSec(&image[at], n_bytes)) {
      if (RH_ReadFlash_expendAddr_5516(base + at, &read_back[at], n_bytes) != 0) return -80003;
      tick();
      if (std::memcmp(&read_back[at], &image[at], n_bytes) != 0) return -81009;
    }
    tick();
  }
  if (one_mb_image) {
    if (RH_WriteFlash_Cmd(0xF000, tag, 2) != 0) return -90002;
    tick(0.25);
  }
  if (with_dsp) {
    const std::vector<std::uint8_t> dsp(image.begin() + bank_size, image.begin() + length);
    const int r = lib.UpdateDSPBin_ALC5516(dsp);
    if (r != 0) {
      std::printf("Update DSP FW failed!\n");
      return r - 920000;
    }
    tick();
  }
  if (one_mb_image) {
    std::uint8_t reg = 0;
    if (RH_ReadMem(0xD6AD, &reg, 1) != 0) {
      std::printf("ReadMem 0xd6ad failed\n");
      return -110000;
    }
    tick(0.25);
    reg |= 0x04;
    if (RH_WriteMem(0xD6AD, &reg, 1) != 0) {
      std::printf("WriteMem 0xd6ad failed\n");
      return -111000;
    }
    tick(0.25);
  } else if (boot == 8 && signature) {
    if (RH_ECDSA_check_start() != 0) {
      std::printf("Can't check ECDSA\n");
      return -120000;
    }
    int status = 0;
    for (int poll = 0; poll < 40; ++poll) {
      status = RH_ECDSA_check_status();
      if (status < 0) return status;
      if (status == 1) {
        sleep_seconds(6);
        tick(-5.52);
      } else if (status == 2 || status == 4) {
        break;
      } else {
        std::printf("ecdsaRes=%d (0x%x)\n", status, status);
        sleep_seconds(1);
      }
    }
    if (status != 2) {
      std::printf("ECDSA check failed! %d\n", status);
      return -121000 - status;
    }
  }
  if (!RtsFun_ResetDev(0x22)) return -130004;
  tick();
  RH_Close();
  RH_ClearSpecifiedID();
  RH_SetSpecifiedID(static_cast<std::uint16_t>(vid), static_cast<std::uint16_t>(pid));
  const auto start = std::chrono::steady_clock::now();
  bool back = false;
  for (int i = 0; i < 30 && !back; ++i) {
    sleep_seconds(2);
    back = RH_Open();
  }
  tick(-0.8 * logic_seconds_since(start));
  if (!back) return -131004;
  return 0;
}

}  // namespace

void select_device(std::uint32_t vid, std::uint32_t pid, const std::optional<std::string>& serial) {
  RH_ClearSpecifiedID();
  if (vid || pid) RH_SetSpecifiedID(static_cast<std::uint16_t>(vid), static_cast<std::uint16_t>(pid));
  if (serial)
    RH_SetSpecifiedSN(serial->c_str());
  else
    RH_ClearSpecifiedSN();
}

void reset_library_for_testing() {
  reset_usb_state_for_testing();
  reset_control_state_for_testing();
  reset_image_state_for_testing();
  reset_vendor_config_for_testing();
  reset_i2c_state_for_testing();
  reset_otp_state_for_testing();
}

std::string format_version_block(const std::uint8_t* v) {
  char text[64];
  std::snprintf(text, sizeof text, "%01X.%01X%02X.%04X-%04X.%04X", v[0] >> 4, v[0] & 0x0F, v[1], (v[2] << 8) | v[3],
                (v[4] << 8) | v[5], (v[6] << 8) | v[7]);
  return text;
}

std::optional<std::string> dsp_identification(const std::vector<std::uint8_t>& data, int offset) {
  if (offset < 0) return std::nullopt;
  std::string text;
  for (std::size_t group = static_cast<std::size_t>(offset);; group += 8) {
    for (int k = 7; k >= 0; --k) {
      const std::size_t at = group + static_cast<std::size_t>(k);
      if (at >= data.size()) return std::nullopt;
      if (data[at] == 0) return text;
      if (text.size() == 31) return std::nullopt;
      text += static_cast<char>(data[at]);
    }
  }
}

int iRvcLib::GetUpdateProgress() { return static_cast<int>(published_progress() * 100); }

int iRvcLib::UpdateFW_ALC5516(std::uint32_t vid, std::uint32_t pid, const std::optional<std::string>& serial,
                              const std::string& path, std::uint32_t keep_device_data, int wait_seconds) {
  reset_progress(0);
  const auto start = std::chrono::steady_clock::now();
  int result;
  try {
    result = update_alc5516(vid, pid, serial, path, keep_device_data, wait_seconds, *this);
  } catch (...) {
    result = -10048;
  }
  RH_Close();
  FwReset(&rtsFwInfo);
  timing_showProgress(false, result >= 0, 0);
  std::printf("\n%f seconds\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return result;
}

int iRvcLib::VerifyDSPBin(const std::string& expected, const std::vector<std::uint8_t>& data, int offset) {
  const auto text = dsp_identification(data, offset);
  rtTrace("Verify the string: %s\n", text ? text->c_str() : "");
  return text && *text == expected ? 0 : -48;
}

int iRvcLib::UpdateDSPBin_ALC5516(const std::vector<std::uint8_t>& dsp) {
  if (!RH_IsOpen()) {
    std::printf("Not opened device!\n");
    return -19;
  }
  if (VerifyDSPBin(dsp_identity, dsp, 40) != 0) {
    std::printf("Not ALC5516 DSP FW file!\n");
    return -48;
  }
  const std::uint32_t size = static_cast<std::uint32_t>(dsp.size());
  const int erased = erase_and_check(dsp_flash_address, size, -6, -3, -6, false,
                                     "CExtUnitBase_SpiSfErase4KSector failed in 0x%x: %d\n");
  if (erased) return erased;
  std::vector<std::uint8_t> data = dsp;
  for (std::uint32_t at = 0; at < size; at += chunk) {
    const std::uint32_t n = std::min(chunk, size - at);
    if (isBlankSec(&data[at], n)) continue;
    if (RH_WriteFlash_expendAddr_5516(dsp_flash_address + at, &data[at], n) != 0) return -2;
    tick();
  }
  std::vector<std::uint8_t> read(chunk);
  for (std::uint32_t at = 0; at < size; at += chunk) {
    const std::uint32_t n = std::min(chunk, size - at);
    if (isBlankSec(&data[at], n)) continue;
    if (RH_ReadFlash_expendAddr_5516(dsp_flash_address + at, read.data(), n) != 0) return -3;
    tick();
    bool differ = false;
    for (std::uint32_t i = 0; i < n; ++i) {
      if (read[i] == data[at + i]) continue;
      std::printf("Diff: i=%x, binData[]=%02x, pRRBuf[]=%02x\n", at + i, data[at + i], read[i]);
      differ = true;
    }
    if (differ) return -9;
  }
  return 0;
}

int iRvcLib::GetOTPDevStatus(void*, std::uint8_t* buffer, int size) {
  if (size < 8) {
    std::printf("Invalid buffer size\n");
    return -22;
  }
  std::uint32_t address = 0, length = 0, remaining = 0;
  const int r = MP_OTPCheckUsedStatus(address, length, remaining);
  if (r != 0) return r;
  rtTrace("%s, lastUsedAddr=0x%X, lastUsedLen=0x%X, remain=%d\n", "-[iRvcLib GetOTPDevStatus:::]", address, length,
          remaining);
  std::uint8_t version[8] = {};
  const std::uint32_t status = uvcOTPRead(static_cast<std::uint16_t>(address + 0x11B), 8, version);
  if (status != 0) return static_cast<int>(status);
  std::memcpy(buffer, version, 8);
  return 0;
}

int iRvcLib::GetFWVerFromDevice(std::uint32_t vid, std::uint32_t pid, const std::optional<std::string>& serial,
                                std::optional<std::string>& version) {
  select_device(vid, pid, serial);
  RH_Close();
  if (!RH_Open()) return -41;
  std::uint8_t boot = 0;
  // An unreadable boot register reads the version from the status block.
  const bool boot_read = RH_ReadMem(0xC2A8, &boot, 1) == 0;
  if (boot_read && (boot == 0x20 || boot == 0x18 || boot == 0x10)) {
    std::uint8_t block[92] = {};
    if (GetOTPDevStatus(nullptr, block, sizeof block) != 0) {
      std::printf("Read OTP FW ver failed!\n");
      RH_Close();
      return -21;
    }
    version = format_version_block(block);
  } else {
    std::uint8_t s[104] = {};
    if (!RtsFun_GetFwVer(0, 104, s)) {
      std::printf("Read SPI FW ver failed!\n");
      RH_Close();
      return -19;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%01X.%01X%02X.%04X-%04X.%04X", s[79] >> 4, s[79] & 0x0F, s[78],
                  (s[77] << 8) + s[76], (s[83] << 8) + s[82], (s[81] << 8) + s[80]);
    version = text;
  }
  RH_Close();
  return 0;
}

int iRvcLib::GetVidPidFromFile(const std::string& path, std::optional<std::string>& identity) {
  FwInfo record;
  if (!FwInit(&record, path)) return -22;
  const std::uint32_t type = FwGetICType(&record);
  const bool accepted = (type == 0x4050 && record.size >= 0x20000) || (type == 0x4032 && record.size == 0x10000);
  if (!accepted) return -48;
  Fw_GetVidPid(&record);
  char text[32];
  std::snprintf(text, sizeof text, "VID_%04X PID_%04X", record.vid, record.pid);
  identity = text;
  return 0;
}

int iRvcLib::GetFWVerFromFile(const std::string& path, std::optional<std::string>& version) {
  FwInfo record;
  if (!FwInit(&record, path)) return -22;
  const std::size_t at = record.size < 0x10000 ? 0x011B : 0x100C;
  if (record.image.size() < at + 8) return -22;
  version = format_version_block(&record.image[at]);
  return 0;
}

std::string iRvcLib::GetICTypeFromFile(const std::string& path) {
  FwInfo record;
  if (!FwInit(&record, path) || record.size < 0x10000) return "----";
  char text[16];
  std::snprintf(text, sizeof text, "%04X", FwGetICType(&record));
  return text;
}

std::string iRvcLib::GetDeviceBootMode(std::uint32_t vid, std::uint32_t pid, const std::optional<std::string>& serial) {
  select_device(vid, pid, serial);
  RH_Close();
  if (!RH_Open()) return "";
  std::string text;
  switch (RtsFun_BootStatus()) {
    case 0: text = "ROM"; break;
    case 8: text = "SPI"; break;
    case 0x10: text = "ROM && OTP"; break;
    case 0x18: text = "SPI && OTP"; break;
    case 0x20: text = "ROM && SPI"; break;
    default: text = "Unknown";
  }
  RH_Close();
  return text;
}

}  // namespace rvc
