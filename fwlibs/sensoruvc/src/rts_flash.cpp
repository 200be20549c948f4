// See rts_flash.h.
#include "rts_flash.h"

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

#include "common/util/fwu_clock.h"

namespace rts::uvc {

namespace fwu = hvx::fwu::clock;

namespace {

constexpr std::uint32_t spi_setup = 0xFE96, spi_mode = 0xFEBA, spi_control = 0xFEB8, spi_pins = 0xFE9D;
constexpr std::uint32_t spi_command = 0xFEB0, spi_address0 = 0xFEB1, spi_address1 = 0xFEB2, spi_address2 = 0xFEB3;
constexpr std::uint32_t spi_transfer = 0xFEB4, spi_length = 0xFEB5, spi_data = 0xFEB6, spi_buffer = 0xE2C0,
                        spi_direction = 0xFEBC, spi_start = 0xFEB7;
constexpr std::uint8_t spi_done = 0x40;
constexpr int spi_polls = 41;
constexpr int erase_tries = 6;
constexpr std::uint32_t sector_size = 4096;

bool writes(rts_device_handle* h, std::initializer_list<std::pair<std::uint32_t, std::uint8_t>> sequence) {
  for (auto [address, value] : sequence)
    if (rts_write_xmem(h, address, value) != 0) return false;
  return true;
}

// Polls the SPI start register until its done bit, `pause_ms` before each read; false only for
// a failed read (41 reads without the bit go on).
bool poll_spi(rts_device_handle* h, int pause) {
  for (int i = 0; i < spi_polls; ++i) {
    pause_ms(pause);
    std::uint8_t v = 0;
    if (rts_read_xmem(h, spi_start, 1, &v) != 0) return false;
    if (v & spi_done) return true;
  }
  return true;
}

void mark_spi_failure(rts_device_handle* h) {
  std::uint8_t v = 0;
  if (rts_read_xmem(h, spi_control, 1, &v) == 0) rts_write_xmem(h, spi_control, static_cast<std::uint8_t>(v | 0x01));
}

void clean_up_spi(rts_device_handle* h) {
  rts_write_xmem(h, spi_pins, 0x00);
  rts_write_xmem(h, spi_control, 0x02);
  rts_write_xmem(h, spi_setup, 0x00);
}

// The chip-id groups whose pins change around write protection.
enum class wp_group { d000_e000, group_0020_e010, group_6010_9010, none };

wp_group group_of(std::uint16_t id) {
  const std::uint16_t v = id & 0xF0F0;
  if (v == 0xD000 || (v & 0xE0F0) == 0xE000) return wp_group::d000_e000;
  if (v == 0x0020 || v == 0xE010) return wp_group::group_0020_e010;
  if (v == 0x6010 || v == 0x9010) return wp_group::group_6010_9010;
  return wp_group::none;
}

// Writes the flash status register and waits until the flash is no longer busy.
int write_status_register(rts_device_handle* h, std::uint8_t value, const char* who) {
  if (rts_vendor_out(h, 0x31, 0, 0, &value, 1) != 0) return rts_write_failed;
  for (int i = 0; i < 20; ++i) {
    std::uint8_t status = 0;
    if (rts_send_request(h, {0xC0, 0x30, 0, 0, 1, &status}) != 0) return rts_read_failed;
    if (!(status & 0x01)) return rts_ok;
    pause_ms(50);
  }
  rts_log(log_info, "Waiting for fail, at %s\n", who);
  return rts_wait_failed;
}

}  // namespace

int rts_read_chip_id(rts_device_handle* h, std::uint16_t& id) {
  std::uint8_t bytes[2] = {};
  const int r = rts_read_xmem(h, reg_chip_id, 2, bytes);
  if (r == 0) id = static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
  return r;
}

namespace {

// The SPI flash's write-protect pins set to `level` (true leaves the flash writable), after their
// enables; which pins a chip wires depends on its group.
int set_flash_wp_pins(rts_device_handle* h, bool level) {
  rts_modify_xmem(h, reg_pin_a0, 0x01, true);
  rts_modify_xmem(h, reg_pin_a6, 0x01, level);
  std::uint16_t id = 0;
  if (rts_read_chip_id(h, id) != 0) return rts_read_failed;
  switch (group_of(id)) {
    case wp_group::d000_e000:
      rts_modify_xmem(h, reg_pin_a1, 0x04, true);
      rts_modify_xmem(h, reg_pin_a7, 0x04, level);
      break;
    case wp_group::group_0020_e010: rts_modify_xmem(h, reg_group, 0x05, level); break;
    case wp_group::group_6010_9010:
      rts_modify_xmem(h, reg_pin_a1, 0x0C, true);
      rts_modify_xmem(h, reg_pin_a7, 0x0C, level);
      break;
    case wp_group::none: break;
  }
  return rts_ok;
}

}  // namespace

int rts_spi_sf_disable_wp(rts_device_handle* h) {
  if (const int r = set_flash_wp_pins(h, true); r != rts_ok) return r;
  return write_status_register(h, 0x00, "rts_spi_sf_disable_wp");
}

int rts_spi_sf_enable_wp(rts_device_handle* h) {
  if (const int r = set_flash_wp_pins(h, false); r != rts_ok) return r;
  return write_status_register(h, 0x8C, "rts_spi_sf_enable_wp");
}

int rts_eeprom_disable_wp(rts_device_handle* h) {
  rts_modify_xmem(h, reg_pin_a0, 0x20, true);
  rts_modify_xmem(h, reg_pin_a6, 0x20, false);
  rts_modify_xmem(h, reg_pin_a1, 0x20, true);
  rts_modify_xmem(h, reg_pin_a7, 0x02, false);
  return rts_ok;
}

int rts_eeprom_enable_wp(rts_device_handle* h) {
  rts_modify_xmem(h, reg_pin_a0, 0x20, false);
  rts_modify_xmem(h, reg_pin_a6, 0x01, true);
  rts_modify_xmem(h, reg_pin_a1, 0x02, false);
  rts_modify_xmem(h, reg_pin_a7, 0x01, true);
  return rts_ok;
}

bool rts_sf_write_enable(rts_device_handle* h) {
  if (!writes(h, {{spi_command, 0x06}, {spi_transfer, 0xF7}, {spi_start, 0x80}})) return false;
  for (int i = 0; i < spi_polls; ++i) {
    pause_ms(10);
    std::uint8_t v = 0;
    if (rts_read_xmem(h, spi_start, 1, &v) != 0) {
      mark_spi_failure(h);
      return false;
    }
    if (v & spi_done) return true;
  }
  return true;
}

int rts_sf_erase_sector(rts_device_handle* h, std::uint32_t address) {
  std::vector<std::uint8_t> sector(sector_size);
  for (int attempt = 1; attempt <= erase_tries; ++attempt) {
    const bool issued =
        writes(h, {{spi_setup, 0x10}, {spi_mode, 0x03}, {spi_control, 0x82}, {spi_pins, 0x1F}}) &&
        rts_sf_write_enable(h) &&
        writes(h, {{spi_command, 0x01}, {spi_transfer, 0xF7}, {spi_length, 0x01}, {spi_data, 0x00}, {spi_buffer, 0x00},
                   {spi_direction, 0xC0}}) &&
        [&] {
          if (poll_spi(h, 50)) return true;
          mark_spi_failure(h);
          return false;
        }() &&
        rts_sf_write_enable(h) && (pause_ms(1), true) &&
        writes(h, {{spi_command, 0x20},
                   {spi_transfer, 0xF7},
                   {spi_address0, static_cast<std::uint8_t>(address)},
                   {spi_address1, static_cast<std::uint8_t>(address >> 8)},
                   {spi_address2, static_cast<std::uint8_t>(address >> 16)},
                   {spi_start, 0x81}}) &&
        poll_spi(h, 50);
    if (!issued) {
      clean_up_spi(h);
      return rts_erase_failed;
    }
    pause_ms(1);
    clean_up_spi(h);
    pause_ms(1);
    if (rts_sf_read(h, address, sector_size, sector.data()) != 0) return rts_erase_failed;
    if (std::all_of(sector.begin(), sector.end(), [](std::uint8_t b) { return b == 0xFF; })) return rts_ok;
    if (attempt == erase_tries) return rts_erase_failed;
    pause_ms(1000 * attempt);
  }
  return rts_erase_failed;
}

// ---- the LED ----

void led_blinker::start(rts_device_handle* handle) {
  stop();
  state().led_on.store(true);
  thread_ = std::thread([this, handle] { run(handle); });
}

void led_blinker::stop() {
  {
    std::lock_guard lock(mutex_);
    state().led_on.store(false);
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool led_blinker::hold(int ms) {
  std::unique_lock lock(mutex_);
  return !fwu::wait_for(cv_, lock, std::chrono::milliseconds(ms), [] { return !state().led_on.load(); });
}

void led_blinker::run(rts_device_handle* h) {
  bool failed = false;
  while (state().led_on.load()) {
    rts_write_xmem(h, reg_pin_a0, 0x80);
    if (rts_write_xmem(h, reg_pin_a6, 0x80) != 0) {
      failed = true;
      break;
    }
    if (!hold(500)) break;
    // Off for as long as it was on.
    if (rts_write_xmem(h, reg_pin_a6, 0x00) != 0) {
      failed = true;
      break;
    }
    hold(500);
    if (rts_write_xmem(h, reg_pin_a0, 0x00) != 0) {
      failed = true;
      break;
    }
  }
  if (failed) {
    rts_log(log_error, "light on fail\n");
    return;
  }
  rts_write_xmem(h, reg_pin_a6, 0x00);
  rts_write_xmem(h, reg_pin_a0, 0x00);
}

}  // namespace rts::uvc
