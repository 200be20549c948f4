// The messages a camera's worker thread queues and delivers, and the device item that
// handles them one at a time on that thread.
#pragma once

#include <string>

#include <variant>

#include "agent/devices/framework/core/device_topology.h"
#include "agent/devices/framework/core/worker_messages.h"
#include "agent/devices/rerazu/camera/camera_catalog.h"
#include "agent/updates/fw_update_setup.h"
#include "common/util/non_copyable.h"
#include "detection/records.hpp"

namespace hvx::devices {

// The camera's video-control interface.
struct camera_arrival_message {
  device_detection::usb_info usb;
  device_topology topology;
};

// The camera under its update-mode identity.
struct camera_dfu_arrival_message {
  device_detection::usb_info usb;
  device_topology topology;
};

// One HID side channel went away while the camera's video-control interface stays.
struct side_channel_removal_message {
  camera_side_channel channel = camera_side_channel::none;
};

// The alternative index is part of the log texts.
using camera_message =
    std::variant<request_message, task_message, removal_message, camera_arrival_message, device_detection::hid_info,
                   camera_dfu_arrival_message, primary_hub_message, enter_fwu_message, exit_fwu_message,
                   side_channel_removal_message>;

namespace camera_message_index {
inline constexpr int request = 0;
inline constexpr int task = 1;
inline constexpr int removal = 2;
inline constexpr int camera_arrival = 3;
inline constexpr int hid_arrival = 4;
inline constexpr int dfu_arrival = 5;
inline constexpr int primary_hub = 6;
inline constexpr int enter_fwu = 7;
inline constexpr int exit_fwu = 8;
inline constexpr int side_channel_removal = 9;
}  // namespace camera_message_index

// Which side channel a HID record is.
camera_side_channel side_channel_of(const device_detection::hid_info& hid);

// The object that stands for one camera on its worker thread; created, used and
// destroyed only there. Handlers must not throw.
class camera_item : private hvx::util::non_copyable {
 public:
  virtual ~camera_item() = default;
  virtual void operator()(const camera_arrival_message& message) = 0;
  virtual void operator()(const device_detection::hid_info& message) = 0;
  virtual void operator()(const removal_message& message) = 0;
  virtual void operator()(const camera_dfu_arrival_message& message) = 0;
  virtual void operator()(const request_message& message) = 0;
  virtual void operator()(const primary_hub_message& message) = 0;
  virtual void operator()(const task_message& message) = 0;
  virtual void operator()(const enter_fwu_message& message) = 0;
  virtual void operator()(const exit_fwu_message& message) = 0;
  virtual void operator()(const side_channel_removal_message& message) = 0;
};

}  // namespace hvx::devices
