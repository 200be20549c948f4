/*
 * Lists, removes and mutes the hosts a headset is paired with, and announces when one connects or
 * leaves. The GET list and the connection event share collect_device_data, which asks the headset
 * for the state and mute and takes the name from device_name. That method keeps the shared name
 * cache up to date as a side effect. The muted_ set is loaded at construction, changed and saved
 * by mute_status, and consulted when a host connects so that its mute can be set again.
 */
#include "agent/devices/vortel/endpoints/vpp_connection_history.h"

#include "agent/devices/vortel/endpoints/vortel_endpoint_paths.h"
#include "common/ipc/protobuf_json.h"
#include "common/ipc/router.h"
#include "common/util/log.h"
#include "common/util/settings.h"
#include "proto/hvx/protocol/wireless.pb.h"

namespace hvx::devices {

namespace {

using hardware_device::BluetoothAddress;
using hvx::protocol::Result;
using hvx::protocol::wireless::ConnectionHistory;
using hvx::protocol::wireless::ConnectionHistoryCount;
using hvx::protocol::wireless::ConnectionHistoryEvent;
using hvx::protocol::wireless::ConnectionHistoryNameList;
using hvx::protocol::wireless::DeviceConnection;
namespace paths = vortel_endpoint_paths;

constexpr char names_key[] = "connectionNames";
constexpr char mute_setting[] = "vpp_bt_mute";
constexpr char wrong_format[] = "wrong format of device connection request";
constexpr char unknown_address[] = "Unknown MAC address format: ";

// The do-while makes the macro a single statement, so it can stand in an unbraced if. Its
// arguments are not evaluated while debug logging is off.
#define DEBUG_LOG(...)                                                     \
  do {                                                                     \
    if (hvx::util::log_debug_enabled()) hvx::util::log_debug(__VA_ARGS__); \
  } while (false)

// Values 1 to 4 are cast straight to the protocol's enum, so both enums must keep the same numbers
// there; 0 or 5 becomes UNKNOWN.
DeviceConnection::Type type_of(vortelpp::BtHostType type) {
  const auto value = static_cast<std::uint32_t>(type);
  return value >= 1 && value <= 4 ? static_cast<DeviceConnection::Type>(value) : DeviceConnection::UNKNOWN;
}

// The name cache; empty when missing, false when its text does not read.
bool read_names(ConnectionHistoryNameList& names) {
  auto* settings = hvx::encrypted_settings::instance();
  if (settings == nullptr) return true;
  return hvx::util::protobuf::from_json_text(settings->get_json_text(names_key), names, true);
}

void write_names(const ConnectionHistoryNameList& names) {
  auto* settings = hvx::encrypted_settings::instance();
  // Without a settings store the names are simply not kept; the caller is not told.
  if (settings == nullptr) return;
  const auto json = hvx::util::protobuf::to_json(names, true);
  nlohmann::json object = nlohmann::json::object();
  // The JSON may lack the key, for instance when the list is empty, so an empty array is written
  // instead. The object handed to merge holds this one key.
  object[names_key] = json.is_object() && json.contains(names_key) ? json[names_key] : nlohmann::json::array();
  settings->merge(object);
}

// A missing value and one that is not a string both come back as an empty string, which
// load_mute_list takes as no list.
std::string stored_string(const device_key& key) {
  device_settings::setting_value value;
  if (!device_settings::get_value(key, mute_setting, value) || !value.has_string_value()) return {};
  return value.string_value();
}

}  // namespace

vpp_connection_history::vpp_connection_history(std::string id, device_key key,
                                               vortelpp::Feature0501iHeadsetBtConnInfo* feature,
                                               const std::vector<std::pair<std::string, std::string>>& identifier_pairs,
                                               hvx::router::protobuf_responder& device, action_fifo& worker)
    : vortel_endpoint_frame(std::move(id), device, worker), key_(std::move(key)), feature_(feature) {
  // With the pairs (A, B) and (C, B) and the identifier B, the fallback key takes A and the search
  // stops; kind and serial stay those of key_. No match leaves the fallback empty.
  for (const auto& [first, second] : identifier_pairs) {
    if (second != key_.id) continue;
    fallback_key_ = device_key{key_.kind, first, key_.serial};
    break;
  }
  using self = vpp_connection_history;
  add_get(path(paths::connection_history_list), bind(&self::connection_history_list), nullptr);
  add_set(path(paths::remove_from_history), bind(&self::remove_from_history), payload<DeviceConnection>());
  add_set(path(paths::bt_mute_status), bind(&self::mute_status), payload<DeviceConnection>());
  add_get(path(paths::connected_num), bind(&self::connected_num), nullptr);
  add_broadcast(path(paths::connection_changed));
  // This must follow the pair search above, since it reads fallback_key_, and it already talks to
  // the headset through feature_.
  load_mute_list();
}

// Failing to read the count fails the request, but a single host that cannot be read is logged and
// skipped. The reply can therefore hold fewer hosts than the headset counts.
vpp_connection_history::status vpp_connection_history::connection_history_list(request_ptr request) {
  std::uint8_t count = 0;
  if (!feature_->getPairedDeviceCount(count)) {
    return request->complete(Result::FAULTED, "Cannot get connection history devices num");
  }
  ConnectionHistory history;
  std::set<std::string> listed;
  for (int i = 0; i < count; ++i) {
    BluetoothAddress address;
    vortelpp::BtHostType type{};
    if (!feature_->getPairedDevice(static_cast<std::uint8_t>(i), address, type)) {
      hvx::util::log_warn("[CONNECTION HISTORY] Cannot get PDL info for device [%d]\n", i);
      continue;
    }
    const auto text = address.to_string();
    // The address is marked as listed before its data is collected, so a repeated address is
    // dropped even if the first one then fails.
    if (!listed.insert(text).second) continue;
    DeviceConnection record;
    record.set_bt_address(text);
    record.set_type(type_of(type));
    std::string error;
    // Passing false here means the state is not known yet, not that the host is away;
    // collect_device_data then asks the headset.
    if (!collect_device_data(address, false, record, error)) {
      hvx::util::log_warn("[CONNECTION HISTORY] Cannot collect BT data: %s\n", error.c_str());
      continue;
    }
    *history.add_connections() = std::move(record);
  }
  return request->complete_success(history);
}

// The address is parsed before the headset is asked, so malformed text never reaches it. The mute
// list and the name cache are left as they are, so a mute set earlier is still remembered for this
// address.
vpp_connection_history::status vpp_connection_history::remove_from_history(request_ptr request) {
  DeviceConnection message;
  if (!request->get_payload(message)) return request->complete(Result::INVALID_ARG, wrong_format);
  BluetoothAddress address;
  if (!address.set_address(message.bt_address())) {
    return request->complete(Result::INVALID_ARG, unknown_address + message.bt_address());
  }
  if (!feature_->removePairedDevice(address)) {
    return request->complete(Result::INVALID_ARG,
                             "Device removing from history failed, BT addr: " + address.to_string());
  }
  return request->complete_success();
}

vpp_connection_history::status vpp_connection_history::mute_status(request_ptr request) {
  DeviceConnection message;
  if (!request->get_payload(message)) return request->complete(Result::INVALID_ARG, wrong_format);
  BluetoothAddress address;
  if (!address.set_address(message.bt_address())) {
    return request->complete(Result::INVALID_ARG, unknown_address + message.bt_address());
  }
  // The headset is written first: if it refuses, neither muted_ nor the stored list changes, and
  // the two stay in step with what was accepted.
  if (!feature_->setA2dpMute(address, message.muted())) {
    return request->complete(Result::INVALID_ARG, "Setting A2DP Mute failed. BT addr: " + message.bt_address());
  }
  if (message.muted()) {
    muted_.insert(address);
  } else {
    muted_.erase(address);
  }
  // The whole list is stored again after each accepted request, even when the set did not change.
  save_mute_list();
  return request->complete_success();
}

vpp_connection_history::status vpp_connection_history::connected_num(request_ptr request) {
  std::uint8_t count = 0;
  if (!feature_->getConnectedDeviceCount(count)) {
    return request->complete(Result::FAULTED, "Cannot get connected devices num");
  }
  ConnectionHistoryCount message;
  message.set_connected_device_num(count);
  return request->complete_success(message);
}

// A true connected is taken as fact and saves the status query; false makes the headset decide. On
// failure the record may be partly filled: a failed mute query leaves the state and name set, and
// the connection event relies on that when a host leaves. The mute is read just for a connected
// host, so otherwise the field stays unset.
bool vpp_connection_history::collect_device_data(const BluetoothAddress& address, bool connected,
                                                 DeviceConnection& record, std::string& error) {
  const auto text = address.to_string();
  bool state = connected;
  if (!connected && !feature_->getConnectionStatus(address, state)) {
    error = "Cannot get connection status of history device (bt_addr:" + text + ")";
    return false;
  }
  record.set_connected(state);
  record.set_name(device_name(address, state));
  if (state) {
    bool muted = false;
    if (!feature_->getA2dpMute(address, muted)) {
      error = "Cannot get A2DP mute status (bt_addr:" + text + ", device name: " + record.name() + ")";
      return false;
    }
    record.set_muted(muted);
  }
  return true;
}

// Tries three sources in order: the name from the headset if the host is connected, the cached
// name, and last the address text. A connected host whose name cannot be read thus still falls
// back to the cache.
std::string vpp_connection_history::device_name(const BluetoothAddress& address, bool connected) {
  const auto text = address.to_string();
  DEBUG_LOG("Starting collecting device name for %s. Connected: %d\n", text.c_str(), connected ? 1 : 0);
  ConnectionHistoryNameList names;
  if (!read_names(names)) {
    hvx::util::log_warn("Cannot read or parse bt history. Processing %s\n", text.c_str());
    // Parsing may have left part of the data behind, so the list is emptied and the lookup starts
    // from nothing. A later write then stores a list built from this empty one.
    names.Clear();
  }
  hvx::protocol::wireless::ConnectionHistoryName* cached = nullptr;
  for (auto& entry : *names.mutable_connection_names()) {
    BluetoothAddress entry_address;
    if (!entry_address.set_address(entry.bt_address())) {
      hvx::util::log_error("Unknown MAC address format: [%s]\n", entry.bt_address().c_str());
      continue;
    }
    // Parsed addresses are compared rather than their text, so a difference in spelling that
    // set_address accepts does not hide an entry.
    if (entry_address != address) continue;
    cached = &entry;
    DEBUG_LOG("Found cached name ('%s') in the history file for '%s'\n", entry.name().c_str(), text.c_str());
    break;
  }
  std::string name;
  if (connected && feature_->getDeviceName(address, name)) {
    bool changed = false;
    if (cached && cached->name() == name) {
      DEBUG_LOG("Device is connected and cache is up to date for '%s'.\n", text.c_str());
    } else if (cached) {
      DEBUG_LOG("Device is connected and has different name than cache, so updating the cache (old: '%s', new: '%s')\n",
                cached->name().c_str(), name.c_str());
      // cached points into names, so this edit is part of what write_names stores below.
      cached->set_name(name);
      changed = true;
    } else {
      DEBUG_LOG(
          "Cached name was not found and device is connected, so writing received from device name ('%s') to the "
          "cache.\n",
          name.c_str());
      auto* entry = names.add_connection_names();
      entry->set_bt_address(text);
      entry->set_name(name);
      changed = true;
    }
    // Settings are written just when a name is new or different, so listing hosts with known names
    // does not rewrite them each time.
    if (changed) {
      DEBUG_LOG("Devices caches was updated, so writing it to file.\n");
      write_names(names);
    }
    DEBUG_LOG("Returning bt name: %s\n", name.c_str());
    return name;
  }
  if (cached) {
    DEBUG_LOG("Returning cached name: %s\n", cached->name().c_str());
    return cached->name();
  }
  DEBUG_LOG("Returning Bluetooth MAC address: %s\n", text.c_str());
  return text;
}

// Builds one event from several headset queries and broadcasts it at the end. Failing to read the
// connected count, or the paired count for a leaving host, drops the event; so does failing to
// collect data for a connecting host.
void vpp_connection_history::on_device_connection(BluetoothAddress address, bool connected) {
  const auto text = address.to_string();
  hvx::util::log_info("[BT Device connected event] event arrived: %s, Connected: %d\n", text.c_str(),
                      connected ? 1 : 0);
  ConnectionHistoryEvent event;
  auto* record = event.mutable_connection();
  record->set_bt_address(text);
  std::string error;
  // For a host that left, the failure is tolerated: the address, state and count are still worth
  // sending, even without a name.
  if (!collect_device_data(address, connected, *record, error) && connected) {
    hvx::util::log_warn("[BT Device connected event] Cannot receive bt data for arrived bt device: %s\n", text.c_str());
    return;
  }
  // When a host leaves, collect_device_data asked the headset, which might still call it
  // connected. The event's own state overrides that answer.
  record->set_connected(connected);
  // The remembered mute is set again here, and the record says muted only if the headset accepted
  // it.
  if (connected && muted_.count(address) != 0 && feature_->setA2dpMute(address, true)) record->set_muted(true);
  std::uint8_t connected_count = 0;
  if (!feature_->getConnectedDeviceCount(connected_count)) {
    hvx::util::log_error("[BT Device connected event] Cannot get connected devices num\n");
    return;
  }
  event.set_connected_device_num(connected_count);
  // The loop below walks the connected hosts for an arrival but the paired hosts for a departure,
  // since a host that left is looked for among the paired ones. The count sent in the event is the
  // connected one in both cases.
  std::uint8_t count = connected_count;
  if (!connected && !feature_->getPairedDeviceCount(count)) {
    hvx::util::log_error("[BT Device connected event] Cannot get devices num");
    return;
  }
  // The entries are read from the last to the first, so a count of 3 reads 2, 1, 0. There is no
  // early exit, and if two entries match, the one with the lower index sets the type. A signed i
  // lets a count of 0 skip the loop.
  for (int i = count - 1; i >= 0; --i) {
    BluetoothAddress entry;
    vortelpp::BtHostType type{};
    const auto index = static_cast<std::uint8_t>(i);
    const bool read =
        connected ? feature_->getConnectedDevice(index, entry, type) : feature_->getPairedDevice(index, entry, type);
    if (!read) {
      hvx::util::log_warn(
          "[BT Device connected event] Cannot get connected device info (index: %s, connected devices num: %s)\n",
          std::to_string(i).c_str(), std::to_string(count).c_str());
    } else if (entry.to_string() == text) {
      record->set_type(type_of(type));
    }
    // While the record is not muted, each pass asks again, so a mute that the headset reports late
    // can still get into the event. Once it is true, the queries stop.
    if (connected && !record->muted()) {
      bool muted = false;
      if (feature_->getA2dpMute(address, muted)) record->set_muted(muted);
    }
  }
  hvx::router::broadcast(path(paths::connection_changed), event);
}

// Reads addresses that each end in a semicolon: "A;B;" gives the pieces A and B. The headset's own
// entry comes first, and the fallback is read when that one is empty.
void vpp_connection_history::load_mute_list() {
  auto text = stored_string(key_);
  if (text.empty() && fallback_key_) text = stored_string(*fallback_key_);
  // Empty text has no semicolon, so the first test returns before front() is called on it.
  if (text.find(';') == std::string::npos || text.front() == ';') return;
  std::size_t start = 0;
  for (auto end = text.find(';'); end != std::string::npos; end = text.find(';', start)) {
    const auto piece = text.substr(start, end - start);
    // An empty piece ends the reading: from "A;;B;" just A is kept. Text after the last semicolon
    // is ignored too.
    if (piece.empty()) break;
    // start moves on before the address is checked, so the continue below cannot meet the same
    // piece again.
    start = end + 1;
    BluetoothAddress address;
    if (!address.set_address(piece)) {
      hvx::util::log_error("[CONNECTION HISTORY] Unknown MAC address format: [%s]\n", piece.c_str());
      continue;
    }
    bool host_connected = false;
    // A host connected at this moment gets no new connection event, so its mute is set right away.
    // The others are just remembered, and on_device_connection mutes them when they arrive.
    if (feature_->getConnectionStatus(address, host_connected) && host_connected) feature_->setA2dpMute(address, true);
    muted_.insert(address);
  }
}

// Writes each address followed by a semicolon, the form load_mute_list expects. An empty set is
// stored as an empty string.
void vpp_connection_history::save_mute_list() {
  std::string text;
  for (const auto& address : muted_) text += address.to_string() + ";";
  device_settings::set_string(key_, mute_setting, text);
  // Since an empty list reads like a missing one, a fallback entry left in place would be read at
  // the next start and bring back mutes the user had removed. It is erased after the list has been
  // stored under key_, and the reset makes this happen once.
  if (fallback_key_) {
    device_settings::erase(*fallback_key_);
    fallback_key_.reset();
  }
}

}  // namespace hvx::devices
