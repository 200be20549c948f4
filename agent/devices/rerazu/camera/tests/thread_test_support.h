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

#include "agent/devices/rerazu/camera/camera_messages.h"
#include "agent/updates/fw_controller.h"
#include "agent/updates/fw_update_setup.h"
#include "common/ipc/request.h"

namespace hvx::camera_testing {

// What a recording item saw, one text per message: "camera <native id>", "hid <usage page>",
// "dfu <native id>", "removal", "request <path>", "hub <id>", "task", "enter <device id>",
// "exit <0|1>", and "created"/"destroyed" for the item itself.
class message_log {
 public:
  void add(std::string entry);
  std::vector<std::string> entries();
  // Waits until the log holds n entries; false after the time is up.
  bool wait_for(std::size_t n);

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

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

 private:
  std::shared_ptr<message_log> log_;
};

class fake_fw_setup : public hvx::devices::fw_update_setup {
 public:
  guard lock() override;
  bool block_arrival(const guard& held, int vendor_id, int product_id, hvx::devices::action_fifo* thread) override;
  void prepare_for_fwu(const hvx::devices::enter_fwu_message& message,
                       const std::vector<std::shared_ptr<const hvx::devices::usb_auxiliary_chip>>& chips) override;
  void end_task(const std::string& name, bool result, const std::string& target, bool only_interruptible) override;
  void forget_device(hvx::devices::action_fifo* thread) override;

  // The running task holds these (vendor id, product id) back.
  void hold(int vendor_id, int product_id);
  // Ends the running task as the setup does: under its lock, exit_fwu (result, false) on
  // every held thread.
  void finish_task(bool result);
  std::vector<std::string> events();  // "prepare <id>", "end <name> <0|1>", "forget", "block"
  std::size_t held_threads();
  // The message of the last prepare_for_fwu: the update the setup would start.
  std::optional<hvx::devices::enter_fwu_message> last_prepared();
  // Runs inside block_arrival, with the setup's lock held.
  std::function<void()> while_blocking;

 private:
  std::mutex mutex_;
  std::mutex events_mutex_;
  std::set<std::pair<int, int>> held_ids_;
  std::vector<hvx::devices::action_fifo*> held_;
  std::vector<std::string> events_;
  std::optional<hvx::devices::enter_fwu_message> last_prepared_;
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

// A routed request whose replies the test can read.
struct routed_request {
  std::shared_ptr<hvx::router::request> request;
  std::shared_ptr<std::vector<hvx::protocol::Message>> replies = std::make_shared<std::vector<hvx::protocol::Message>>();
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::vector<hvx::protocol::Message> received();
};
routed_request make_request(hvx::protocol::Message::Verb verb, const std::string& path,
                            const google::protobuf::Message* payload = nullptr);

device_detection::usb_info camera_usb(int vendor_id, int product_id, const std::string& serial,
                                      const std::string& native_id);
device_detection::hid_info camera_hid(int vendor_id, int product_id, const std::string& serial, int location,
                                      int usage_page, int usage);

}  // namespace hvx::camera_testing
