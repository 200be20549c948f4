// The Vortel family's component descriptions.
#include "agent/devices/vortel/vortelpp_firmware.h"

namespace hvx::devices {

fw_controller::component_entry make_chip_component(const fw_component& component, const std::string& version) {
  fw_controller::component_entry entry;
  entry.component = component;
  entry.current_version = version;
  return entry;
}

const std::string& component_name(const fw_controller::component_entry& entry) { return entry.component.key; }

const std::string& component_version(const fw_controller::component_entry& entry) { return entry.current_version; }

void set_component_version(fw_controller::component_entry& entry, const std::string& version) {
  entry.current_version = version;
}

const std::string& component_target(const fw_controller::component_entry& entry) { return entry.target_id; }

void set_component_target(fw_controller::component_entry& entry, const std::string& target) { entry.target_id = target; }

const std::string& component_updater(const fw_controller::component_entry& entry) { return entry.component.updater; }

void set_twin_ids(fw_controller::component_entry& entry, std::pair<int, int> ids) { entry.update_mode_ids = ids; }

void set_companion(fw_controller::component_entry&, bool) {}

void set_forced_image(fw_controller::component_entry&, const std::string&) {}

void take_catalog_fields(fw_controller::component_entry& entry, const fw_component& component) {
  entry.component = component;
}

void take_updater_fields(fw_controller::component_entry& entry, const fw_controller::component_entry& from) {
  entry.component = from.component;
}

void notify_component_arrival(fw_controller&, const fw_controller::component_entry&) {}

void notify_component_removal(fw_controller&, const std::string&) {}

bool hex_version_format(const fw_controller::component_entry& entry) { return (entry.component.flags & 1u) != 0; }

}  // namespace hvx::devices
