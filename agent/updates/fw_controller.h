// What the device families use of the update subsystem's per-device firmware controller:
// the description of a device's updatable components it is built from, the operations a
// family calls on it, and the factory through which a family gets one. The update
// subsystem implements it (agent/updates/firmware/fw_controller_impl.h);
// docs/firmware-updates.md tells how a family fills the description.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/devices/framework/core/device_settings.h"
#include "agent/devices/framework/core/nameplate.h"
#include "agent/updates/fw_update_setup.h"

namespace hvx::router {
class protobuf_responder;
}

namespace hvx::devices {

class action_fifo;
class provisioning_status_provider_interface;

class fw_controller {
 public:
  // One updatable component of a device.
  struct component_entry {
    // Values of `state`.
    static constexpr std::int32_t absent = 0;     // absent or disabled
    static constexpr std::int32_t updatable = 2;  // present and updatable from the manifest
    // Values of `check`.
    static constexpr std::int32_t upgrade_check = 0;
    static constexpr std::int32_t pending_check = 1;

    std::string device_address;  // the updater program's target ("-t")
    std::string version;
    std::string file_path;  // empty in a family's description; filled for an update
    std::string name;       // as the manifest names it; compared without regard to case
    std::string executable;
    std::vector<std::string> file_prefixes;  // select the component for a custom file (lower case)
    std::int32_t state = absent;             // any value but 0 allows a custom file
    std::int32_t hex_version = 0;            // 1: the manifest writes this version in hexadecimal parts
    std::int64_t weight = 0;                 // share of the progress bar
    bool requires_next = false;              // the next component must be updated with this one
    std::int32_t check = upgrade_check;
    std::int32_t pending_in_device = 0;  // 1: an image already in the device waits to be installed
    std::pair<std::int32_t, std::int32_t> usb_ids{0, 0};  // (vendor id, product id) while it is updated
    bool hold_arrival = false;                            // arrivals with usb_ids wait for the update's end
  };

  // A device's firmware facts, filled by its family.
  struct component_configuration {
    std::string device_id;  // fills "%s" of the routes; names the device in "/dfu_progress"
    std::string serial_number;
    std::string build_type;
    std::string version;     // the running firmware (dotted decimal numbers)
    std::string policy_key;  // what the cloud-sync policies call the device
    std::string product;     // what the update service calls its firmware; empty: never ask
    std::string display_name;
    bool forward_manifest = false;  // forward every manifest to the receiver controller of device_id
    bool custom_file_updates_all = false;
    std::int32_t update_mode = 0;  // 0: no firmware update; 6: no cross-pairing check
    std::vector<component_entry> components;  // in the order of updating
    std::uint64_t main_component = 0;         // index into components
    std::int32_t product_kind = 0;            // 3 and 4: a receiver's routes; 3 waits for forwarded manifests
    std::int32_t policy_mode = 0;             // 1: the target version comes from the cloud-sync policy
    bool managed = false;                     // the device may be under cloud-sync management
    device_key key;                           // the device in the per-device settings store
  };

  // What a controller is built from: it works under the device's responder and id, calls
  // on_state_changed on the device's worker thread when its update flags change, and hands
  // its work to the device's worker thread and the firmware-update setup.
  struct arguments {
    hvx::router::protobuf_responder& responder;
    const component_configuration& configuration;
    std::function<void()> on_state_changed;
    provisioning_status_provider_interface& provider;
    action_fifo& thread;
    fw_update_setup* setup;                   // the device manager's; a controller needs one
    std::unique_ptr<silent_fw_update> silent;  // the family's background transfer, or none
  };

  virtual ~fw_controller() = default;

  // All of these run on the device's worker thread.
  virtual void request_manifest(bool clear_cache, bool use_policy, bool skip_cache) = 0;
  virtual void get_update_flags(bool& available, bool& critical, bool& in_progress) const = 0;
  // A component of the given name came (all its fields are taken) or went.
  virtual void on_component_arrival(const component_entry& component) = 0;
  virtual void on_component_removal(const std::string& name) = 0;
  virtual void set_device_address(const std::string& address) = 0;
};

// Builds the controller of one device; empty where the program has no update subsystem.
using fw_controller_factory = std::function<std::unique_ptr<fw_controller>(fw_controller::arguments)>;

// A catalogue's component as the controller describes it: name, updater program and file
// prefixes from the key, updater and image kinds; the method is the component's state
// (2 updatable from the manifest, 1 only from a custom file); bit 0 of the flags marks a
// version in hexadecimal parts; the catalogue's weight (1 when it gives none) and
// requires_next; the upgrade check.
inline fw_controller::component_entry make_component_entry(const fw_component& component, std::string device_address,
                                                           std::string version) {
  fw_controller::component_entry entry;
  entry.device_address = std::move(device_address);
  entry.version = std::move(version);
  entry.name = component.key;
  entry.executable = component.updater;
  entry.file_prefixes = component.image_kinds;
  entry.state = static_cast<std::int32_t>(component.method);
  entry.hex_version = (component.flags & 1u) != 0 ? 1 : 0;
  entry.weight = component.weight > 0 ? component.weight : 1;
  entry.requires_next = component.requires_next;
  return entry;
}

}  // namespace hvx::devices
