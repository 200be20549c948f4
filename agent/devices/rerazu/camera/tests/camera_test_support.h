// Helpers of the camera family's tests: a camera object on the recording platform whose
// controls the test offers one by one, and catalog rows to open it with.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/devices/rerazu/camera/camera_catalog.h"
#include "agent/devices/rerazu/uvc/tests/test_support.h"
#include "common/testing/cadro_root_test.h"

namespace hvx::camera_testing {

using hvx::devices::uvc::bytes;
using hvx::devices::uvc::requests;
using hvx::devices::uvc::testing::fake_camera;

// Unit ids of the full test camera (uvc test support: extension units numbered in camera order).
namespace unit_ids {
namespace uvc_testing = hvx::devices::uvc::testing;
inline constexpr std::uint8_t terminal = uvc_testing::terminal_id;
inline constexpr std::uint8_t processing = uvc_testing::processing_id;
inline constexpr std::uint8_t device_information = uvc_testing::xu_ids::device_information;
inline constexpr std::uint8_t videopipe = uvc_testing::xu_ids::videopipe;
inline constexpr std::uint8_t peripheral = uvc_testing::xu_ids::peripheral;
inline constexpr std::uint8_t app_settings = uvc_testing::xu_ids::app_settings;
inline constexpr std::uint8_t video_statistics = uvc_testing::xu_ids::video_statistics;
inline constexpr std::uint8_t test_debug = uvc_testing::xu_ids::test_debug;
inline constexpr std::uint8_t realtek = uvc_testing::xu_ids::realtek;
inline constexpr std::uint8_t tevrin = uvc_testing::xu_ids::tevrin_camera;
}  // namespace unit_ids

// A camera with every unit declared and, until the test offers them, every control refused
// (GET_INFO stalls, so the control counts as absent).
class camera_rig {
 public:
  camera_rig();

  // The control answers GET_INFO with info and its range requests with the given values
  // (little-endian in `length` bytes); GET_CUR answers `current`.
  void offer(std::uint8_t unit, std::uint8_t selector, std::uint8_t info, std::uint8_t length,
             std::int64_t minimum = 0, std::int64_t maximum = 0, std::int64_t resolution = 1,
             std::int64_t default_value = 0);
  void current(std::uint8_t unit, std::uint8_t selector, bytes value);
  // The SET_CUR requests sent so far, as "unit:selector=hex".
  std::vector<std::string> writes() const;
  void forget_requests() { platform_ptr->sent.clear(); }
  // Hands the camera over (to an implementation); platform_ptr stays valid while it lives.
  std::unique_ptr<hvx::devices::uvc::camera> take();

  std::unique_ptr<fake_camera> camera;
  hvx::devices::uvc::fake_platform_impl* platform_ptr = nullptr;
};

// A fresh CADRO_ROOT with the process log captured, debug lines included.
class logged_camera_test : public hvx::testing::cadro_root_test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Log messages (without tag, time and thread) equal to the text, its line end left out.
  int count_log(const std::string& text);
  std::unique_ptr<hvx::testing::log_capture> log_;
};

bytes le(std::int64_t value, std::uint8_t length);

// A row of the maker's camera with no camera flag set and neither quirk.
hvx::devices::camera_nameplate plain_row();

}  // namespace hvx::camera_testing
