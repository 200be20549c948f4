// Shared helpers of the UVC library tests: a log recorder, descriptor builders, a bound
// camera on the recording platform and a way to ask Python for reference values.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "uvc/camera.h"
#include "uvc/fake/fake_platform.h"
#include "uvc/logging.h"
#include "uvc/string_helper.h"

namespace hvx::devices::uvc::testing {

struct log_line {
  util::logging::log_level level;
  std::string category;
  std::string message;
};

// Collects every line the library logs while it lives.
class log_recorder {
 public:
  log_recorder();
  ~log_recorder();
  bool contains(util::logging::log_level level, std::string const& text) const;
  std::vector<log_line> lines;
};

// Output of a shell command (Python reference values); fails the test when it does not run.
std::string run_command(std::string const& command);

bytes camera_terminal_descriptor(std::uint8_t id, std::uint32_t caps, std::uint8_t control_size = 3);
bytes processing_unit_descriptor(std::uint8_t id, std::uint32_t caps, std::uint8_t control_size = 3);
bytes extension_unit_descriptor(std::uint8_t id, util::guid const& guid, std::uint32_t bits,
                                std::uint8_t control_size = 4, std::uint8_t pins = 1);
bytes vc_header_descriptor(std::uint16_t total_length);
bytes concat(std::vector<bytes> const& parts);

// Unit ids of the standard test camera.
inline constexpr std::uint8_t terminal_id = 1;
inline constexpr std::uint8_t processing_id = 2;
inline constexpr std::uint8_t first_xu_id = 10;  // extension units in camera order from here
inline constexpr std::uint8_t interface_number = 0;

// The extension units' ids in the full control block.
namespace xu_ids {
inline constexpr std::uint8_t device_information = first_xu_id;
inline constexpr std::uint8_t videopipe = first_xu_id + 1;
inline constexpr std::uint8_t peripheral = first_xu_id + 2;
inline constexpr std::uint8_t app_settings = first_xu_id + 3;
inline constexpr std::uint8_t video_statistics = first_xu_id + 4;
inline constexpr std::uint8_t test_debug = first_xu_id + 5;
inline constexpr std::uint8_t ait_custom = first_xu_id + 6;
inline constexpr std::uint8_t microsoft = first_xu_id + 7;
inline constexpr std::uint8_t elgato = first_xu_id + 8;
inline constexpr std::uint8_t realtek = first_xu_id + 9;
inline constexpr std::uint8_t tevrin_camera = first_xu_id + 10;
inline constexpr std::uint8_t lenovo_smart = first_xu_id + 11;
inline constexpr std::uint8_t huddly_iq = first_xu_id + 12;
}  // namespace xu_ids

// Every unit of the library with all control bits set, extension units at their xu_ids.
bytes full_control_block();

using fake_camera = raw_camera<fake_platform_impl>;

// A camera object on the recording platform, bound to the given descriptors.
std::unique_ptr<fake_camera> make_bound_camera(bytes const& control_block = full_control_block());

std::string hex(bytes const& b);
// The SETUP packet of a recorded request as hex text.
std::string packet_hex(recorded_request const& r);

}  // namespace hvx::devices::uvc::testing
