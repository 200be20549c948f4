// The AIT chip's vendor unit: firmware version commands for some other firms' cameras
// and the four steps of writing a firmware image.
#pragma once

#include <cstdint>

#include "uvc/xu_controls.h"

namespace hvx::devices::uvc::xu {

class ait_custom : public extension_unit {
 public:
  // What check_update_finalize reports.
  enum finalize_state : std::uint8_t { not_read = 0, other_answer = 1, finished = 2, busy = 3 };

  static constexpr std::uint8_t initial_chunk_length = 32;

  explicit ait_custom(platform_impl& p);
  ait_custom(ait_custom const&) = default;

  bool get_firmware_version(version& out, std::uint16_t vid, std::uint16_t pid);
  bool init_update(std::uint32_t image_size, bool new_protocol);
  std::uint8_t get_data_chunk_size();
  bool send_data(bytes const& chunk);
  bool start_update_finalize(std::uint32_t image_size, bool new_protocol);
  std::uint8_t check_update_finalize();

  binary_raw_control<1, 8> version_command;
  binary_raw_control<2, 8> version_result;
  binary_raw_control<3, initial_chunk_length, true> data_chunk;
  binary_raw_control<4, 8> update_command;
  binary_raw_control<5, 8> update_result;

 private:
  bool new_protocol_size_ok(std::uint32_t image_size);
  bool write_update_command(std::uint8_t step, std::uint32_t image_size, bool new_protocol);
};

}  // namespace hvx::devices::uvc::xu
