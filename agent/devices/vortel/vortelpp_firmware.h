// How the Vortel family fills the update subsystem's description of one updatable component.
#pragma once

#include <string>
#include <utility>

#include "agent/devices/framework/core/nameplate.h"
#include "agent/updates/fw_controller.h"

namespace hvx::devices {

// The catalog's component with its current version and nothing else filled.
fw_controller::component_entry make_chip_component(const fw_component& component, const std::string& version);
const std::string& component_name(const fw_controller::component_entry& entry);
const std::string& component_version(const fw_controller::component_entry& entry);
void set_component_version(fw_controller::component_entry& entry, const std::string& version);
// The text that names the component to its updater program.
const std::string& component_target(const fw_controller::component_entry& entry);
void set_component_target(fw_controller::component_entry& entry, const std::string& target);
const std::string& component_updater(const fw_controller::component_entry& entry);
// The ids the product restarts under while it is updated; its arrival under them waits.
void set_twin_ids(fw_controller::component_entry& entry, std::pair<int, int> ids);
// The companion chip: its update is pending in the headset when available is set.
void set_companion(fw_controller::component_entry& entry, bool available);
void set_forced_image(fw_controller::component_entry& entry, const std::string& path);
// Takes the catalog's description of the component: key, updater program, image kinds and the
// values the controller reads.
void take_catalog_fields(fw_controller::component_entry& entry, const fw_component& component);
// Copies the key and the updater fields of another entry.
void take_updater_fields(fw_controller::component_entry& entry, const fw_controller::component_entry& from);
// Tell the controller of a component that came with an auxiliary chip, or went.
void notify_component_arrival(fw_controller& controller, const fw_controller::component_entry& entry);
void notify_component_removal(fw_controller& controller, const std::string& name);
// The catalog marks versions written in hexadecimal parts with bit 0 of its flags.
bool hex_version_format(const fw_controller::component_entry& entry);

}  // namespace hvx::devices
