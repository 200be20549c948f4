// The usage monitor's bridge; see device_monitor_bridge.h.
#include "updater/device_monitor_bridge.h"

#include <cstdio>

#include "common/ipc/router.h"
#include "common/util/log.h"

namespace hvx::elevated {

namespace {

using hvx::protocol::device_monitor::Device;

// The longest result here, "0x" with eight digits and the closing zero, takes 11 of the 16 bytes.
// With "0x%04X" the value 0x5AC becomes "0x05AC"; "0x%X" adds no leading zeros.
std::string hex(const char* format, std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

// A connection type without a case of its own becomes OTHER, so a new one in the monitor still
// gives a valid message.
Device::ConnectionType to_protocol_connection_type(std::uint64_t type) {
  switch (type) {
    case HDMConnectionTypeUSB:
      return Device::USB;
    case HDMConnectionTypeBuiltIn:
      return Device::BUILTIN;
    case HDMConnectionTypeVirtual:
      return Device::VIRTUAL;
    case HDMConnectionTypeBluetooth:
      return Device::BLUETOOTH;
    default:
      return Device::OTHER;
  }
}

void to_protocol_device(const HDMDevice& device, Device& out) {
  // The clients are appended below, so a message used twice would otherwise keep those of the
  // device before.
  out.Clear();
  out.set_native_id(device.uniqueID);
  out.set_model(device.modelID);
  out.set_name(device.localizedName);
  out.set_manufacturer(device.manufacturer);
  // The number goes over unchanged, so both enumerations must agree on their values; the
  // connection type is mapped case by case instead.
  out.set_type(static_cast<Device::Type>(device.type));
  out.set_connection_type(to_protocol_connection_type(device.connectionType));
  // For a device without USB data the sub-message stays unset, which a receiver can tell from
  // empty fields.
  if (device.usbInfo) {
    auto* usb = out.mutable_usb_info();
    usb->set_vid(hex("0x%04X", device.usbInfo->vendorID));
    usb->set_pid(hex("0x%04X", device.usbInfo->productID));
    usb->set_location_id(hex("0x%X", device.usbInfo->locationID));
    usb->set_serial_nr(device.usbInfo->serialNr);
  }
  // One snapshot serves both the running flag and the clients, so the two belong to the same
  // moment.
  auto const now = device.snapshot();
  out.set_running(now.running);
  for (auto const& c : now.clients) {
    auto* client = out.add_clients();
    client->set_pid(static_cast<std::uint32_t>(c.pid));
    client->set_name(c.name);
    client->set_exe_path(c.path);
  }
}

hvx::protocol::device_monitor::Devices to_protocol_devices(const std::vector<HDMDevicePtr>& devices) {
  hvx::protocol::device_monitor::Devices out;
  // Each device is filled in place in the list, in the monitor's order. The pointers are
  // dereferenced unchecked, so none may be null.
  for (auto const& d : devices) to_protocol_device(*d, *out.add_devices());
  return out;
}

device_monitor_mac::device_monitor_mac() {
  add_broadcast(devices_path, std::make_shared<Device>());
  add_get(devices_path, [this](std::shared_ptr<hvx::router::request> r) { return on_get_devices(std::move(r)); },
          nullptr);
  // Both callbacks are static members: they get no object and must not need one, which is why the
  // state change goes out through the router's free function.
  HDMCallbacks callbacks(&device_monitor_mac::on_device_state_change, &device_monitor_mac::on_monitor_log);
  monitor_ = std::make_unique<HDMHvxDeviceMonitor>(&callbacks);
  monitor_->start();
}

device_monitor_mac::~device_monitor_mac() {
  // The routes go first, because on_get_devices uses monitor_, which is null after the reset
  // below.
  remove_routes();
  monitor_->stop();
  monitor_.reset();
}

hvx::router::request::status device_monitor_mac::on_get_devices(std::shared_ptr<hvx::router::request> r) {
  return r->complete_success(to_protocol_devices(monitor_->devices()));
}

void device_monitor_mac::on_device_state_change(const HDMDevicePtr& device) {
  // The message carries the whole device as it is now, not the difference, so a listener can
  // replace what it held.
  Device message;
  to_protocol_device(*device, message);
  hvx::router::broadcast(devices_path, message);
}

void device_monitor_mac::on_monitor_log(std::uint64_t level, const char* function, const std::string& message) {
  switch (level) {
    case HDMLogLevelError:
      hvx::util::log_error("%s: %s\n", function, message.c_str());
      break;
    case HDMLogLevelWarning:
      hvx::util::log_warn("%s: %s\n", function, message.c_str());
      break;
    case HDMLogLevelInfo:
      hvx::util::log_info("%s: %s\n", function, message.c_str());
      break;
    default:
      // Levels without a case of their own end here too, and are written only while debug logging
      // is on.
      if (hvx::util::log_debug_enabled()) hvx::util::log_debug("%s: %s\n", function, message.c_str());
  }
}

}  // namespace hvx::elevated
