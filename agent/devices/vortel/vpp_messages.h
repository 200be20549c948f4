// The messages of a Vortel headset's worker thread, in the order whose numbers its log lines
// print, the records the Vortel manager builds for them, and the device item that handles them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "agent/devices/framework/core/device_topology.h"
#include "agent/devices/framework/core/worker_messages.h"
#include "agent/devices/vortel/protocol/ivpp_device.h"
#include "agent/devices/framework/core/usb_auxiliary_chip.h"
#include "agent/updates/fw_controller.h"
#include "agent/updates/fw_update_setup.h"
#include "common/util/non_copyable.h"
#include "detection/records.hpp"
#include "hardware_device/hardware_device.hpp"

namespace hvx::devices {

// A headset on USB or Bluetooth, or linked to one of the maker's receivers.
struct vpp_arrival_message {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::shared_ptr<hardware_device::IHardwareDevice> transport;
  std::uint16_t packet_tag = 0;
  device_topology topology;
  std::string location;
  bool controller_flag = false;
  bool catalog_flag = false;
  bool delayed_start = false;
  bool wait_for_peripheral_info = false;  // a dock's peripherals wait for their Bluetooth identity
  std::int32_t linked_values[2] = {0, 0};
  std::string linked_texts[2];
};

// A headset behind a bridge: its transport and protocol device come from the bridge.
struct vpp_bridge_arrival_message {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::shared_ptr<hardware_device::IHardwareDevice> transport;
  std::shared_ptr<vortelpp::IVppDevice> device;
  device_topology topology;
  std::string location;
  bool bridged = false;  // the bridge is of product kind 10
};


struct aux_chip_removal_message {
  std::string native_id;
};

struct audio_arrival_message {
  device_detection::audio_info audio;
};

struct audio_removal_message {
  device_detection::audio_info audio;
};

// The alternative numbers are fixed: they are logged and decide what may be pending when a
// firmware update starts.
using vpp_message =
    std::variant<request_message, task_message, removal_message, vpp_arrival_message, vpp_bridge_arrival_message,
                 usb_auxiliary_chip, aux_chip_removal_message, audio_arrival_message, audio_removal_message,
                 dfu_arrival_message, primary_hub_message, enter_fwu_message, exit_fwu_message>;

namespace vpp_message_index {
inline constexpr std::size_t request = 0;
inline constexpr std::size_t task = 1;
inline constexpr std::size_t removal = 2;
inline constexpr std::size_t arrival = 3;
inline constexpr std::size_t bridge_arrival = 4;
inline constexpr std::size_t auxiliary_chip = 5;
inline constexpr std::size_t auxiliary_chip_removal = 6;
inline constexpr std::size_t audio_arrival = 7;
inline constexpr std::size_t audio_removal = 8;
inline constexpr std::size_t dfu_arrival = 9;
inline constexpr std::size_t primary_hub = 10;
inline constexpr std::size_t enter_fwu = 11;
inline constexpr std::size_t exit_fwu = 12;
}  // namespace vpp_message_index

// The headset's device object as its worker sees it: created, used and destroyed on the
// worker only, one handler per message. Handlers must not throw.
class vpp_item : private hvx::util::non_copyable {
 public:
  virtual ~vpp_item() = default;
  virtual void operator()(const vpp_arrival_message& message) = 0;
  virtual void operator()(const vpp_bridge_arrival_message& message) = 0;
  virtual void operator()(const dfu_arrival_message& message) = 0;
  virtual void operator()(const removal_message& message) = 0;
  virtual void operator()(const usb_auxiliary_chip& message) = 0;
  virtual void operator()(const aux_chip_removal_message& message) = 0;
  virtual void operator()(const audio_arrival_message& message) = 0;
  virtual void operator()(const audio_removal_message& message) = 0;
  virtual void operator()(const request_message& message) = 0;
  virtual void operator()(const primary_hub_message& message) = 0;
  virtual void operator()(const task_message& message) = 0;
  virtual void operator()(const enter_fwu_message& message) = 0;
  virtual void operator()(const exit_fwu_message& message) = 0;
};

}  // namespace hvx::devices
