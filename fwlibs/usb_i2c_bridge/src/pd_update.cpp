// Writing the flash of the billboard PD controller (over USB or through the billboard driver
// service) and of a PD controller on the hub's SMBus.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "bridge_log.h"
#include "bridge_state.h"
#include "common/util/fwu_clock.h"
#include "fw_image.h"
#include "progress.h"
#include "update_flows.h"

namespace rts::bridge {

namespace fwu = hvx::fwu::clock;
using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t fail_status = 0xA226;
constexpr std::uint32_t fail_smbus_status = 0xA227;
constexpr std::uint32_t fail_smbus_erase = 0xA228;
constexpr std::uint32_t fail_second_status = 0xA229;
constexpr std::uint32_t fail_smbus_write = 0xA229;
constexpr std::uint32_t fail_smbus_read = 0xA22A;
constexpr std::uint32_t fail_smbus_verify = 0xA22B;
constexpr std::uint32_t fail_isp_validation = 0xA22C;
constexpr std::uint32_t fail_smbus_reset = 0xA22D;
constexpr std::uint32_t fail_smbus_image = 0xA22F;
constexpr std::uint32_t smbus_success = 1;
constexpr std::size_t unit = 256;

// The flash base of a PD image: the bank after the running one when the layout has banks.
std::uint32_t pd_base_address(const std::uint8_t* status) {
  if ((status[0] & 0x03) == 0) return 0;
  return 0x20000u - status[14] * 8192u;
}

// What both PD flows check first: a callback, then the image record (without a tail search).
std::uint32_t pd_image(progress_callback cb, FwImageInfo& record, const std::uint8_t* image, std::uint32_t length,
                       std::uint32_t image_failure) {
  if (cb == nullptr) {
    Logger(log_summary, "pProgressCallback == NULL \n");
    return fail_callback;
  }
  if (!FwInitFromBuffer(record, false, image, length)) {
    Logger(log_summary, "FwInitFromBuffer fail \n");
    return image_failure;
  }
  return 0;
}

// SMBus reset of the PD controller into its ROM code, reopening the hub behind it.
bool RtsFun_SMReset2Rom(CRtsHub& hub, std::uint8_t type, std::uint32_t location) {
  std::array<std::uint8_t, 32> s{};
  if (hub.RH_SMBUSGetICStatus(s.data(), s.size()) != 0) return false;
  if (s[13] & 0x02) return true;
  if (s[0] == 0) return true;
  hub.RH_SMBUSVdCmdEnable(1);
  if (hub.RH_SMBUSResetRom(0x80) != 0) return false;
  const std::uint8_t slave = hub.m_slaveaddr();
  hub.release();
  hub.setM_bOpened(false);
  bool reopened = false;
  for (int attempt = 0; attempt < 20 && !reopened; ++attempt) {
    fwu::sleep_for(1s);
    reopened = hub.MP_MultiOpenDevice(type, location);
  }
  if (!reopened) return false;
  hub.setM_slaveaddr(slave);
  if (hub.RH_SMBUSVdCmdEnable(1) != 0) return false;
  for (int read = 0; read < 10; ++read) {
    if (hub.RH_SMBUSGetICStatus(s.data(), s.size()) != 0) return false;
    if (s[0] == 0) return true;
    fwu::sleep_for(1s);
  }
  return false;
}

}  // namespace

std::uint32_t billboard_pd_update(CRtsHub& hub, pipe p, const std::uint8_t* image, std::uint32_t length,
                                  progress_callback cb, void* context) {
  std::vector<std::uint8_t> readback(length);
  FwImageInfo record;
  if (const std::uint32_t r = pd_image(cb, record, image, length, fail_image); r != 0) return r;
  const std::uint8_t* bin = record.image.data();
  const std::uint8_t type = hub.m_bDeviceType();
  const std::uint32_t location = hub.m_dwLocationID();
  progress progress_(cb, context);

  std::array<std::uint8_t, 32> s{};
  if (const std::uint32_t r = hub.ICStatus(p, s.data(), 16); r != 0) {
    Logger(log_summary, "Fail to Get IC Status,err: %x\n", r);
    return fail_status;
  }
  if (s[0] == 0 || s[13] != 0) {
    Logger(log_detail, "do not need to reset to rom\n");
  } else if (!reset_and_wait(hub, p, type, location, reset_kind::rom)) {
    Logger(log_summary, "Fail To Reset To Rom Code\n");
    return fail_reset;
  }
  hub.HubChangeMCUClk(p, 0);
  if (hub.ICStatus(p, s.data(), s.size()) != 0) {
    Logger(log_summary, "Fail to Get IC Status,err: %x\n", 0);
    return fail_second_status;
  }
  const std::uint32_t base = pd_base_address(s.data());
  Logger(log_detail, "dwFlashAddr is 0x%x \n", base);
  Logger(log_detail, "byDisbaleVerify is %d \n", (s[13] >> 2) & 1);
  Logger(log_detail, "byDisableReset2Rom is %d \n", (s[13] >> 1) & 1);
  Logger(log_detail, "byISPValidation is %d \n", (s[13] >> 3) & 1);
  Logger(log_detail, "bSupportCRC is %d \n", (s[13] >> 2) & 1);
  Logger(log_detail, "bSupportAuth is %d \n", (s[13] >> 3) & 1);

  if (!(s[13] & 0x02)) {
    hub.VdCmdEnable(p, 3);
    if (!erase_with_retries(hub, p)) {
      Logger(log_summary, "Fail to Erase Flash\n");
      return fail_erase;
    }
    hub.VdCmdEnable(p, 1);
    fwu::sleep_for(1s);
  }
  progress_.set(10);
  std::optional<std::size_t> tag;
  if (!(s[13] & 0x04)) tag = Flash_GetVendorConfigAddr(bin, length);

  Logger(log_summary, "Write Flash...\n");
  hub.VdCmdEnable(p, 3);
  for (std::uint32_t offset = 0; offset < length;) {
    const auto piece = static_cast<std::uint16_t>(std::min<std::uint32_t>(flash_piece, length - offset));
    if (const std::uint32_t r = hub.WriteFlash(p, base + offset, bin + offset, piece); r != 0) {
      Logger(log_summary, "Fail to Write Flash,err: %x\n", r);
      return fail_write;
    }
    offset += piece;
    progress_.add(piece * 36.0 / length);
  }
  Logger(log_summary, "Write Flash success\n");
  hub.VdCmdEnable(p, 1);
  Logger(log_summary, "Verify Flash...\n");

  if (s[13] & 0x08) {
    hub.VdCmdEnable(p, 1);
    if (hub.ISPValidation(p, 1) != 0) {
      Logger(log_summary, "Fail to ISPValid\n");
      return fail_isp_validation;
    }
    progress_.add(36);
  } else if (s[13] & 0x04) {
    progress_.add(36);
  } else {
    for (std::uint32_t offset = 0; offset < length;) {
      const auto piece = static_cast<std::uint16_t>(std::min<std::uint32_t>(flash_piece, length - offset));
      if (const std::uint32_t r = hub.ReadFlash(p, base + offset, readback.data() + offset, piece); r != 0) {
        Logger(log_summary, "Fail to Read Flash,err: %x\n", r);
        return fail_read;
      }
      offset += piece;
      progress_.add(piece * 36.0 / length);
    }
    if (std::memcmp(readback.data(), bin, length) != 0) {
      Logger(log_summary, "Fail to verify flash\n");
      return fail_verify;
    }
    if (tag) {
      const std::uint8_t mark[2] = {0x55, 0xAA};
      hub.VdCmdEnable(p, 3);
      const std::uint32_t r = hub.WriteFlash(p, base + static_cast<std::uint32_t>(*tag), mark, 2);
      hub.VdCmdEnable(p, 1);
      if (r != 0) {
        Logger(log_summary, "Fail to Write Tag,err: %x\n", r);
        return fail_write;
      }
    }
  }
  Logger(log_summary, "Verify Flash success\n");
  Logger(log_summary, "Reset to Flash Code...\n");
  if (!reset_and_wait(hub, p, type, location, reset_kind::code)) {
    Logger(log_summary, "Fail to Reset to Flash Code\n");
    return fail_reset;
  }
  Logger(log_summary, "Reset to Flash Code success\n");
  progress_.set(100);
  Logger(log_summary, "Update BBPD fw success \n");
  return 0;
}

std::uint32_t smbus_pd_update(CRtsHub& hub, const std::uint8_t* image, std::uint32_t length, progress_callback cb,
                              void* context) {
  std::vector<std::uint8_t> readback(length);
  FwImageInfo record;
  if (const std::uint32_t r = pd_image(cb, record, image, length, fail_smbus_image); r != 0) return r;
  const std::uint8_t* bin = record.image.data();
  progress progress_(cb, context);

  if (hub.RH_SMBUSVdCmdEnable(1) != 0) {
    Logger(log_summary, "EnableVDCmd fail\n");
    return fail_status;
  }
  if (!RtsFun_SMReset2Rom(hub, hub.m_bDeviceType(), hub.m_dwLocationID())) {
    Logger(log_summary, "Reset to rom fail\n");
    return fail_status;
  }
  hub.RH_SMBUSVdCmdEnable(1);
  progress_.set(10);
  std::array<std::uint8_t, 32> s{};
  if (const std::uint32_t r = hub.RH_SMBUSGetICStatus(s.data(), s.size()); r != 0) {
    Logger(log_summary, "Fail to Get IC Status,err: %x\n", r);
    return fail_smbus_status;
  }
  std::uint32_t base = 0;
  if (s[13] & 0x02) {
    base = pd_base_address(s.data());
  } else {
    hub.RH_SMBUSVdCmdEnable(3);
    if (const std::uint32_t r = hub.RH_SMBUSEraseFlash(1); r != 0) {
      Logger(log_summary, "Fail to Erase Flash,err: %x\n", r);
      return fail_smbus_erase;
    }
    hub.RH_SMBUSVdCmdEnable(1);
    fwu::sleep_for(1s);
  }

  // A unit of 256 bytes goes as eight writes of 29 bytes and one of 24, and comes back as
  // eight reads of 31 bytes and one of 8.
  const std::uint32_t units = length / unit;
  const double unit_step = static_cast<double>(unit) / length * 36;
  hub.RH_SMBUSVdCmdEnable(3);
  for (std::uint32_t i = 0; i < units; ++i) {
    std::uint32_t at = 0;
    for (int k = 0; k < 9; ++k) {
      const std::uint8_t n = k < 8 ? 29 : 24;
      if (hub.RH_SMBUSWriteFlash(base + i * unit + at, bin + i * unit + at, n) != 0) {
        Logger(log_summary, "Fail to Write Flash \n");
        return fail_smbus_write;
      }
      at += n;
    }
    progress_.add(unit_step);
  }
  hub.RH_SMBUSVdCmdEnable(1);
  if (s[13] & 0x08) {
    if (hub.RH_SmbusISPValid(1) != 0) {
      Logger(log_summary, "Fail to ISPValid\n");
      return fail_isp_validation;
    }
    progress_.add(unit_step);
  } else if (!(s[13] & 0x04)) {
    for (std::uint32_t i = 0; i < units; ++i) {
      std::uint32_t at = 0;
      for (int k = 0; k < 9; ++k) {
        const std::uint8_t n = k < 8 ? 31 : 8;
        if (hub.RH_SMBUSReadFlash(base + i * unit + at, readback.data() + i * unit + at, n) != 0) {
          Logger(log_summary, "Fail to Read Flash\n");
          return fail_smbus_read;
        }
        at += n;
      }
      progress_.add(unit_step);
    }
    Logger(log_summary, "Verify Flash...\n");
    if (std::memcmp(readback.data(), bin, units * unit) != 0) {
      Logger(log_summary, "Fail to verify flash\n");
      return fail_smbus_verify;
    }
  }
  progress_.add(10);
  if (hub.RH_SMBUSResetFlash() != 0) {
    Logger(log_summary, "Fail to Reset to Flash\n");
    return fail_smbus_reset;
  }
  progress_.set(100);
  return smbus_success;
}

}  // namespace rts::bridge
