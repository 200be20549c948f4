// Per-device named values kept in the user's encrypted settings under
// "devicesSettings", so that a device item can restore them at its next
// arrival. Every operation runs under one process-wide mutex and reads the
// stored list afresh; nothing is cached.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "agent/devices/framework/core/product_kind.h"
#include "proto/hvx/protocol/devices.pb.h"

namespace google::protobuf {
class Message;
}

namespace hvx::devices {

struct device_key {
  product_kind kind = 0;
  std::string id;
  std::string serial;  // families without one put a substitute here
};

namespace device_settings {

using hvx::protocol::devices::DeviceSettings;
using hvx::protocol::devices::DeviceSettingsList;
using setting_value = hvx::protocol::devices::DeviceSettings::SettingValue;

inline constexpr const char* store_key = "devicesSettings";
inline constexpr const char* global_entry_id = "global";

// "<device type>_<id>_<serial>", every serial byte above 126 written as "_".
std::string make_key(const device_key& key);

bool set_bool(const device_key& key, const std::string& name, bool value);
bool set_string(const device_key& key, const std::string& name, const std::string& value);
bool set_int(const device_key& key, const std::string& name, std::int64_t value);
bool set_double(const device_key& key, const std::string& name, double value);
// Stores the message's compact JSON text as a string value.
bool set_message(const device_key& key, const std::string& name, const google::protobuf::Message& message);
bool set_value(const device_key& key, const setting_value& value);
bool set_global_message(const std::string& name, const google::protobuf::Message& message);
bool set_global_value(const setting_value& value);

// True when the stored list could be read; a device never stored yields an
// entry with its id and no settings.
bool get_entry(const device_key& key, DeviceSettings& entry);
bool get_value(const device_key& key, const std::string& name, setting_value& value);
bool get_message(const device_key& key, const std::string& name, google::protobuf::Message& message);
bool get_global_entry(DeviceSettings& entry);
bool get_global_value(const std::string& name, setting_value& value);
bool get_global_message(const std::string& name, google::protobuf::Message& message);

void erase(const device_key& key);
// The function edits the whole list in place under the mutex; it must not call
// back into these functions.
void modify_all(const std::function<void(DeviceSettingsList&)>& edit);

}  // namespace device_settings
}  // namespace hvx::devices
