// The Vortel family's component descriptions.
#include "agent/devices/vortel/vortelpp_firmware.h"

namespace hvx::devices {

namespace {

// The catalog's fields after the key travel together: a component copied from another or
// refreshed from the catalog takes all of them.
void copy_updater_fields(fw_controller::component_entry& entry, const fw_controller::component_entry& from) {
  entry.name = from.name;
  entry.executable = from.executable;
  entry.file_prefixes = from.file_prefixes;
  entry.state = from.state;
  entry.hex_version = from.hex_version;
  entry.weight = from.weight;
  entry.requires_next = from.requires_next;
}

}  // namespace

fw_controller::component_entry make_chip_component(const fw_component& component, const std::string& version) {
  return make_component_entry(component, std::string(), version);
}

const std::string& component_name(const fw_controller::component_entry& entry) { return entry.name; }

const std::string& component_version(const fw_controller::component_entry& entry) { return entry.version; }

void set_component_version(fw_controller::component_entry& entry, const std::string& version) {
  entry.version = version;
}

const std::string& component_target(const fw_controller::component_entry& entry) { return entry.device_address; }

void set_component_target(fw_controller::component_entry& entry, const std::string& target) {
  entry.device_address = target;
}

const std::string& component_updater(const fw_controller::component_entry& entry) { return entry.executable; }

void set_twin_ids(fw_controller::component_entry& entry, std::pair<int, int> ids) {
  entry.usb_ids = ids;
  entry.hold_arrival = true;
}

// The headset stores the companion chip's image itself: whether an update waits there decides
// the offer, not the manifest's version alone.
void set_companion(fw_controller::component_entry& entry, bool available) {
  entry.check = fw_controller::component_entry::pending_check;
  entry.pending_in_device = available ? 1 : 0;
}

void set_forced_image(fw_controller::component_entry& entry, const std::string& path) { entry.file_path = path; }

void take_catalog_fields(fw_controller::component_entry& entry, const fw_component& component) {
  copy_updater_fields(entry, make_component_entry(component, std::string(), std::string()));
}

void take_updater_fields(fw_controller::component_entry& entry, const fw_controller::component_entry& from) {
  copy_updater_fields(entry, from);
}

void notify_component_arrival(fw_controller& controller, const fw_controller::component_entry& entry) {
  controller.on_component_arrival(entry);
}

void notify_component_removal(fw_controller& controller, const std::string& name) {
  controller.on_component_removal(name);
}

bool hex_version_format(const fw_controller::component_entry& entry) { return entry.hex_version == 1; }

}  // namespace hvx::devices
