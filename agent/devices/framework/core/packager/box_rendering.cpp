// Rendering rules shared by the boxes.
#include "agent/devices/framework/core/packager/box_rendering.h"

#include "common/util/strings.h"

namespace hvx::packager {

using hvx::protocol::devices::Capabilities;
using hvx::protocol::devices::Component;
using hvx::protocol::devices::DeviceInterface;
namespace sync = hvx::protocol::sync_brakmor;

namespace {

// Turns device facts into protocol fields through small functions that keep no state between
// calls. Some fill a caller's interface or device in place, others return a finished value, such
// as a version text, connection type, build type or capability set. Values without a counterpart
// become UNKNOWN or INVALID, or an empty text, instead of raising an error.
Component::Type component_type(hardware_device::Component kind) {
  switch (kind) {
    case hardware_device::Component::MAIN: return Component::MAIN;
    case hardware_device::Component::EEPROM: return Component::EEPROM;
    case hardware_device::Component::SENSOR: return Component::SENSOR;
    case hardware_device::Component::SOFT_DEVICE: return Component::SOFT_DEVICE;
    case hardware_device::Component::AUDIO: return Component::AUDIO;
    default: return Component::UNKNOWN;
  }
}

}  // namespace

// Appends without clearing, so a second call on the same interface would list the components
// twice.
void add_components(const hardware_device::ComponentsVersion& versions, DeviceInterface& interface) {
  for (const auto& version : versions.m_versions) {
    auto* component = interface.add_components();
    component->set_type(component_type(version.component));
    component->set_version(version.to_string());
  }
}

// Reads what add_components() wrote, so with several MAIN entries the one listed first wins.
std::string main_version(const DeviceInterface& interface) {
  for (const auto& component : interface.components()) {
    if (component.type() == Component::MAIN) return component.version();
  }
  return {};
}

std::string version_text(const hardware_device::ComponentsVersion& versions, hardware_device::Component kind) {
  return versions.contains(kind) ? versions.get(kind).to_string() : std::string();
}

// Four digits are a minimum, not a limit: 94 gives "005e", 65536 gives "10000". A negative id
// would print as sixteen digits because of the unsigned cast.
std::string hex_id(std::int64_t id) { return hvx::util::format("%04llx", static_cast<unsigned long long>(id)); }

std::string accessory_hex_id(std::int64_t id) { return "0x" + hex_id(id); }

sync::ConnectionType accessory_connection_of_kind(int connection_kind) {
  switch (connection_kind) {
    case vexo_source::usb: return sync::USB;
    case vexo_source::zintra: return sync::ZINTRA;
    case vexo_source::plexor: return sync::PLEXOR;
    case vexo_source::bluetooth: return sync::BLUETOOTH;
    default: return sync::INVALID;
  }
}

sync::ConnectionType accessory_connection(hvx::protocol::devices::ConnectionType type) {
  switch (type) {
    case hvx::protocol::devices::USB:
    case hvx::protocol::devices::DOCK: return sync::USB;
    case hvx::protocol::devices::ZINTRA: return sync::ZINTRA;
    case hvx::protocol::devices::PLEXOR: return sync::PLEXOR;
    case hvx::protocol::devices::BLUETOOTH: return sync::BLUETOOTH;
    default: return sync::INVALID;
  }
}

// The version texts are compared only when neither flag is set; either flag is enough, whatever
// the versions say.
bool firmware_update_required(bool bootloader, bool critical, const std::string& main, const std::string& minimum) {
  return bootloader || critical || hvx::util::is_version_less(main, minimum);
}

// With source 1, "Master" gives "Engg", while "release/2" and an empty branch both give "Release".
// With source 0, "release/2" comes back unchanged.
std::string build_type_from_branch(const std::string& branch, int source) {
  if (source != 1) return branch;
  return hvx::util::to_lower(branch) == "master" ? "Engg" : "Release";
}

// An unknown build stays distinct from a release build: no value gives an empty text, false gives
// "Release".
std::string build_type_from_flag(std::optional<bool> engineering) {
  if (!engineering) return {};
  return *engineering ? "Engg" : "Release";
}

Capabilities camera_capabilities(const camera_capability_flags& flags) {
  Capabilities caps;
  caps.set_color_code(flags.color_code);
  caps.set_mic_control(flags.mic_control);
  constexpr std::uint8_t speeds = 5;
  // The protocol values sit one above the flag values, so 0 becomes 1 and 4 becomes 5. From 5
  // upwards, including the default 0xff, the speed is INVALID_SPEED; the range check keeps such
  // values out of the cast.
  caps.set_max_usb_speed(flags.usb_speed < speeds
                             ? static_cast<hvx::protocol::devices::UsbSpeed>(flags.usb_speed + 1)
                             : hvx::protocol::devices::INVALID_SPEED);
  return caps;
}

Capabilities vexo_capabilities(const vexo_capability_flags& flags) {
  Capabilities caps;
  caps.set_device_rename(flags.device_rename);
  caps.set_brightness_max(flags.brightness_max);
  caps.set_rgb_light(flags.rgb_light);
  caps.set_battery_status(flags.battery_status);
  caps.set_light_measurement(flags.light_measurement);
  caps.set_haptic_feedback(flags.haptic_feedback);
  caps.set_silent_fw_transfer(flags.silent_fw_transfer);
  return caps;
}

Capabilities receiver_capabilities(const receiver_capability_flags& flags) {
  Capabilities caps;
  caps.set_color_code(flags.color_code);
  return caps;
}

Capabilities dock_capabilities(const dock_capability_flags& flags) {
  Capabilities caps;
  caps.set_handshake(flags.handshake);
  return caps;
}

void set_identity(DeviceInterface& interface, std::int64_t vid, std::int64_t pid, const std::string& path,
                  const std::string& serial, const std::string& native_id) {
  interface.set_path(path);
  interface.set_vid(hex_id(vid));
  interface.set_pid(hex_id(pid));
  // The serial number is a nested message, so this marks it as present even when the text is
  // empty.
  interface.mutable_serial_number()->set_value(serial);
  interface.set_native_id(native_id);
}

// Without a device the interface keeps whatever identity it already had; nothing is cleared.
void set_device_identity(DeviceInterface& interface, const hardware_device::IDevice* device) {
  if (device == nullptr) return;
  set_identity(interface, device->vid(), device->pid(), device->path(), device->serialNumber(), device->native_id());
}

// Changes an existing description and never adds a mode or interface, so a device without them
// gets no flags. The three flags move together: false clears present and connected as well as
// ready.
void set_first_interface_ready(hvx::protocol::devices::Device& device, bool ready) {
  auto* modes = device.mutable_virtual_device()->mutable_modes();
  // Has to come before the Mutable(0) calls, which need an existing element at index 0.
  if (modes->empty() || modes->Get(0).interfaces().empty()) return;
  auto* interface = modes->Mutable(0)->mutable_interfaces(0);
  interface->set_present(ready);
  interface->set_connected(ready);
  interface->set_ready(ready);
}

}  // namespace hvx::packager
