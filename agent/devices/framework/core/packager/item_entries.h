// What a device family hands to the product packager for one physical device
// (an item): the common head, the family's catalog facts and read-only views
// of the live device objects. The packager reads a record only during the call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "agent/devices/framework/core/nameplate.h"
#include "detection/records.hpp"
#include "hardware_device/base_device.hpp"
#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::packager {

struct item_entry {
  std::string parent_id;         // the dock, receiver or primary earbud this item hangs under
  std::int32_t parent_kind = 0;  // 12 or 18 behind a dock, else 0
  bool update_available = false;
  bool update_critical = false;  // only with an update available
  bool update_in_progress = false;
  bool managed = false;          // managed by the administrator's policy
};

// The nameplate flags that the capability rules read.
struct camera_capability_flags {
  bool color_code = false;
  bool mic_control = false;
  std::uint8_t usb_speed = 0xff;  // 0 USB 1.0 up to 4 USB 3.1; anything else unknown
};
struct vexo_capability_flags {
  bool device_rename = false;  // also: the device takes a user-defined name
  bool brightness_max = false;
  bool rgb_light = false;
  bool battery_status = false;
  bool light_measurement = false;
  bool haptic_feedback = false;
  bool silent_fw_transfer = false;
};
struct receiver_capability_flags {
  bool color_code = false;
  bool plexor_app = false;  // headset receivers only
};
struct dock_capability_flags {
  bool handshake = false;
};

// The camera object as its box reads it. A camera gives no firmware CRC of its own: the box
// leaves that field empty and reports the camera's hardware revision in its place.
class camera_source {
 public:
  virtual ~camera_source() = default;
  virtual int color_code() const = 0;
  virtual hardware_device::ComponentsVersion components_version() const = 0;
  virtual std::uint32_t hardware_revision() const = 0;
  virtual hvx::protocol::devices::UsbSpeed usb_speed() const = 0;
};

// A Vexo device's protocol object as its box reads it.
class vexo_source : public virtual hardware_device::IDevice {
 public:
  enum connection : int { usb = 1, zintra = 2, plexor = 3, bluetooth = 4 };
  virtual std::uint8_t model_variant() const = 0;
  virtual int connection_kind() const = 0;
  virtual std::string device_name() const = 0;
  virtual std::string friendly_name() const = 0;
  virtual std::uint8_t battery_level() const = 0;
  virtual bool in_dfu_mode() const = 0;
};

// A Vexo receiver as its box reads it.
class vexo_receiver_source : public virtual hardware_device::IDevice {
 public:
  virtual std::uint8_t model_variant() const = 0;
  virtual int pairing_state() const = 0;  // 1 to 7 as in Device.VexoPairingState
};

// The hardware information word of a Vortel device.
struct vortelpp_hardware_info {
  std::uint32_t value = 0;  // extended model bits 0-7, hardware revision 8-15, colour code 16-31
  int orientation = 0;      // 1: right earbud
  std::uint32_t extended_model() const { return value & 0xffu; }
  std::uint32_t hardware_revision() const { return (value >> 8) & 0xffu; }
  std::uint32_t color_code() const { return value >> 16; }
};

// A Vortel headset, earbud or dock as its box reads it.
class vortelpp_source : public virtual hardware_device::IDevice {
 public:
  virtual vortelpp_hardware_info hardware_info() const = 0;
};

// A headset receiver as its box reads it.
class dongle_source : public virtual hardware_device::IDevice {
 public:
  virtual std::uint32_t receiver_model_id() const = 0;
  virtual int link_state() const = 0;  // Wireless.State 1 to 4; anything else INVALID
  virtual std::uint16_t color_code() const = 0;
};

struct camera_item_entry : item_entry {
  hvx::devices::nameplate nameplate;
  camera_capability_flags capability_flags;
  const camera_source* camera = nullptr;
  device_detection::usb_info usb;
  bool serial_hidden = false;  // keep the serial number away from cloud sync
};

struct vexo_item_entry : item_entry {
  hvx::devices::nameplate nameplate;
  vexo_capability_flags capability_flags;
  bool name_from_device = false;
  std::function<std::string(const std::string&)> display_name_rule;  // may be empty
  vexo_source* device = nullptr;
  std::set<std::string> warnings;
};

struct vexo_dongle_item_entry : item_entry {
  hvx::devices::nameplate nameplate;
  receiver_capability_flags capability_flags;
  vexo_receiver_source* receiver = nullptr;
};

struct drosk_item_entry : item_entry {
  hvx::devices::nameplate nameplate;
  dock_capability_flags capability_flags;
  device_detection::hid_info hid;  // its serial number is the one the dock's library read
  std::string system_serial;       // the serial number the system reported
  std::string hub_version;
  std::string main_version;
  std::string service_provider;
};

// A Vortel item. Its parent id is the dock it sits behind, for a primary
// earbud behind its receiver the receiver, for a secondary earbud the primary.
struct vortelpp_item_entry : item_entry {
  hvx::devices::nameplate nameplate;
  std::string default_name;     // the nameplate's default device name
  int build_type_source = 0;    // 1: from the main firmware's branch text
  hvx::protocol::devices::Capabilities capabilities;  // the family's nameplate rule
  vortelpp_source* device = nullptr;
  bool has_headset_pairing_info = false;
  std::string user_name;
  std::vector<std::pair<std::string, std::string>> chip_versions;  // {component name, version text}
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::optional<bool> engineering_build;
};

struct dongle_item_entry : item_entry {
  hvx::devices::nameplate nameplate;
  receiver_capability_flags capability_flags;
  dongle_source* device = nullptr;
};

// What the bridge knows about both earbuds of a true wireless product.
struct earbud_update {
  std::uint32_t extended_model = 0;
  std::uint32_t hardware_revision = 0;
  std::uint32_t color_code = 0;
  int orientation = 0;  // 1: right
  std::string serial_number;
  hardware_device::ComponentsVersion components;
};
struct true_wireless_update {
  earbud_update primary;
  std::optional<earbud_update> secondary;  // present when the bridge registry knows it
};

}  // namespace hvx::packager
