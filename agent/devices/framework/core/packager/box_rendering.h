// The rules shared by every box when it turns item records into protocol
// device descriptions and cloud-sync accessories.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "agent/devices/framework/core/packager/item_entries.h"
#include "hardware_device/device_types.hpp"
#include "proto/hvx/protocol/devices.pb.h"
#include "proto/hvx/protocol/sync_accessory.pb.h"

namespace hvx::packager {

namespace paths {
inline constexpr const char* arrival = "/devices/arrival";
inline constexpr const char* state_changed = "/devices/state_changed";
inline constexpr const char* removal = "/devices/removal";
}  // namespace paths

// Appends one Component per version, in list order.
void add_components(const hardware_device::ComponentsVersion& versions,
                    hvx::protocol::devices::DeviceInterface& interface);
// The version of the interface's first MAIN component, "" when none.
std::string main_version(const hvx::protocol::devices::DeviceInterface& interface);
// The version text of one component kind, "" when the list lacks it.
std::string version_text(const hardware_device::ComponentsVersion& versions, hardware_device::Component kind);

// "%04x"; the accessory form adds "0x".
std::string hex_id(std::int64_t id);
std::string accessory_hex_id(std::int64_t id);

// Vexo connection kinds 1 to 4; anything else INVALID.
hvx::protocol::sync_brakmor::ConnectionType accessory_connection_of_kind(int connection_kind);
// An interface's connection type; DOCK counts as USB.
hvx::protocol::sync_brakmor::ConnectionType accessory_connection(hvx::protocol::devices::ConnectionType type);

// True for a bootloader item, a critical update, or a main version below the minimum.
bool firmware_update_required(bool bootloader, bool critical, const std::string& main_version,
                              const std::string& minimum_version);

// "Engg" for the branch "master" (any case) with source 1, else "Release";
// any other source gives the text back.
std::string build_type_from_branch(const std::string& branch, int source);
// "" without a value, "Engg" for an engineering build, else "Release".
std::string build_type_from_flag(std::optional<bool> engineering);

hvx::protocol::devices::Capabilities camera_capabilities(const camera_capability_flags& flags);
hvx::protocol::devices::Capabilities vexo_capabilities(const vexo_capability_flags& flags);
hvx::protocol::devices::Capabilities receiver_capabilities(const receiver_capability_flags& flags);
hvx::protocol::devices::Capabilities dock_capabilities(const dock_capability_flags& flags);

// The interface's path, "%04x" ids, serial number and native id.
void set_identity(hvx::protocol::devices::DeviceInterface& interface, std::int64_t vid, std::int64_t pid,
                  const std::string& path, const std::string& serial, const std::string& native_id);
// The same from a protocol device; nothing without one.
void set_device_identity(hvx::protocol::devices::DeviceInterface& interface, const hardware_device::IDevice* device);

// Marks the first interface of the first mode present, connected and ready (or not).
void set_first_interface_ready(hvx::protocol::devices::Device& device, bool ready);

}  // namespace hvx::packager
