// The facade's other update flows and its device and pass-through methods (see rvc_lib.h).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/util/fwu_clock.h"
#include "fwupdaters/common/firmware_file.h"
#include "fwupdaters/headset_cable/codec/codec_control.h"
#include "fwupdaters/headset_cable/codec/eeprom_strings.h"
#include "fwupdaters/headset_cable/codec/extension_unit.h"
#include "fwupdaters/headset_cable/codec/fw_image.h"
#include "fwupdaters/headset_cable/codec/hid_update.h"
#include "fwupdaters/headset_cable/codec/i2c_bridge.h"
#include "fwupdaters/headset_cable/codec/rvc_lib.h"
#include "fwupdaters/headset_cable/codec/usb_access.h"
#include "platform/system_log/system_log.h"

namespace rvc {

namespace {

namespace sl = hvx::platform::system_log;
constexpr std::uint32_t chunk = 4096;

void log_line(const char* text) { sl::syslog(LOG_NOTICE, "%s", text); }

// Runs `body` on the opened device and closes it after; without a device the line is logged
// and the answer is false.
template <class Body>
bool while_open(const char* no_device_line, Body body) {
  if (!RH_Open()) {
    log_line(no_device_line);
    return false;
  }
  const bool ok = body();
  RH_Close();
  return ok;
}

void tick(double extra = 0) { progress_tick(extra); }

// The serial filter cleared first, then set for a serial text (the empty one included).
void select_dsp(std::uint32_t vid, std::uint32_t pid, const std::optional<std::string>& serial) {
  RH_ClearSpecifiedID();
  if (vid || pid) RH_SetSpecifiedID(static_cast<std::uint16_t>(vid), static_cast<std::uint16_t>(pid));
  RH_ClearSpecifiedSN();
  if (serial) RH_SetSpecifiedSN(serial->c_str());
}

std::string dsp_version(const std::uint8_t* v) {
  char text[64];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d\n", (v[6] << 8) | v[7], (v[4] << 8) | v[5], (v[2] << 8) | v[3], (v[0] << 8) | v[1]);
  return text;
}

int update_mode_of(const std::vector<std::uint8_t>& image) {
  if (image.size() < 0xF012 || image[0xF000] != 0x55 || image[0xF009] != 0x40) return 0;
  const std::uint8_t ic = image[0xF008];
  if (ic == 0x32 || ic == 0x80 || ic == 0x52) return (image[0xF011] & 0x10) ? 9 : 8;
  if (ic == 0x50) return image.size() == 0x100000 ? 2 : 1;
  return 0;
}

bool blank(const std::uint8_t* b, std::uint32_t n) { return isBlankSec(b, n); }

}  // namespace

int iRvcLib::UpdateFW(const std::string& path, std::uint32_t vid, std::uint32_t pid, const std::optional<std::string>& serial,
                      std::uint32_t reset_flag) {
  reset_progress(0);
  const auto start = std::chrono::steady_clock::now();
  RH_ClearSpecifiedID();
  if (vid || pid) RH_SetSpecifiedID(static_cast<std::uint16_t>(vid), static_cast<std::uint16_t>(pid));
  tick();
  if (serial)
    RH_SetSpecifiedSN(serial->c_str());
  else
    RH_ClearSpecifiedSN();
  tick();
  int result = 0;
  std::uint32_t chip = 0;
  [&] {
    if (!FwInit(&rtsFwInfo, path)) {
      result = -1000;
      return;
    }
    std::vector<std::uint8_t>& image = rtsFwInfo.image;
    const std::uint32_t length = static_cast<std::uint32_t>(image.size());
    std::vector<std::uint8_t> read_back(length);
    int mode = update_mode_of(image);
    if (mode == 8 || mode == 9) set_update_predicted_time(mode);
    if (mode == 2) set_update_predicted_time(2);
    if (mode == 8) mode = 9;  // the family always runs the forced variant
    tick();
    if (mode <= 2) {
      if (!RtsFun_OpenRomDevice()) {
        result = -2000;
        return;
      }
    } else {
      rtTrace("FW update mode: ALC4032/4080/4044/4052 (%s)\n", "Force");
      if (!RH_Open()) {
        result = -2100;
        return;
      }
    }
    tick();
    chip = RH_GetDevId();
    if (chip == 0) {
      rtTrace("%s, Fail to get HWID ..\n", "-[iRvcLib UpdateFW:::::]");
      result = -2200;
      return;
    }
    RtsFun_showHWID(chip);
    tick();
    if (!RtsFun_DisableWriteProtect()) {
      rtTrace("DisableWriteProtect Failed !\n");
      result = -5000;
      return;
    }
    tick();
    const int erased = mode <= 2 ? RtsFun_EraseFlash() : VDCmd_eraseFlashBlkFromAddr(0x10000);
    if (erased) {
      rtTrace("Erase Flash Failed! (%d)\n", erased);
      result = erased;
      return;
    }
    if (chip == 0x1010 || chip == 0x2010) {
      if (const int status = VDCmd_getBlkEraseStatus()) {
        rtTrace("Get block-erase status failed! (%d)\n", status);
        result = status;
        return;
      }
    }
    tick();
    const std::uint32_t base = mode >= 8 ? 0x10000 : 0;
    for (std::uint32_t at = 0; at < length; at += chunk) {
      const std::uint32_t n = std::min(chunk, length - at);
      if (!(mode == 2 && blank(&image[at], n))) {
        const std::uint32_t status = mode == 2 ? RH_WriteFlash_expendAddr_5516(base + at, &image[at], n)
                                               : RH_WriteFlash_Cmd(base + at, &image[at], n);
        if (status) {
          rtTrace("WriteFlash Failed !\n");
          result = -7000;
          return;
        }
      }
      tick();
    }
    tick();
    for (std::uint32_t at = 0; at < length; at += chunk) {
      const std::uint32_t n = std::min(chunk, length - at);
      if (!(mode == 2 && blank(&image[at], n))) {
        const std::uint32_t status = mode == 2 ? RH_ReadFlash_expendAddr_5516(base + at, &read_back[at], n)
                                               : RH_ReadFlash_Cmd(base + at, &read_back[at], n);
        if (status) {
          result = -8000;
          return;
        }
        if (std::memcmp(&read_back[at], &image[at], n) != 0) {
          result = -9000;
          return;
        }
      }
      tick();
    }
    tick();
    if (!RtsFun_EnableWriteProtect()) {
      rtTrace("EnableWriteProtect Failed !\n");
      result = -10000;
      return;
    }
    tick();
    if (mode == 9) {
      rtTrace("\nTry to modify fw version on bank0 to force Update...\n");
      if (!RtsFun_DisableWriteProtect()) {
        result = -19000;
        return;
      }
      std::uint8_t zeros[4] = {};
      if (RH_WriteFlash_Cmd(0x1010, zeros, 4) != 0) {
        result = -20000;
        return;
      }
      if (!RtsFun_EnableWriteProtect()) {
        result = -21000;
        return;
      }
    }
    tick();
    if (reset_flag & 1) {
      if (!RtsFun_ResetAndWait(0x22)) {
        result = -30000;
        return;
      }
      tick();
    }
    if (chip == 0xF050) sleep_seconds(2);
  }();
  tick();
  RH_Close();
  FwReset(&rtsFwInfo);
  timing_showProgress(false, result >= 0, 0);
  std::printf("\n%f seconds\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return result;
}

int iRvcLib::UpdateExtFlashEqALC4082(std::uint32_t vid, std::uint32_t pid, std::uint32_t flash_address, const std::string& path) {
  rtTrace("Update %s to flash %x\n", path.c_str(), flash_address);
  if (flash_address < 0x20000) {
    std::printf("Can't udpate bin to Address %x\n", flash_address);
    return -900;
  }
  FwInfo file;
  std::vector<std::uint8_t> bytes;
  if (!::util::read_firmware_file(path, bytes) || bytes.empty()) return -43;
  select_device(vid, pid, std::nullopt);
  if (!RH_Open()) return -41;
  int result = 0;
  [&] {
    const std::uint32_t chip = RH_GetDevId();
    if (chip == 0) {
      rtTrace("%s, Fail to get HWID ..\n", "-[iRvcLib UpdateExtFlashEqALC4082::::]");
      result = -2200;
      return;
    }
    RtsFun_showHWID(chip);
    const std::uint32_t start = flash_address & ~0xFFFu;
    std::uint32_t end = flash_address + static_cast<std::uint32_t>(bytes.size());
    if (end % chunk) end = (end / chunk + 1) * chunk;
    rtTrace("%s startAddr=%x, endAddr=%x\n", "-[iRvcLib UpdateExtFlashEqALC4082::::]", start, end);
    std::vector<std::uint8_t> write(end - start), read(end - start);
    for (std::uint32_t at = 0; at < end - start; at += chunk)
      if (RH_ReadFlash_Cmd(start + at, &write[at], chunk) != 0) {
        result = -3;
        return;
      }
    std::memcpy(&write[flash_address - start], bytes.data(), bytes.size());
    if (!RtsFun_DisableWriteProtect()) {
      result = -8;
      return;
    }
    for (std::uint32_t at = 0; at < end - start; at += chunk) {
      if (const std::uint32_t status = CExtUnitBase_SpiSfErase4KSector(start + at)) {
        std::printf("CExtUnitBase_SpiSfErase4KSector failed: %d\n", static_cast<int>(status));
        result = -6;
        return;
      }
    }
    for (std::uint32_t at = 0; at < end - start; at += chunk)
      if (RH_WriteFlash_Cmd(start + at, &write[at], chunk) != 0) {
        result = -2;
        return;
      }
    for (std::uint32_t at = 0; at < end - start; at += chunk)
      if (RH_ReadFlash_Cmd(start + at, &read[at], chunk) != 0) {
        result = -3;
        return;
      }
    bool differ = false;
    for (std::uint32_t i = 0; i < end - start; ++i) {
      if (write[i] == read[i]) continue;
      std::printf("Diff addr 0x%x: writeBuf[]=%x readBuf[]=%x\n", i, write[i], read[i]);
      differ = true;
    }
    if (differ) {
      rtTrace("Compare the Read-back Flash Failed !\n");
      result = -9;
      return;
    }
    if (!RtsFun_EnableWriteProtect()) result = -7;
  }();
  RH_Close();
  return result;
}

int iRvcLib::ALC5516_DualBank_Update(const std::string& path) {
  if (!RH_Open()) {
    std::printf("Can't open USB device.\n");
    return -1010;
  }
  const std::uint8_t boot = RtsFun_BootStatus();
  rtTrace("%s, BootStatus=0x%x\n", "-[iRvcLib ALC5516_DualBank_Update:]", boot);
  if (!FwInit(&rtsFwInfo, path)) return -2000;
  auto& image = rtsFwInfo.image;
  const std::uint32_t length = static_cast<std::uint32_t>(image.size());
  // The checksum goes into 0xFFFE of the first bank: an image shorter than a bank has no room
  // for it and is no dual-bank image.
  if (length < dual_bank_size) {
    FwReset(&rtsFwInfo);
    return dual_bank_image_too_short_code;
  }
  const bool signature = image.size() >= 0xF015 && image[0xF012] == 0x03 && image[0xF013] == 0x15 && (image[0xF014] & 0x4F) == 0x4A;
  int result = 0;
  [&] {
    char usb_serial[1024] = {};
    const int sn = RtsFun_getUSBDeviceDesc_SerialNumberString(usb_serial);
    if (sn < 0) {
      std::printf("Get SN from Descriptor failed\n");
      result = sn;
      return;
    }
    std::uint8_t otp[16] = {};
    if (const std::uint32_t status = uvcOTPRead(0x3F50, 16, otp)) {
      std::printf("Get OTP SN failed: %x\n", status);
      result = static_cast<int>(status);
      return;
    }
    const auto table = checksum_table();
    if (!table) {
      std::printf("No checksum table for the image: \"%s\" is missing in the deployment folder\n", checksum_table_file);
      result = no_checksum_table_code;
      return;
    }
    image[0xFFFE] = image[0xFFFF] = 0xFF;
    std::uint16_t sum = 0;
    RT_RSA_calculate(image.data(), dual_bank_size, sum, *table);
    image[0xFFFE] = static_cast<std::uint8_t>(sum);
    image[0xFFFF] = static_cast<std::uint8_t>(sum >> 8);
    if (!RtsFun_DisableWriteProtect()) {
      result = -4000;
      return;
    }
    for (std::uint32_t at = 0; at < length; at += chunk)
      if (const std::uint32_t status = CExtUnitBase_SpiSfErase4KSector(0x20000 + at)) {
        std::printf("CExtUnitBase_SpiSfErase4KSector failed: %d\n", static_cast<int>(status));
        result = -6;
        return;
      }
    std::vector<std::uint8_t> read(chunk);
    for (std::uint32_t at = 0; at < length; at += chunk) {
      const std::uint32_t n = std::min(chunk, length - at);
      if (RH_ReadFlash_Cmd(0x20000 + at, read.data(), n) != 0) {
        result = -3;
        return;
      }
      for (std::uint32_t i = 0; i < n; ++i)
        if (read[i] != 0xFF) {
          std::printf("Not erased addr %x[0x1000]\n", 0x20000 + at + i);
          result = -6;
          break;
        }
    }
    if (result) {
      rtTrace("Erased Failed!\n");
      return;
    }
    for (std::uint32_t at = 0; at < length; at += chunk) {
      const std::uint32_t n = std::min(chunk, length - at);
      if (!blank(&image[at], n) && RH_WriteFlash_expendAddr_5516(0x20000 + at, &image[at], n) != 0) {
        result = -6000;
        return;
      }
    }
    std::printf("Step: Write Flash... Done.\n");
    std::vector<std::uint8_t> back(length);
    for (std::uint32_t at = 0; at < length; at += chunk)
      if (RH_ReadFlash_expendAddr_5516(0x20000 + at, &back[at], std::min(chunk, length - at)) != 0) {
        result = -6003;
        return;
      }
    for (std::uint32_t i = 0; i < length; ++i)
      if (back[i] != image[i]) {
        std::printf("i=%x, pWBuf[i]=%02x, pRRBuf[i]=%02x\n", i, image[i], back[i]);
        result = -6004;
      }
    if (result) return;
    if (boot == 8 && signature) {
      RH_ECDSA_check_start();
      int status = 0;
      for (int poll = 0; poll < 12; ++poll) {
        status = RH_ECDSA_check_status();
        if (status == 1) {
          sleep_seconds(20);
        } else if (status == 2 || status == 4) {
          break;
        }
      }
      if (status != 2) {
        std::printf("ECDSA check failed\n");
        result = -7000 - status;
      }
    }
  }();
  // The reset runs after a failed signature check too, keeping its result.
  if (result == 0 || (result <= -7000 && result > -8000)) {
    if (RtsFun_ResetDev(0x22))
      sleep_seconds(4);
    else
      result = -10000;
  }
  FwReset(&rtsFwInfo);
  return result;
}

int iRvcLib::UpdateDSP_ALC5516(std::uint32_t vid, std::uint32_t pid, const std::optional<std::string>& serial,
                               const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::uint8_t> bytes;
  if (!::util::read_firmware_file(path, bytes)) return -22;
  rtTrace("Update5516DSPFW, binDataSize= %lu\n", static_cast<unsigned long>(bytes.size()));
  set_update_predicted_time(5);
  select_dsp(vid, pid, serial);
  int result = 0;
  if (!RH_IsOpen() && !RH_Open()) {
    result = -41;
  } else {
    tick();
    if (!RtsFun_DisableWriteProtect()) {
      result = -8;
    } else {
      tick();
      result = UpdateDSPBin_ALC5516(bytes);
      if (result != 0) {
        std::printf("Write DSP Binary failed! %d\n", result);
      } else if (RtsFun_ResetDev(0x22)) {
        sleep_seconds(4);
        tick(4);
      } else {
        result = -4;
      }
    }
  }
  timing_showProgress(false, result == 0, 0);
  std::printf("%f seconds.\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return result;
}

void iRvcLib::EraseSPIFlash() {
  if (!RtsFun_OpenRomDevice()) {
    log_line("Open device failed \n");
    return;
  }
  if (!RtsFun_DisableWriteProtect()) {
    log_line("Disable Protection failed \n");
    return;
  }
  if (RtsFun_EraseFlash() == 0) {
    log_line("Erase Successful \n");
    RtsFun_EnableWriteProtect();
  } else {
    log_line("Erase failed \n");
  }
}

int iRvcLib::RebootDevice(std::uint32_t vid, std::uint32_t pid, const std::optional<std::string>& serial) {
  select_device(vid, pid, serial);
  RH_Close();
  if (!RH_Open()) return -41;
  if (!RtsFun_ResetAndWait(0x22)) return -4;
  RH_Close();
  return 0;
}

int iRvcLib::GetDSPVerFromFile_ALC5516(const std::string& path, std::optional<std::string>& version) {
  std::vector<std::uint8_t> bytes;
  if (!::util::read_firmware_file(path, bytes)) return -22;
  if (bytes.size() <= 39) return -48;
  version = dsp_version(&bytes[32]);
  return 0;
}

int iRvcLib::GetDSPVerFromDevice_ALC5516(std::uint32_t vid, std::uint32_t pid, const std::optional<std::string>& serial,
                                         std::optional<std::string>& version) {
  select_dsp(vid, pid, serial);
  if (!RH_IsOpen() && !RH_Open()) return -41;
  std::uint8_t v[8] = {};
  if (RH_ReadFlash_expendAddr_5516(0x40020, v, 8) != 0) return -3;
  rtTrace("ALC5516 Device DSP FW Ver data: %x %x %x %x %x %x %x %x\n", v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
  int result = 0;
  if (blank(v, 8)) {
    version = "-.-.-.-\n";
    result = -2;
  } else {
    version = dsp_version(v);
  }
  RH_Close();
  return result;
}

int iRvcLib::Update5520DSPFW(std::uint32_t vid, std::uint32_t pid, const std::string& path) {
  rtTrace("Update5520DSPFW\n");
  std::vector<std::uint8_t> bytes;
  ::util::read_firmware_file(path, bytes);
  rtTrace("%s, dwBinDataSize= %lu\n", "-[iRvcLib Update5520DSPFW:::]", static_cast<unsigned long>(bytes.size()));
  RH_Close();
  Clear_and_SetVidPidDev(static_cast<std::uint16_t>(pid), static_cast<std::uint16_t>(vid));
  const int result = rvc::UpdateExtCodecFW(0x5A, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  sleep_seconds(1);
  return result;
}

std::optional<std::string> iRvcLib::Get5520FWVerFromDevice(std::uint32_t vid, std::uint32_t pid) {
  RH_Close();
  Clear_and_SetVidPidDev(static_cast<std::uint16_t>(pid), static_cast<std::uint16_t>(vid));
  if (!RH_Open()) return std::nullopt;
  std::uint8_t v[4] = {};
  const int status = ReadI2CSuperRegister(0x5A, 0, 4, 0x180000D8, 4, v);
  if (status != 0) {
    std::printf("Failed to get ALC5520 DSP FW version from device.. error=%d\n", status);
    return std::nullopt;
  }
  rtTrace("Device DSP FW Ver: %02d.%02d, boot bank: %d\n", v[0], v[1], v[3]);
  RH_Close();
  char text[16];
  std::snprintf(text, sizeof text, "%02d.%02d", v[0], v[1]);
  return std::string(text);
}

std::optional<std::string> iRvcLib::Get5520FWVerFromBinary(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  if (!::util::read_firmware_file(path, bytes) || bytes.size() <= 229923) {
    std::printf("Not a regular dsp fw file\n");
    return std::nullopt;
  }
  char text[16];
  std::snprintf(text, sizeof text, "%02d.%02d", bytes[229921], bytes[229920]);
  return std::string(text);
}

bool iRvcLib::EraseExtCodecFlashSector(std::uint8_t slave, std::uint32_t address, std::uint32_t size_kb) {
  if (!RH_Open()) {
    log_line("No UAC device \n");
    return false;
  }
  if (size_kb % 4) {
    std::printf("Error erase size! 4K multiple \n");
    return false;
  }
  for (std::uint32_t s = 0; s < size_kb / 4; ++s) {
    const int r = EraseCodecFlashSector(slave, address + 4096 * s);
    if (r) {
      sl::syslog(LOG_NOTICE, "Erase Codec Flash Sector Failed, ret = %d \n", r);
      return false;
    }
  }
  log_line("Sector Erase Codec Flash Complete! \n");
  RH_Close();
  return true;
}

bool iRvcLib::UpdateExtCodecFW(std::uint8_t slave, const std::vector<std::uint8_t>& image) {
  const int r = rvc::UpdateExtCodecFW(slave, image.data(), static_cast<std::uint32_t>(image.size()));
  if (r) sl::syslog(LOG_NOTICE, "Update Codec Flash failed, ret=%d\n", r);
  RH_Close();
  return r == 0;
}

bool iRvcLib::UpdateCodecFlashMem(std::uint8_t slave, const std::vector<std::uint8_t>& bytes, std::uint32_t address) {
  return while_open("No UAC device,UpdateCodecFlashMem \n", [&] {
    const bool ok = UpdateCodecFlashMemory(0, slave, bytes.data(), static_cast<std::uint32_t>(bytes.size()), address);
    if (!ok) log_line("Update Codec Flash Memory Failed \n");
    return ok;
  });
}

bool iRvcLib::GetCodecFlashMem(std::uint8_t slave, std::uint32_t address, std::uint32_t length, std::uint8_t* out) {
  return while_open("No UAC device, GetCodecFlashMem\n", [&] {
    const bool ok = GetCodecFlashMemory(0, slave, address, length, out);
    if (!ok) log_line("Get Codec Flash Memory Failed \n");
    return ok;
  });
}

bool iRvcLib::ReadI2CReg_DSP(std::uint8_t slave, std::uint32_t address, std::uint32_t& value, int width) {
  return while_open("No UAC device \n", [&] {
    const int r = ReadI2CRegister_DSP(slave, address, value, width);
    if (r) sl::syslog(LOG_NOTICE, "Read i2c Reg DSP failed, ret=%d\n", r);
    return r == 0;
  });
}

bool iRvcLib::WriteI2CReg_DSP(std::uint8_t slave, std::uint32_t address, std::uint32_t value, int width) {
  return while_open("No UAC device \n", [&] {
    const int r = WriteI2CRegister_DSP(slave, address, value, width);
    if (r) sl::syslog(LOG_NOTICE, "Write i2c Reg DSP failed, ret=%d\n", r);
    return r == 0;
  });
}

namespace {
std::uint32_t width_of(int access_type) {
  switch (access_type) {
    case 1: return 1;
    case 2: case 3: return 2;
    case 4: return 4;
    default: return 0;
  }
}
}  // namespace

bool iRvcLib::ReadI2CReg(std::uint32_t i2c_address, std::uint32_t reg, std::uint8_t* data, int access_type) {
  return while_open("No UAC device \n", [&] {
    const int r = RsAudio_ReadMem_ALC4042(static_cast<std::uint8_t>(i2c_address), reg, data, width_of(access_type), access_type);
    if (r < 0) sl::syslog(LOG_NOTICE, "Read i2c Reg failed, ret=%d \n", r);
    return r >= 0;
  });
}

bool iRvcLib::WriteI2CReg(std::uint32_t i2c_address, std::uint32_t reg, const std::uint8_t* data, int access_type) {
  return while_open("No UAC device \n", [&] {
    const int r = RsAudio_WriteMem_ALC4042(static_cast<std::uint8_t>(i2c_address), reg, data, width_of(access_type), access_type);
    if (r < 0) sl::syslog(LOG_NOTICE, "Write i2c Reg failed, ret=%d \n", r);
    return r >= 0;
  });
}

bool iRvcLib::OpenSpecific_UAC(std::uint32_t first, std::uint32_t second) {
  Clear_and_SetVidPidDev(static_cast<std::uint16_t>(first), static_cast<std::uint16_t>(second));
  return while_open("No UAC device \n", [] { return true; });
}

bool iRvcLib::FWString_Write(int string_id, const std::string& text) {
  return while_open("No UAC device \n", [&] {
    sl::syslog(LOG_NOTICE, "ID=%d, String=%s \n", string_id, text.c_str());
    if (text.empty()) return true;
    // 1 is the write's success; its failures are negative codes or a request's status.
    return RsAudio_EEPROMWriteString(string_id, text) == 1;
  });
}

std::optional<std::string> iRvcLib::FWString_Read(int string_id) {
  if (!RH_Open()) {
    log_line("No UAC device \n");
    return std::nullopt;
  }
  std::string text;
  RsAudio_EEPROMReadString(string_id, text);
  sl::syslog(LOG_NOTICE, "%s \n", text.c_str());
  RH_Close();
  return text;
}

std::uint8_t iRvcLib::Read_Memory(std::uint32_t address) {
  std::uint8_t value = 0xFF;
  if (RH_ReadMem(address, &value, 1) != 0) value = 0xFF;
  return value;
}

namespace {
std::unique_ptr<hid_handle> facade_hid;
}  // namespace

bool iRvcLib::RTHIDOpenDevice(std::uint16_t vid, std::uint16_t pid) {
  if (vid == 0x0BDA && pid == 0x4F15) {
    if (HIDOpenDevice(vid, pid) == 0) return true;
    log_line("HID Device not found in customer table! Try to open by IDs only!\n");
  } else if (vid == 0x1038 && (pid == 0x12CB || pid == 0x12CC)) {
    if (ss_open_hid_device(vid, pid) == 0) return true;
    log_line("SS Device not found in customer table! Try to open by IDs only!\n");
  }
  facade_hid = hid_open_by_ids(vid, pid);
  if (facade_hid) {
    rtTrace("RT_hid_device: %p\n", static_cast<void*>(facade_hid.get()));
    return true;
  }
  log_line("No matched RT HID device exists!\n");
  return false;
}

int iRvcLib::RTHIDUpdateFwMain(const std::string& path) { return HIDUpdateFw(path); }
int iRvcLib::UAC_HID_ss_updateFwMain(const std::string& path) { return ss_update_Fw_main(path); }
int iRvcLib::UAC_HID_ss_enterBootloader() { return ss_enter_bootloader(); }

void iRvcLib::RTHIDCloseDevice() {
  facade_hid.reset();
  HIDCloseDevice();
}

bool iRvcLib::HID_InterruptIn_Open() {
  facade_hid = hid_open_by_ids(0, 0);
  if (!facade_hid) log_line("No HID of UAC device \n");
  return facade_hid != nullptr;
}

void iRvcLib::HID_InterruptIn_Close() { facade_hid.reset(); }

bool iRvcLib::GetHID_SensorData(std::uint8_t* buffer, int length) {
  if (facade_hid) hid_read_timeout(*facade_hid, buffer, static_cast<std::size_t>(length), ack_timeout);
  return true;
}

bool iRvcLib::UARTWrite(int length, const std::uint8_t* data) {
  if (!facade_hid) {
    log_line("No opened UAC HID device!\n");
    return false;
  }
  std::vector<std::uint8_t> report = {0x06, 0x04, 0x03};
  report.insert(report.end(), data, data + length);
  const int sent = hid_write(*facade_hid, report.data(), report.size());
  rtTrace("HID set %d bytes\n", sent);
  return sent >= 0;
}

bool iRvcLib::UARTRead(int& length, std::uint8_t* out) {
  if (!facade_hid) {
    log_line("No opened UAC HID device!\n");
    return false;
  }
  std::uint8_t reply[64] = {};
  const int got = hid_get_feature_report(*facade_hid, 6, reply, sizeof reply);
  rtTrace("HID get %d bytes\n", got);
  // A failed read hands out nothing.
  int n = got > 0 ? got : 0;
  if (n > length) {
    sl::syslog(LOG_NOTICE, "Preallocated Size %d < get-length %d; Some data will be omitted\n", length, n);
    n = length;
  }
  std::memcpy(out, reply, static_cast<std::size_t>(n));
  length = n;
  return true;
}

bool iRvcLib::UARTBootLoader(std::uint8_t value) {
  if (!facade_hid) {
    log_line("No opened UAC HID device!\n");
    return false;
  }
  const std::uint8_t report[9] = {0x06, value, 0x03};
  const int sent = hid_write(*facade_hid, report, sizeof report);
  rtTrace("HID set %d bytes\n", sent);
  return sent >= 0;
}

namespace {

// -22 for an empty list, 41 without a device, -79 / -22 for a bad entry, -1 after a failed
// access (the walk ends and the device is closed), 0 after a whole walk.
template <class Access>
int walk(nlohmann::json& list, Access access) {
  if (!list.is_array() || list.empty()) return -22;
  if (!RH_Open()) return 41;
  for (auto& entry : list) {
    if (!entry.is_object() || !entry.contains("addr") || !entry.contains("val") || !entry["addr"].is_number_integer() ||
        !entry["val"].is_number_integer())
      return -79;
    const std::uint32_t address = entry["addr"].get<std::uint32_t>();
    if (address == 0) return -22;
    if (!access(entry, address)) {
      RH_Close();
      return -1;
    }
  }
  RH_Close();
  return 0;
}

}  // namespace

int iRvcLib::ALC5685_ReadMemArray(nlohmann::json& list) {
  return walk(list, [](nlohmann::json& entry, std::uint32_t address) {
    std::uint8_t value = 0;
    if (RsAudio_ReadMem_ALC5685(address, &value, 1) != 0) {
      std::printf("reg %04x read failed!\n", address);
      return false;
    }
    entry["val"] = value;
    return true;
  });
}

int iRvcLib::ALC5685_WriteMemArray(const nlohmann::json& list) {
  nlohmann::json copy = list;
  return walk(copy, [](nlohmann::json& entry, std::uint32_t address) {
    std::uint8_t value = static_cast<std::uint8_t>(entry["val"].get<std::uint32_t>() & 0xFF);
    if (RsAudio_WriteMem_ALC5685(address, &value, 1) != 0) {
      std::printf("reg %04x write failed!\n", address);
      return false;
    }
    return true;
  });
}

}  // namespace rvc
