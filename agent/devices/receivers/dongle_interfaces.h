// The interfaces that tie the receiver family together: the protocol objects of a receiver
// that pairs several devices (the Vexo receiver and its bootloader placeholder) and of a
// headset receiver (the Plenko and Halvo receivers and their placeholder), the messages of a
// receiver's worker thread and the receiver item that handles them there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "agent/devices/framework/core/device_topology.h"
#include "agent/devices/framework/core/packager/item_entries.h"
#include "agent/devices/framework/core/worker_messages.h"
#include "agent/updates/fw_update_setup.h"
#include "common/util/non_copyable.h"
#include "detection/records.hpp"
#include "hardware_device/hardware_device.hpp"

namespace hvx::devices {

// One paired slot of a Vexo receiver.
struct pairing_slot_info {
  std::uint16_t product_id = 0;
  std::uint8_t extended_model_id = 0;
  std::uint8_t device_type = 0;  // DonglePairingInfo.DeviceType
  std::string name;
  std::string address;
  std::string model_id;
};

// The protocol object of a receiver that pairs several devices. The packager reads it as a
// vexo_receiver_source: model_variant is the extended model id, pairing_state the pairing mode.
class multipoint_dongle : public hvx::packager::vexo_receiver_source {
 public:
  virtual std::uint8_t receiver_type() const = 0;  // 1 Zintra, 0 Plexor
  virtual std::uint8_t extended_model_id() const = 0;
  virtual bool start_discovery() = 0;
  virtual bool cancel_discovery() = 0;
  virtual bool unpair(const std::string& native_id) = 0;
  virtual bool pair(const std::string& address) = 0;
  virtual bool cancel_pairing() = 0;
  virtual std::uint8_t pairing_mode() const = 0;
  virtual bool pairing_slots(std::uint8_t& count, std::vector<pairing_slot_info>& slots) = 0;
  virtual bool factory_reset() = 0;
  virtual std::int32_t model_id() const = 0;

  std::uint8_t model_variant() const override { return extended_model_id(); }
  int pairing_state() const override { return pairing_mode(); }
};

// The protocol object of a headset receiver. The packager reads it as a dongle_source.
class audio_dongle : public hvx::packager::dongle_source {
 public:
  virtual bool enterPairingMode() = 0;
  virtual bool enterPageScan() = 0;
  // The address is not used: the whole list is cleared.
  virtual bool clearPdl(const std::string& address) = 0;
  virtual bool disconnectHeadset() = 0;
  // Wireless.State: 1 unpaired, 2 pairing, 3 disconnected, 4 connected; 0 before the first status.
  virtual int getConnectionStatus() const = 0;
  virtual std::uint16_t colorCode() const = 0;
  virtual int firmwareGeneration() const = 0;
  virtual std::uint8_t model_id() const = 0;

  std::uint32_t receiver_model_id() const override { return model_id(); }
  int link_state() const override { return getConnectionStatus(); }
  std::uint16_t color_code() const override { return colorCode(); }
};

// What a headset receiver item creates its protocol object with.
struct audio_dongle_params {
  std::shared_ptr<hardware_device::IHardwareDevice> transport;
  std::function<void()> on_status_changed;
  std::function<void()> on_pid_switch_expected;
  std::function<void(bool)> on_pdl_empty_changed;
  std::function<void(const std::string&, std::shared_ptr<hardware_device::IHardwareDevice>)> on_linked_device_arrival;
  std::function<void(const std::string&)> on_linked_device_removal;
};

// One HID interface of a receiver in normal mode.
struct dongle_arrival_message {
  std::shared_ptr<hardware_device::IHardwareDevice> transport;
  device_topology topology;
  std::string location;
  std::vector<device_detection::usb_parent> parents;
  device_detection::hid_info hid;  // the interface's detection record
};

// One interface of a receiver went away.
struct dongle_removal_message {
  int usage_page = 0;
  int usage = 0;
};

using dongle_message = std::variant<request_message, task_message, dongle_removal_message, dongle_arrival_message,
                                    dfu_arrival_message, primary_hub_message, enter_fwu_message, exit_fwu_message>;

namespace dongle_message_index {
inline constexpr std::size_t request = 0;
inline constexpr std::size_t task = 1;
inline constexpr std::size_t removal = 2;
inline constexpr std::size_t arrival = 3;
inline constexpr std::size_t dfu_arrival = 4;
inline constexpr std::size_t hub_changed = 5;
inline constexpr std::size_t enter_fwu = 6;
inline constexpr std::size_t exit_fwu = 7;
}  // namespace dongle_message_index

// What a receiver thread drives: one item per receiver, created, fed and destroyed on the
// thread's worker.
class dongle_item : private hvx::util::non_copyable {
 public:
  virtual ~dongle_item() = default;
  virtual void operator()(const dongle_arrival_message& message) = 0;
  virtual void operator()(const dongle_removal_message& message) = 0;
  virtual void operator()(const dfu_arrival_message& message) = 0;
  virtual void operator()(const request_message& message) = 0;
  virtual void operator()(const primary_hub_message& message) = 0;
  virtual void operator()(const task_message& message) = 0;
  virtual void operator()(const enter_fwu_message& message) = 0;
  virtual void operator()(const exit_fwu_message& message) = 0;
};

}  // namespace hvx::devices
