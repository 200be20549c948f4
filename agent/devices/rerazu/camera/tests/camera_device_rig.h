// The surroundings of a camera device's settings, routes and side channels in tests: a
// worker whose queue the test runs, a linker that serves the device's routes on the
// process router, a listener of the broadcasts, a camera host around an implementation on
// the recording platform, and a HID layer whose devices the test feeds with reports.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/devices/framework/core/action_fifo.h"
#include "agent/devices/rerazu/camera/camera_host.h"
#include "agent/devices/rerazu/camera/camera_persistence.h"
#include "camera_test_support.h"
#include "common/ipc/protobuf_responder.h"
#include "common/ipc/tests/ipc_test_support.h"
#include "detection/records.hpp"
#include "platform/hid/hid_service.hpp"
#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::camera_testing {

// Runs nothing by itself: the test runs what was posted, on its own thread.
class manual_worker : public hvx::devices::action_fifo {
 public:
  void stop() override {}
  void post_request(const std::shared_ptr<hvx::router::request>& request, const route_handler& handler,
                    std::uint32_t token) override;
  void cancel_requests(std::uint32_t) override {}
  void post_task(std::function<void()> task, const void* owner) override;
  void drop_tasks(const void* owner) override;
  bool enter_fwu(const hvx::devices::enter_fwu_message&) override { return false; }
  void exit_fwu(bool, bool) override {}
  void set_keep_alive(int) override {}

  // Waits (a few seconds at most) until that many tasks are queued; false when they are not.
  bool wait_for_tasks(std::size_t count);
  std::size_t queued();
  // Runs every queued task in order, also those queued meanwhile.
  void run_all();

 private:
  struct task {
    std::function<void()> run;
    const void* owner;
  };
  std::mutex mutex_;
  std::condition_variable added_;
  std::deque<task> queue_;
};

// Registers each route on the process router so that pushed messages reach the handler at
// once; keeps the registrations in order.
class router_linker : public hvx::router::protobuf_linker {
 public:
  ~router_linker() override;
  void register_link(const hvx::router::protobuf_link& link, std::shared_ptr<google::protobuf::Message> prototype) override;
  void unregister_link(const hvx::router::protobuf_link& link) override;
  // "VERB path" of every registered link, in registration order.
  std::vector<std::string> routes() const;

 private:
  struct entry {
    hvx::router::protobuf_link link;
    std::uint32_t token = 0;
  };
  std::vector<entry> entries_;
};

// Keeps every broadcast of the given paths.
class settings_listener {
 public:
  struct entry {
    std::string path;
    hvx::protocol::devices::Rerazu::Settings settings;
  };
  explicit settings_listener(std::vector<std::string> paths);
  ~settings_listener();
  std::vector<entry> entries();
  void clear();

 private:
  std::mutex mutex_;
  std::vector<entry> entries_;
};

class test_host : public hvx::devices::camera_host {
 public:
  std::string device_id() const override { return id; }
  hvx::devices::uvc_device_impl_base* implementation() override { return impl.get(); }
  const hvx::devices::camera_nameplate& camera_row() const override { return row; }
  std::string settings_serial() const override { return serial; }
  void on_managed_changed() override { ++managed_changes; }

  std::string id = "2B9A_0101_SN1";
  std::string serial = "SN1";
  hvx::devices::camera_nameplate row;
  std::unique_ptr<hvx::devices::uvc_device_impl_base> impl;
  int managed_changes = 0;
};

// A HID layer whose opened devices the test drives: every open succeeds unless refused.
class fake_hid_service : public hvx::platform::hid::hid_service {
 public:
  class connection;

  std::vector<hvx::platform::device_node> devices() override { return {}; }
  hvx::platform::watch_ptr watch(node_callback, node_callback) override { return nullptr; }
  std::unique_ptr<hvx::platform::hid::hid_connection> open(const hvx::platform::device_node& node,
                                                           std::string& error) override;

  // Delivers an input report on the connection of the node's path, as the HID layer's thread would.
  bool deliver(const std::string& path, std::vector<std::uint8_t> report);
  bool is_connected(const std::string& path);
  bool refuse_open = false;

 private:
  std::mutex mutex_;
  std::map<std::string, connection*> open_;
};

// A side-channel record of the camera with the given usage; its node carries the input
// report size the HID transport asks for.
device_detection::hid_info side_channel_record(std::int32_t usage_page, std::int32_t usage, const std::string& path);

// A process with its router and encrypted settings, and a camera host whose implementation
// the test opens on the recording platform once it has offered the controls.
class camera_parts_test : public hvx::ipc_testing::router_test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Builds the implementation as an arrival does and reads the stored common settings.
  void open_camera();
  hvx::devices::device_key own_key() const { return {1, host.row.codename, host.serial}; }
  hvx::devices::device_key model_key() const { return {1, host.row.codename, ""}; }

  camera_rig rig;
  hvx::devices::uvc::fake_platform_impl* platform = rig.platform_ptr;
  test_host host;
  hvx::devices::camera_persistence persistence{host};
};

}  // namespace hvx::camera_testing
