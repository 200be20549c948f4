// The task that writes a camera's EEPROM from an S-record image (S19, 16-bit addresses), one
// byte per request, keeping or converting the brand byte of the products that hold one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fwupdaters/rerazu/update_task.h"

namespace hvx::rerazu_updater {

struct s19_record {
  std::uint16_t address = 0;
  std::vector<std::uint8_t> data;
};

// One S0 ... S9 section of the image.
struct s19_block {
  std::uint16_t header_address = 0;
  std::vector<std::uint8_t> header_data;
  std::vector<s19_record> records;
};

class video_eeprom_update_task : public update_task {
 public:
  static constexpr std::uint16_t brand_address = 0x0121;
  static constexpr std::uint8_t brand_varnell = 0xAA;
  static constexpr std::uint8_t brand_harvenix = 0xBB;

  // The image parse alone (tests and the fuzz target use it); fills `blocks`.
  bool parse_s19();
  std::vector<std::string> split_binary_into_lines() const;
  bool read_image_byte(std::uint16_t address, std::uint8_t& value) const;
  std::size_t count_image_bytes() const;
  const std::vector<s19_block>& image_blocks() const { return m_blocks; }

 protected:
  bool do_perform_update() override;

 private:
  bool parse_image();
  bool read_varnell_info();
  bool write_varnell_info();
  void requested_varnell_conversion(bool current_is_varnell, bool& target_is_varnell) const;
  bool send_image();

  std::int32_t m_progress = 0;
  bool m_target_is_varnell = false;
  std::vector<s19_block> m_blocks;
};

}  // namespace hvx::rerazu_updater
