// What the device families use of the update subsystem's per-device firmware controller:
// the description of a device's updatable components it is built from, its update flags,
// and the factory through which a family gets one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/devices/framework/core/device_settings.h"
#include "agent/devices/framework/core/nameplate.h"
#include "agent/updates/silent_fw_update.h"

namespace hvx::router {
class protobuf_responder;
}

namespace hvx::devices {

class action_fifo;
class fw_update_setup;
class provisioning_status_provider_interface;

class fw_controller {
 public:
  struct component_entry {
    std::string target_id;
    std::string current_version;
    fw_component component;
    std::optional<std::pair<int, int>> update_mode_ids;  // (vendor id, product id) in update mode
  };

  struct component_configuration {
    std::string device_id;
    std::string serial_number;
    std::string firmware_version;
    std::string model_name;
    std::string firmware_name;
    std::string codename;
    std::uint32_t update_mode = 0;
    int kind = 0;
    std::uint32_t market_type = 0;
    bool business_policy = false;
    device_key settings_key;
    std::vector<component_entry> components;
  };

  // What a controller is built from: it works under the device's responder and id, calls
  // on_flags_changed on its own threads when its update flags change, and hands its work
  // to the device's worker thread and the firmware-update setup.
  struct arguments {
    hvx::router::protobuf_responder& responder;
    const component_configuration& configuration;
    std::function<void()> on_flags_changed;
    provisioning_status_provider_interface& provider;
    action_fifo& thread;
    fw_update_setup* setup;
    // The device's background transfer, or none; the controller takes it over (the device
    // keeps no other hold on it).
    std::shared_ptr<silent_fw_update> silent_update = nullptr;
  };

  virtual ~fw_controller() = default;
  virtual void get_update_flags(bool& available, bool& critical, bool& in_progress) const = 0;
};

// Builds the controller of one device; empty where the program has no update subsystem.
using fw_controller_factory = std::function<std::unique_ptr<fw_controller>(const fw_controller::arguments&)>;

}  // namespace hvx::devices
