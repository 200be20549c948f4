// The camera chip's flash beyond plain reads and writes: write protection of the serial flash
// and the EEPROM, sector erase through the chip's SPI master, and the indicator LED's blinking
// during a download.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "rts_access.h"

namespace rts::uvc {

// Chip registers.
inline constexpr std::uint32_t reg_chip_id = 0xFE21;
inline constexpr std::uint32_t reg_pin_a0 = 0xFEA0;
inline constexpr std::uint32_t reg_pin_a1 = 0xFEA1;
inline constexpr std::uint32_t reg_pin_a6 = 0xFEA6;
inline constexpr std::uint32_t reg_pin_a7 = 0xFEA7;
inline constexpr std::uint32_t reg_group = 0xFF9C;
inline constexpr std::uint32_t reg_download = 0xFF92;
inline constexpr std::uint32_t reg_white_light = 0xFFC0;

// The chip id (2 bytes at 0xFE21, little-endian); a request result on failure.
int rts_read_chip_id(rts_device_handle* handle, std::uint16_t& id);

int rts_spi_sf_disable_wp(rts_device_handle* handle);
int rts_spi_sf_enable_wp(rts_device_handle* handle);
int rts_eeprom_disable_wp(rts_device_handle* handle);
int rts_eeprom_enable_wp(rts_device_handle* handle);
bool rts_sf_write_enable(rts_device_handle* handle);
// 0 when the sector reads blank after an erase; -61 otherwise.
int rts_sf_erase_sector(rts_device_handle* handle, std::uint32_t address);

// The LED blinking on a download's handle while the library's LED flag is set.
class led_blinker {
 public:
  void start(rts_device_handle* handle);
  // Clears the flag, wakes the thread and waits for its end (it turns the LED off).
  void stop();
  ~led_blinker() { stop(); }

 private:
  void run(rts_device_handle* handle);
  // Waits up to ms while the flag stays set; false once it is clear.
  bool hold(int ms);
  std::mutex mutex_;
  std::condition_variable cv_;
  std::thread thread_;
};

}  // namespace rts::uvc
