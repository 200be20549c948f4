// The messages a Vexo device path's worker thread queues and delivers, and the device item
// that handles them one at a time on that thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "agent/devices/framework/core/device_topology.h"
#include "agent/devices/framework/core/worker_messages.h"
#include "agent/devices/vexo/protocol/packet_processor.h"
#include "agent/updates/fw_controller.h"
#include "agent/updates/fw_update_setup.h"
#include "common/util/non_copyable.h"
#include "hardware_device/hardware_device.hpp"

namespace hvx::devices {

// A Vexo device (a USB HID interface, a Bluetooth LE device, or a device behind a receiver)
// arrived. The device item adds what else of the arrival it reads.
struct vexo_arrival_message {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::shared_ptr<hardware_device::IHardwareDevice> transport;
  vexo::DeviceType connection_type = 0;
  device_topology topology;
  // The components updated through the receiver a linked device is reached through.
  std::vector<fw_controller::component_entry> components;
};

struct hub_change_message {
  std::string hub_id;
  int hub_kind = 0;
};

// The promise of one detach: the item completes it once it has detached from the device.
// It is pending from the detach until it is completed, or dropped unkept (which releases the
// waiter with a broken promise).
class detach_promise {
 public:
  std::future<void> get_future() { return m_promise.get_future(); }
  // Once; a second call does nothing.
  void set_value() {
    if (m_done.exchange(true)) return;
    m_promise.set_value();
  }
  bool done() const { return m_done; }

 private:
  std::promise<void> m_promise;
  std::atomic<bool> m_done{false};
};

// Every detach has a promise of its own.
struct detach_message {
  std::shared_ptr<detach_promise> promise;
};

// The alternative index is the message kind of the log lines.
using vexo_message = std::variant<request_message, task_message, removal_message, vexo_arrival_message,
                                  hub_change_message, enter_fwu_message, exit_fwu_message, detach_message>;

namespace vexo_message_index {
inline constexpr std::size_t request = 0;
inline constexpr std::size_t task = 1;
inline constexpr std::size_t removal = 2;
inline constexpr std::size_t arrival = 3;
inline constexpr std::size_t hub_change = 4;
inline constexpr std::size_t enter_fwu = 5;
inline constexpr std::size_t exit_fwu = 6;
inline constexpr std::size_t detach = 7;
}  // namespace vexo_message_index

// The object that stands for one Vexo device on its worker thread; created, used and
// destroyed only there.
class vexo_item : private hvx::util::non_copyable {
 public:
  virtual ~vexo_item() = default;
  virtual void operator()(const vexo_arrival_message& message) = 0;
  virtual void operator()(const removal_message& message) = 0;
  virtual void operator()(const request_message& message) = 0;
  virtual void operator()(const hub_change_message& message) = 0;
  virtual void operator()(const task_message& message) = 0;
  virtual void operator()(const enter_fwu_message& message) = 0;
  virtual void operator()(const exit_fwu_message& message) = 0;
  virtual void operator()(const detach_message& message) = 0;
};

}  // namespace hvx::devices
