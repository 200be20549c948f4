// The update flows behind the exported update functions, run on the library's device object;
// each returns an update result (0 success, 1 SMBus PD success, or a code 0xA226 to 0xA23A).
#pragma once

#include <cstdint>

#include "rts_hub.h"

namespace rts::bridge {

using progress_callback = void (*)(void* context, std::uint8_t percent);

std::uint32_t usb_hub_update(CRtsHub& hub, const std::uint8_t* image, std::uint32_t length, progress_callback cb,
                             void* context);
std::uint32_t hid_hub_update(CRtsHub& hub, const std::uint8_t* image, std::uint32_t length, progress_callback cb,
                             void* context);
// Over USB vendor requests (pipe::usb) or through the billboard driver service (pipe::driver).
std::uint32_t billboard_pd_update(CRtsHub& hub, pipe p, const std::uint8_t* image, std::uint32_t length,
                                  progress_callback cb, void* context);
std::uint32_t smbus_pd_update(CRtsHub& hub, const std::uint8_t* image, std::uint32_t length, progress_callback cb,
                              void* context);

struct scalar_options {
  std::uint32_t write_protect = 0;
  std::uint32_t gpio = 0;
  bool user_code = false;
  std::uint16_t first_block = 0;
  std::uint16_t block_count = 0;
  bool with_tag = false;
  std::uint16_t tag = 0;
};
std::uint32_t scalar_update(CRtsHub& hub, const std::uint8_t* image, std::uint32_t length, const scalar_options& o,
                            progress_callback cb, void* context);

// Steps shared by the flows.
enum class reset_kind : char { rom = '!', code = '"', plain = 0 };
bool RtsFun_IsRomCode(CRtsHub& hub);
bool RtsFun_IsDualBank(CRtsHub& hub);
bool RtsFun_SupportISPValidation(CRtsHub& hub);
// RH_EraseFlash (or BB_EraseFlash) at address 0: up to 3 attempts, 128 ms after each.
bool erase_with_retries(CRtsHub& hub, pipe p);
// Resets the device into ROM code, into flash code or plainly, lets it go and opens it again
// at the same location (the hub re-enumerates there).
bool reset_and_wait(CRtsHub& hub, pipe p, std::uint8_t type, std::uint32_t location, reset_kind kind);
// CRC-8 with polynomial 0x07, initial value 0, no reflection, no final XOR.
std::uint8_t crc8_smbus(const std::uint8_t* data, std::size_t length);

// The hub flows' result codes.
inline constexpr std::uint32_t fail_not_rom = 0xA227;
inline constexpr std::uint32_t fail_image = 0xA230;
inline constexpr std::uint32_t fail_hid_vendor = 0xA231;
inline constexpr std::uint32_t fail_hid_clock = 0xA233;
inline constexpr std::uint32_t fail_erase = 0xA234;
inline constexpr std::uint32_t fail_write = 0xA235;
inline constexpr std::uint32_t fail_callback = 0xA236;
inline constexpr std::uint32_t fail_verify = 0xA237;
inline constexpr std::uint32_t fail_reset = 0xA238;
inline constexpr std::uint32_t fail_read = 0xA239;
inline constexpr std::uint32_t fail_rejected = 0xA23A;

}  // namespace rts::bridge
