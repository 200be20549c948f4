// Stand-ins for the camera family's tests: a camera item that records what its worker
// delivers, a firmware-update setup that holds arrivals back on request, and routed
// requests whose replies the test keeps.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "agent/devices/framework/core/tests/worker_test_support.h"
#include "agent/devices/rerazu/camera/camera_messages.h"
#include "agent/updates/fw_controller.h"
#include "agent/updates/fw_update_setup.h"
#include "common/ipc/request.h"

namespace hvx::camera_testing {

using hvx::worker_testing::fake_fw_setup;
using hvx::worker_testing::make_request;
using hvx::worker_testing::message_log;
using hvx::worker_testing::routed_request;

// The recording item's texts: "camera <native id>", "hid <usage page>", "dfu <native id>",
// "removal", "side channel removal <1|2|3>" (app settings, dynamic crop, button), "request
// <path>", "hub <id>", "task", "enter <device id>", "exit <0|1>", and
// "created"/"destroyed" for the item itself.

class recording_item : public hvx::devices::camera_item {
 public:
  explicit recording_item(std::shared_ptr<message_log> log);
  ~recording_item() override;
  void operator()(const hvx::devices::camera_arrival_message& m) override;
  void operator()(const device_detection::hid_info& m) override;
  void operator()(const hvx::devices::removal_message& m) override;
  void operator()(const hvx::devices::camera_dfu_arrival_message& m) override;
  void operator()(const hvx::devices::request_message& m) override;
  void operator()(const hvx::devices::primary_hub_message& m) override;
  void operator()(const hvx::devices::task_message& m) override;
  void operator()(const hvx::devices::enter_fwu_message& m) override;
  void operator()(const hvx::devices::exit_fwu_message& m) override;
  void operator()(const hvx::devices::side_channel_removal_message& m) override;

 private:
  std::shared_ptr<message_log> log_;
};

// Firmware controllers as the update subsystem would build them: each keeps its configuration
// and its flag callback, and answers the flags the test sets.
class fixture_fw_controllers {
 public:
  struct record {
    hvx::devices::fw_controller::component_configuration configuration;
    std::function<void()> on_flags_changed;
    bool alive = true;
  };
  hvx::devices::fw_controller_factory factory();
  std::vector<std::shared_ptr<record>> made();
  void set_flags(bool available, bool critical, bool in_progress);

 private:
  class controller;
  std::mutex mutex_;
  std::vector<std::shared_ptr<record>> made_;
  std::shared_ptr<std::array<bool, 3>> flags_ = std::make_shared<std::array<bool, 3>>();
};

device_detection::usb_info camera_usb(int vendor_id, int product_id, const std::string& serial,
                                      const std::string& native_id);
device_detection::hid_info camera_hid(int vendor_id, int product_id, const std::string& serial, int location,
                                      int usage_page, int usage);

}  // namespace hvx::camera_testing
