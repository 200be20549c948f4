// The per-device settings store inside the encrypted settings.
#include "agent/devices/framework/core/device_settings.h"

#include <google/protobuf/descriptor.h>

#include <mutex>

#include "common/ipc/protobuf_json.h"
#include "common/util/log.h"
#include "common/util/settings.h"
#include "common/util/strings.h"

namespace hvx::devices::device_settings {

namespace {

constexpr const char* parse_failure = "[Device settings] Cannot parse device settings";
constexpr unsigned char last_kept_byte = 126;

std::mutex& store_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Reads the stored list; a missing member reads as an empty list.
bool load(DeviceSettingsList& list) {
  auto* store = hvx::encrypted_settings::instance();
  if (store == nullptr) {
    hvx::util::log_error("%s", parse_failure);
    return false;
  }
  const auto text = store->get_json_text(store_key);
  list.Clear();
  if (!hvx::util::protobuf::from_json_text(text, list, true)) {
    hvx::util::log_error("%s", parse_failure);
    return false;
  }
  return true;
}

void save(const DeviceSettingsList& list) {
  auto* store = hvx::encrypted_settings::instance();
  if (store == nullptr) return;
  auto document = hvx::util::protobuf::to_json(list, true);
  if (!document.is_object()) return;
  // An empty list prints no member at all; the stored form always has one.
  if (!document.contains(store_key)) document[store_key] = nlohmann::json::array();
  store->merge(document);
}

DeviceSettings& find_or_create_entry(const std::string& key_text, DeviceSettingsList& list) {
  for (auto& entry : *list.mutable_devices_settings()) {
    if (entry.device_id() == key_text) return entry;
  }
  auto* entry = list.add_devices_settings();
  entry->set_device_id(key_text);
  return *entry;
}

bool set_value_under(const std::string& key_text, const setting_value& value) {
  std::lock_guard lock(store_mutex());
  DeviceSettingsList list;
  if (!load(list)) return false;
  auto& entry = find_or_create_entry(key_text, list);
  auto* values = entry.mutable_settings();
  for (int i = 0; i < values->size(); ++i) {
    if (values->Get(i).param() == value.param()) {
      values->DeleteSubrange(i, 1);
      break;
    }
  }
  *values->Add() = value;
  save(list);
  return true;
}

bool get_entry_under(const std::string& key_text, DeviceSettings& out) {
  std::lock_guard lock(store_mutex());
  DeviceSettingsList list;
  if (!load(list)) return false;
  out = find_or_create_entry(key_text, list);
  return true;
}

bool get_value_under(const std::string& key_text, const std::string& name, setting_value& out) {
  std::lock_guard lock(store_mutex());
  DeviceSettingsList list;
  if (!load(list)) return false;
  for (const auto& entry : list.devices_settings()) {
    if (entry.device_id() != key_text) continue;
    for (const auto& value : entry.settings()) {
      if (value.param() == name) {
        out = value;
        return true;
      }
    }
    return false;
  }
  return false;
}

bool parse_message(bool found, const setting_value& value, google::protobuf::Message& message) {
  if (!found) return false;
  const std::string text = value.value_case() == setting_value::kStringValue ? value.string_value() : "";
  return hvx::util::protobuf::from_json_text(text, message, true);
}

setting_value message_value(const std::string& name, const google::protobuf::Message& message) {
  setting_value value;
  value.set_param(name);
  value.set_string_value(hvx::util::protobuf::to_json_text(message, false, false));
  return value;
}

template <class Fill>
bool set_with(const device_key& key, const std::string& name, Fill fill) {
  setting_value value;
  value.set_param(name);
  fill(value);
  return set_value(key, value);
}

}  // namespace

std::string make_key(const device_key& key) {
  const auto* values = hvx::protocol::devices::Device::Type_descriptor();
  const auto* type = values->FindValueByNumber(to_protocol_device_type(key.kind));
  std::string serial;
  serial.reserve(key.serial.size());
  for (const char c : key.serial) {
    if (static_cast<unsigned char>(c) > last_kept_byte) {
      serial += '_';
    } else {
      serial += c;
    }
  }
  return (type ? type->name() : std::string()) + "_" + key.id + "_" + serial;
}

bool set_bool(const device_key& key, const std::string& name, bool value) {
  return set_with(key, name, [&](setting_value& v) { v.set_bool_value(value); });
}
bool set_string(const device_key& key, const std::string& name, const std::string& value) {
  return set_with(key, name, [&](setting_value& v) { v.set_string_value(value); });
}
bool set_int(const device_key& key, const std::string& name, std::int64_t value) {
  return set_with(key, name, [&](setting_value& v) { v.set_int_value(value); });
}
bool set_double(const device_key& key, const std::string& name, double value) {
  return set_with(key, name, [&](setting_value& v) { v.set_double_value(value); });
}
bool set_message(const device_key& key, const std::string& name, const google::protobuf::Message& message) {
  return set_value(key, message_value(name, message));
}
bool set_value(const device_key& key, const setting_value& value) { return set_value_under(make_key(key), value); }
bool set_global_message(const std::string& name, const google::protobuf::Message& message) {
  return set_global_value(message_value(name, message));
}
bool set_global_value(const setting_value& value) { return set_value_under(global_entry_id, value); }

bool get_entry(const device_key& key, DeviceSettings& entry) { return get_entry_under(make_key(key), entry); }
bool get_value(const device_key& key, const std::string& name, setting_value& value) {
  return get_value_under(make_key(key), name, value);
}
bool get_message(const device_key& key, const std::string& name, google::protobuf::Message& message) {
  setting_value value;
  const bool found = get_value(key, name, value);
  return parse_message(found, value, message);
}
bool get_global_entry(DeviceSettings& entry) { return get_entry_under(global_entry_id, entry); }
bool get_global_value(const std::string& name, setting_value& value) {
  return get_value_under(global_entry_id, name, value);
}
bool get_global_message(const std::string& name, google::protobuf::Message& message) {
  setting_value value;
  const bool found = get_global_value(name, value);
  return parse_message(found, value, message);
}

void erase(const device_key& key) {
  const auto key_text = make_key(key);
  std::lock_guard lock(store_mutex());
  DeviceSettingsList list;
  if (!load(list)) return;
  auto* entries = list.mutable_devices_settings();
  for (int i = entries->size() - 1; i >= 0; --i) {
    if (entries->Get(i).device_id() == key_text) entries->DeleteSubrange(i, 1);
  }
  save(list);
}

void modify_all(const std::function<void(DeviceSettingsList&)>& edit) {
  std::lock_guard lock(store_mutex());
  DeviceSettingsList list;
  if (!load(list)) return;
  if (edit) edit(list);
  save(list);
}

}  // namespace hvx::devices::device_settings
