// Writing a hub controller's flash: over USB vendor requests (types 2 and 3) or through a
// dock's HID function (type 1), with the status checks, resets and reopening they share.
#include <algorithm>
#include <array>
#include <cstring>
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

constexpr std::size_t status_size = 32;
constexpr std::size_t hid_piece = 128;
constexpr int reopen_attempts = 20;
constexpr int reset_attempts = 3;
constexpr auto retry_pause = 128ms;

std::optional<std::array<std::uint8_t, status_size>> hub_status(CRtsHub& hub, pipe p = pipe::usb) {
  std::array<std::uint8_t, status_size> s{};
  if (hub.Status(p, s.data(), s.size()) != 0) return std::nullopt;
  return s;
}

// The flash address of an image offset read back from a hub in ROM code: a dual-bank image
// lies in 64 KiB segments, each at twice its offset's segment start.
std::uint32_t rom_readback_address(std::uint32_t offset, bool dual_bank_image) {
  if (!dual_bank_image || offset < 0x10000) return offset;
  return offset + (offset & 0xFFFF0000u);
}

}  // namespace

bool RtsFun_IsRomCode(CRtsHub& hub) {
  auto s = hub_status(hub);
  return s && !((*s)[15] & 0x02);
}

bool RtsFun_IsDualBank(CRtsHub& hub) {
  auto s = hub_status(hub);
  return s && ((*s)[7] & 0x80);
}

bool RtsFun_SupportISPValidation(CRtsHub& hub) {
  auto s = hub_status(hub);
  return s && ((*s)[13] & 0x02);
}

bool erase_with_retries(CRtsHub& hub, pipe p) {
  for (int attempt = 0; attempt < reset_attempts; ++attempt) {
    const bool erased = hub.EraseFlash(p, 0) == 0;
    fwu::sleep_for(retry_pause);
    if (erased) return true;
  }
  return false;
}

bool reset_and_wait(CRtsHub& hub, pipe p, std::uint8_t type, std::uint32_t location, reset_kind kind) {
  std::uint8_t reset_mode = 0;
  if (kind == reset_kind::rom)
    if (auto s = hub_status(hub, p)) reset_mode = (*s)[13];
  bool sent = false;
  for (int attempt = 0; attempt < reset_attempts && !sent; ++attempt) {
    std::uint32_t r = 0;
    switch (kind) {
      case reset_kind::rom: r = hub.HubResetRom(p); break;
      case reset_kind::code: r = hub.HubResetCode(p, 0x01, 0x01); break;
      case reset_kind::plain: r = hub.HubReset(p); break;
    }
    sent = r == 0;
    if (!sent) fwu::sleep_for(retry_pause);
  }
  hub.release();
  hub.setM_bOpened(false);
  if (!sent) return false;
  const auto pause = kind == reset_kind::rom && reset_mode == 1 ? 1s : 2s;
  for (int attempt = 0; attempt < reopen_attempts; ++attempt) {
    fwu::sleep_for(pause);
    if (hub.MP_MultiOpenDevice(type, location)) return true;
  }
  return false;
}

std::uint32_t usb_hub_update(CRtsHub& hub, const std::uint8_t* image, std::uint32_t length, progress_callback cb,
                             void* context) {
  std::vector<std::uint8_t> readback(length);
  if (cb == nullptr) return fail_callback;
  FwImageInfo record;
  record.find_tail = true;
  if (!FwInitFromBuffer(record, false, image, length)) return fail_image;
  const std::uint8_t* bin = record.image.data();
  const std::uint8_t type = hub.m_bDeviceType();
  const std::uint32_t location = hub.m_dwLocationID();
  progress p(cb, context);

  const bool bin_dual = RtsFun_BinIsDualBank(bin, length);
  Logger(log_detail, "bBinDualBank: %d\n", bin_dual);
  bool rom = RtsFun_IsRomCode(hub);
  Logger(log_detail, "bRomCode: %d\n", rom);
  bool in_place = false;
  if (rom) {
    hub.RH_HubSetFlashMode(bin_dual ? 1 : 0);
  } else if (RtsFun_IsDualBank(hub) && bin_dual) {
    Logger(log_summary, "Dual bank and .bin file is Dual\n");
    in_place = true;
  } else {
    Logger(log_summary, "Single bank or .bin file is Single\n");
    if (!reset_and_wait(hub, pipe::usb, type, location, reset_kind::rom)) {
      Logger(log_summary, "Fail To Reset To Rom Code\n");
      return fail_reset;
    }
    if (!RtsFun_IsRomCode(hub)) {
      Logger(log_summary, "Fail To Reset To Rom Code\n");
      state().g_ErrCode = err_not_rom_code;
      return fail_not_rom;
    }
    rom = true;
    hub.RH_HubSetFlashMode(bin_dual ? 1 : 0);
  }

  hub.HubChangeMCUClk(pipe::usb, 0);
  hub.HubChangeMCUClk(pipe::usb, 1);

  if (in_place) {
    Logger(log_summary, "Erase Dual bank Flash\n");
    hub.VdCmdEnable(pipe::usb, 3);
    if (const std::uint32_t r = hub.EraseFlash(pipe::usb, 0x100); r != 0) {
      Logger(log_summary, "Fail to Erase Dual Bank Flash,err: %x\n", r);
      return fail_erase;
    }
  } else {
    Logger(log_summary, "Erase Flash\n");
    hub.VdCmdEnable(pipe::usb, 3);
    if (!erase_with_retries(hub, pipe::usb)) {
      Logger(log_summary, "Fail to Erase Flash\n");
      return fail_erase;
    }
  }

  hub.VdCmdEnable(pipe::usb, 1);
  p.set(10);
  hub.VdCmdEnable(pipe::usb, 3);
  for (std::uint32_t offset = 0; offset < length;) {
    const auto piece = static_cast<std::uint16_t>(std::min<std::uint32_t>(flash_piece, length - offset));
    if (const std::uint32_t r = hub.WriteFlash(pipe::usb, offset, bin + offset, piece); r != 0) {
      Logger(log_summary, "Fail to Write Flash,err: %x\n", r);
      return fail_write;
    }
    offset += piece;
    p.add(piece * 36.0 / length);
  }
  hub.VdCmdEnable(pipe::usb, 1);

  auto read_back = [&](bool mapped) -> std::uint32_t {
    for (std::uint32_t offset = 0; offset < length;) {
      const auto piece = static_cast<std::uint16_t>(std::min<std::uint32_t>(flash_piece, length - offset));
      const std::uint32_t address = mapped ? rom_readback_address(offset, bin_dual) : offset;
      if (const std::uint32_t r = hub.ReadFlash(pipe::usb, address, readback.data() + offset, piece); r != 0) {
        Logger(log_summary, "Fail to Read Flash,err: %x\n", r);
        return fail_read;
      }
      offset += piece;
      p.add(piece * 36.0 / length);
    }
    if (std::memcmp(readback.data(), bin, length) != 0) {
      Logger(log_summary, "Fail to verify flash\n");
      return fail_verify;
    }
    return 0;
  };
  if (rom || !RtsFun_SupportISPValidation(hub)) {
    if (const std::uint32_t r = read_back(rom); r != 0) return r;
  } else if (const std::uint32_t r = hub.ISPValidation(pipe::usb, 1); r == 0) {
    p.add(30);
  } else {
    Logger(log_summary, "Fail to ISPValidation,err: %x\n", r);
    hub.VdCmdEnable(pipe::usb, 3);
    if (!erase_with_retries(hub, pipe::usb)) {
      Logger(log_summary, "Fail to Erase Flash\n");
      return fail_erase;
    }
    hub.VdCmdEnable(pipe::usb, 1);
    return fail_rejected;
  }

  hub.HubChangeMCUClk(pipe::usb, 0);
  p.add(10);
  if (!reset_and_wait(hub, pipe::usb, type, location, reset_kind::code)) {
    Logger(log_summary, "Fail to Reset to Flash Code\n");
    return fail_reset;
  }
  p.set(100);
  return 0;
}

std::uint32_t hid_hub_update(CRtsHub& hub, const std::uint8_t* image, std::uint32_t length, progress_callback cb,
                             void* context) {
  Logger(log_summary, "Begin Update HID fw \n");
  if (cb == nullptr) {
    Logger(log_summary, "pProgressCallback fail \n");
    return fail_callback;
  }
  FwImageInfo record;
  record.find_tail = true;
  if (!FwInitFromBuffer(record, false, image, length)) return fail_image;
  // The function takes whole 128-byte pieces only: a rest would never reach the flash.
  if (length % hid_piece != 0) {
    Logger(log_summary, "HID fw length %u is not a multiple of %zu\n", length, hid_piece);
    return fail_image;
  }
  const std::uint8_t* bin = record.image.data();
  progress p(cb, context);
  // Every failure once the first command went out leaves the function in flash code.
  auto failed = [&](std::uint32_t code) {
    hub.HID_EnableHighClockMode(0);
    hub.HID_HubResetCode(0, 0);
    return code;
  };

  if (const std::uint32_t r = hub.HID_VdCmdEnable(3); r != 0) {
    Logger(log_summary, "UpdateFw Vdcmdenable(3) fail,ret:%#x \n", r);
    return failed(fail_hid_vendor);
  }
  std::array<std::uint8_t, status_size> status{};
  if (hub.HID_Status(status.data(), status.size()) != 0) {
    Logger(log_summary, "HID_Status fail \n");
    return failed(fail_hid_vendor);
  }
  if (const std::uint32_t r = hub.HID_EnableHighClockMode(1); r != 0)
    Logger(log_summary, "HID_EnableHighClockMode not support,ret:%#x \n", r);
  if (const std::uint32_t r = hub.HID_ErasePareBank(); r != 0) {
    Logger(log_summary, "HID_ErasePareBank,ret:%#x \n", r);
    return failed(fail_erase);
  }
  p.set(10);
  Logger(log_summary, "Write Flash...\n");
  const std::uint32_t pieces = length / hid_piece;
  for (std::uint32_t i = 0; i < pieces; ++i) {
    if (const std::uint32_t r = hub.HID_WriteFlash(i * hid_piece, bin + i * hid_piece, hid_piece); r != 0) {
      Logger(log_summary, "Fail to Write Flash,ret:%#x \n", r);
      return failed(fail_write);
    }
    if (i % 8 == 0) p.add(1024.0 / length * 70);
  }
  Logger(log_summary, "Write Flash done. \n");
  Logger(log_summary, "Verify Flash...\n");
  if (status[13] & 0x02) {
    std::uint8_t answer = 0;
    if (const std::uint32_t r = hub.HID_VerifyUpdateFW(answer); r != 0) {
      Logger(log_summary, "Fail to Verify Update FW ,ret:%#x \n", r);
      return failed(fail_verify);
    }
  }
  Logger(log_summary, "Verify Flash done\n");
  p.add(10);
  if (const std::uint32_t r = hub.HID_EnableHighClockMode(0); r != 0) {
    Logger(log_summary, "Setssc 0 fail,ret:%#x \n", r);
    return failed(fail_hid_clock);
  }
  Logger(log_summary, "Reset to Flash...\n");
  if (const std::uint32_t r = hub.HID_HubResetCode(0, 0); r != 0) {
    Logger(log_summary, "Fail to reset to flash ,ret:%#x \n", r);
    return failed(fail_reset);
  }
  Logger(log_summary, "Reset to Flash done\n");
  p.set(100);
  Logger(log_summary, "Update HID fw success \n");
  return 0;
}

}  // namespace rts::bridge
