// Stand-ins of the Vortel family's worker tests: a device item that records what its worker
// hands it, the arrival records the manager would build, and a route linker and a bridge
// observer that take everything and keep nothing.
#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/devices/framework/core/observers.h"
#include "agent/devices/framework/core/tests/worker_test_support.h"
#include "agent/devices/vortel/vortelpp_nameplate.h"
#include "agent/devices/vortel/vpp_thread.h"
#include "common/ipc/protobuf_responder.h"

namespace hvx::vortel_testing {

// One text per message: "usb <location>", "bt <location>", "bridge <location>", "dfu <path>",
// "removal", "chip <native id>", "chip removal <native id>", "audio <id>", "audio removal <id>",
// "request <path>", "hub <id>", "task", "enter <device id>", "exit <0|1>"; and "created" and
// "destroyed" for the item itself. Requests and tasks are run.
class recording_item : public hvx::devices::vpp_item {
 public:
  // The last firmware-update request the item got, kept for the tests.
  struct fwu_record {
    std::mutex mutex;
    std::optional<hvx::devices::enter_fwu_message> last;
  };

  explicit recording_item(std::shared_ptr<hvx::worker_testing::message_log> log,
                          std::shared_ptr<fwu_record> fwu = std::make_shared<fwu_record>());
  ~recording_item() override;
  void operator()(const hvx::devices::vpp_arrival_message& m) override;
  void operator()(const hvx::devices::vpp_bridge_arrival_message& m) override;
  void operator()(const hvx::devices::dfu_arrival_message& m) override;
  void operator()(const hvx::devices::removal_message& m) override;
  void operator()(const hvx::devices::usb_auxiliary_chip& m) override;
  void operator()(const hvx::devices::aux_chip_removal_message& m) override;
  void operator()(const hvx::devices::audio_arrival_message& m) override;
  void operator()(const hvx::devices::audio_removal_message& m) override;
  void operator()(const hvx::devices::request_message& m) override;
  void operator()(const hvx::devices::primary_hub_message& m) override;
  void operator()(const hvx::devices::task_message& m) override;
  void operator()(const hvx::devices::enter_fwu_message& m) override;
  void operator()(const hvx::devices::exit_fwu_message& m) override;

 private:
  std::shared_ptr<hvx::worker_testing::message_log> m_log;
  std::shared_ptr<fwu_record> m_fwu;
};

class null_linker : public hvx::router::protobuf_linker {
 public:
  void register_link(const hvx::router::protobuf_link&, std::shared_ptr<google::protobuf::Message>) override {}
  void unregister_link(const hvx::router::protobuf_link&) override {}
};

class quiet_bridges : public hvx::devices::bridge_observer {
 public:
  void bridged_device_arrival(const linked_device_info&) override {}
  void bridged_device_removal(const linked_device_info&) override {}
};

hvx::devices::vpp_arrival_message usb_arrival(const std::string& location, int vendor_id = 0x2b9a, int product_id = 0x0a11);
hvx::devices::vpp_arrival_message bt_arrival(const std::string& address);
hvx::devices::vpp_bridge_arrival_message bridge_arrival(const std::string& location);
hvx::devices::dfu_arrival_message dfu_arrival(const std::string& path, int vendor_id = 0x2b9a, int product_id = 0x0a12);
// What device detection reports of a Bluetooth device of that row at that address ("00-1b-66-..."
// or in upper case): the container id is the address in lower case.
device_detection::bt_info bt_detection(const hvx::devices::vortelpp_nameplate& row, const std::string& address,
                                       int channel = 0, bool initial = false);

}  // namespace hvx::vortel_testing
