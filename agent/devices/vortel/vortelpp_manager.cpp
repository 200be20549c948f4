// The Vortel manager: arrivals, removals and registries of the family.
#include "agent/devices/vortel/vortelpp_manager.h"

#include <algorithm>

#include "agent/devices/vortel/linked_devices.h"
#include "agent/devices/vortel/vortelpp_catalog.h"
#include "agent/devices/vortel/vortelpp_firmware.h"
#include "agent/updates/device_id.h"
#include "common/util/log.h"
#include "common/util/strings.h"
#include "hardware_device/bluetooth_device.hpp"
#include "hardware_device/hid_device.hpp"

namespace hvx::devices {

namespace {

constexpr unsigned short dock_report_length = 62;

}  // namespace

std::string bluetooth_key(const std::string& address) { return hvx::util::format_bt_address(address); }

std::string bridged_key(const bridge_observer::linked_device_info& info) {
  const std::string native = info.device ? info.device->native_id() : std::string();
  return info.bridge_of_earbuds ? info.bridge_id + "_" + native : native;
}

vortelpp_manager::vortelpp_manager(vortelpp_services services, item_factory make_item)
    : services_(std::move(services)), make_item_(std::move(make_item)) {
  if (services_.options.audio.make_preset_store) {
    presets_ = services_.options.audio.make_preset_store(services_.catalog.product_alias_pairs());
  }
  services_.presets = presets_.get();
}

vortelpp_manager::~vortelpp_manager() {
  audio_.clear();
  chips_.clear();
  hubs_.clear();
  wireless_.clear();
  wired_.clear();
}

vpp_thread& vortelpp_manager::worker(thread_map& map, const std::string& key) {
  auto it = map.find(key);
  if (it != map.end()) return *it->second;
  auto thread = std::make_unique<vpp_thread>(key, services_.fw_setup, chips_, audio_,
                                             [this](vpp_thread& t) { return make_item_(services_, t); });
  return *map.emplace(key, std::move(thread)).first->second;
}

template <class Each>
void vortelpp_manager::each_worker(Each each) {
  for (auto* map : {&wired_, &wireless_, &hubs_}) {
    for (auto& [key, thread] : *map) each(*thread);
  }
}

action_fifo* vortelpp_manager::find_thread(const std::string& id) {
  for (auto* map : {&wired_, &wireless_, &hubs_}) {
    auto it = map->find(id);
    if (it != map->end()) return it->second.get();
  }
  return nullptr;
}

base_manager::threads vortelpp_manager::release_unused_threads() {
  threads released;
  for (auto* map : {&wired_, &wireless_, &hubs_}) {
    for (auto it = map->begin(); it != map->end();) {
      if (it->second->is_releasable()) {
        released.push_back(std::move(it->second));
        it = map->erase(it);
      } else {
        ++it;
      }
    }
  }
  return released;
}

base_manager::threads vortelpp_manager::release_all_threads() {
  threads released;
  for (auto* map : {&wired_, &wireless_, &hubs_}) {
    for (auto& [key, thread] : *map) released.push_back(std::move(thread));
    map->clear();
  }
  return released;
}

void vortelpp_manager::on_primary_hub_changed(const device_topology::hub_info& hub) {
  for (auto* map : {&wired_, &hubs_}) {
    for (auto& [key, thread] : *map) thread->on_primary_hub_changed(hub);
  }
}

void vortelpp_manager::on_bt_arrival(int kind, const device_detection::bt_info& info) {
  if (kind != kinds::primary_earbud && kind != kinds::primary_earbud_alternate) return;
  std::vector<std::uint8_t> channels;
  if (info.bt_channel != 0) channels.push_back(info.bt_channel);
  for (auto channel : services_.catalog.rfcomm_channels(info.vendor_id, info.product_id)) {
    if (channel != info.bt_channel) channels.push_back(channel);
  }
  if (channels.empty()) {
    hvx::util::log_warn("BT channel for device [%s]: not found. Checking all channels\n", info.MAC_address.c_str());
    channels = services_.catalog.all_rfcomm_channels();
  } else {
    std::string listed;
    for (auto channel : channels) listed += "[" + std::to_string(channel) + "] ";
    hvx::util::log_info("BT channels for device [%s]: %s\n", info.MAC_address.c_str(), listed.c_str());
  }
  vpp_arrival_message m;
  m.vendor_id = static_cast<std::uint16_t>(info.vendor_id);
  m.product_id = static_cast<std::uint16_t>(info.product_id);
  m.transport = std::make_shared<hardware_device::BluetoothDevice>(info.MAC_address, channels, info.vendor_id,
                                                                   info.product_id);
  m.packet_tag = services_.catalog.packet_tag(m.vendor_id, m.product_id);
  m.location = info.container_id;
  m.delayed_start = !info.initial_enumeration && services_.catalog.unreliable_arrival(m.vendor_id, m.product_id);
  worker(wireless_, bluetooth_key(info.MAC_address)).on_bt_arrival(m);
}

void vortelpp_manager::on_bt_removal(int kind, const device_detection::bt_info& info) {
  if (kind != kinds::primary_earbud && kind != kinds::primary_earbud_alternate) return;
  const auto key = bluetooth_key(info.MAC_address);
  auto it = wireless_.find(key);
  if (it == wireless_.end()) {
    hvx::util::log_warn("attempt to remove an untracked wireless headset [%s]\n", key.c_str());
    return;
  }
  it->second->on_bt_removal();
}

void vortelpp_manager::on_hid_arrival(int kind, const device_detection::hid_info& info) {
  const auto hubs = services_.hubs.primary_hubs();
  if (kind == kinds::vortel_headset || kind == kinds::vortel_dock) {
    const bool dock = kind == kinds::vortel_dock;
    const auto length = dock ? dock_report_length
                             : services_.catalog.max_report_length(static_cast<std::uint16_t>(info.vendor_id),
                                                                   static_cast<std::uint16_t>(info.product_id));
    vpp_arrival_message m;
    m.vendor_id = static_cast<std::uint16_t>(info.vendor_id);
    m.product_id = static_cast<std::uint16_t>(info.product_id);
    m.transport = std::make_shared<hardware_device::HIDDevice>(info, length);
    m.packet_tag = services_.catalog.packet_tag(m.vendor_id, m.product_id);
    m.topology = device_topology(hubs, info.parents, dock ? kinds::vortel_dock : 0);
    m.location = info.container_id;
    m.wait_for_peripheral_info = dock;
    if (dock) services_.hubs.on_hub_arrival(info.native_id, info, m.topology, kinds::vortel_dock);
    worker(dock ? hubs_ : wired_, info.native_id).on_usb_arrival(m);
  } else if (kind == kinds::vortel_headset_update) {
    dfu_arrival_message m(info, device_topology(hubs, info.parents, 0), {});
    worker(wired_, info.native_id).on_dfu_arrival(m);
  } else if (kind == kinds::no_product) {
    device_detection::usb_info usb;
    usb.vendor_id = info.vendor_id;
    usb.product_id = info.product_id;
    usb.location_id = -1;
    usb.path = info.path;
    usb.serial_number = info.serial_number;
    usb.native_id = info.native_id;
    usb.parents = info.parents;
    add_auxiliary_chip(usb);
  }
}

void vortelpp_manager::on_hid_removal(int kind, const device_detection::hid_info& info) {
  const auto& key = info.native_id;
  auto untracked = [&](const char* what) { hvx::util::log_warn(what, key.c_str()); };
  if (kind == kinds::vortel_headset || kind == kinds::vortel_headset_update) {
    auto it = wired_.find(key);
    if (it == wired_.end()) {
      untracked(kind == kinds::vortel_headset ? "attempt to remove an untracked wired headset [%s]\n"
                                              : "attempt to remove an untracked vpp DFU [%s]\n");
      return;
    }
    if (kind == kinds::vortel_headset) {
      it->second->on_usb_removal();
    } else {
      it->second->on_dfu_removal();
    }
  } else if (kind == kinds::primary_earbud || kind == kinds::primary_earbud_alternate) {
    auto it = wireless_.find(key);
    if (it == wireless_.end()) return untracked("attempt to remove an untracked wireless headset [%s]\n");
    it->second->on_bt_removal();
  } else if (kind == kinds::vortel_dock) {
    auto it = hubs_.find(key);
    if (it == hubs_.end()) return untracked("attempt to remove an untracked hub [%s]\n");
    it->second->on_usb_removal();
    services_.hubs.on_hub_removal({key, kinds::vortel_dock});
  } else if (kind == kinds::no_product) {
    remove_auxiliary_chip(key);
  }
}

void vortelpp_manager::on_usb_arrival(int kind, const device_detection::usb_info& info) {
  if (kind == kinds::no_product) add_auxiliary_chip(info);
}

void vortelpp_manager::on_usb_removal(int kind, const device_detection::usb_info& info) {
  if (kind == kinds::no_product) remove_auxiliary_chip(info.native_id);
}

void vortelpp_manager::add_auxiliary_chip(const device_detection::usb_info& info) {
  if (chips_.count(info.native_id) != 0) {
    hvx::util::log_warn("duplicate auxiliary chip [%s]", info.native_id.c_str());
    return;
  }
  vortelpp_nameplate plate;
  services_.catalog.find_usb_nameplate(static_cast<std::uint16_t>(info.vendor_id),
                                       static_cast<std::uint16_t>(info.product_id), std::nullopt, plate);
  std::string version = info.bcd_device;
  if (plate.version_from_parent) version = info.parents.empty() ? std::string() : info.parents.front().bcd_device;
  usb_auxiliary_chip chip;
  chip.info = info;
  if (plate.update_mode != 0) {
    for (const auto& component : plate.firmware_components) {
      chip.components.push_back(make_chip_component(component, version));
    }
  }
  announce_chip(chips_.emplace(info.native_id, std::move(chip)).first->second);
}

void vortelpp_manager::announce_chip(const usb_auxiliary_chip& chip) {
  for (auto& [key, thread] : hubs_) thread->on_auxiliary_chip_arrival(chip);
}

void vortelpp_manager::remove_auxiliary_chip(const std::string& id) {
  if (chips_.erase(id) == 0) {
    hvx::util::log_warn("unknown auxiliary chip [%s]", id.c_str());
    return;
  }
  for (auto& [key, thread] : hubs_) thread->on_auxiliary_chip_removal(id);
}

void vortelpp_manager::dongle_as_auxiliary_device_arrival(const usb_auxiliary_chip& chip) {
  if (chips_.count(chip.info.native_id) != 0) {
    hvx::util::log_warn("duplicate auxiliary chip [%s]", chip.info.native_id.c_str());
    return;
  }
  announce_chip(chips_.emplace(chip.info.native_id, chip).first->second);
}

void vortelpp_manager::dongle_as_auxiliary_device_removal(const std::string& id) { remove_auxiliary_chip(id); }

void vortelpp_manager::linked_audio_device_arrival(const audio_dongle_observer::linked_device_info& info) {
  vpp_arrival_message m;
  m.transport = info.transport;
  m.packet_tag = info.packet_tag;
  m.topology = device_topology(info.hub);
  m.location = info.location;
  m.controller_flag = info.controller_flag != 0;
  m.catalog_flag = info.catalog_flag != 0;
  m.linked_values[0] = info.values[0];
  m.linked_values[1] = info.values[1];
  m.linked_texts[0] = info.texts[0];
  m.linked_texts[1] = info.texts[1];
  worker(wireless_, bluetooth_key(info.id)).on_usb_arrival(m);
}

void vortelpp_manager::linked_audio_device_removal(const std::string& id) {
  const auto key = bluetooth_key(id);
  auto it = wireless_.find(key);
  if (it == wireless_.end()) {
    hvx::util::log_warn("attempt to remove an untracked dongle linked wireless headset [%s]\n", key.c_str());
    return;
  }
  it->second->on_usb_removal();
}

void vortelpp_manager::bridged_device_arrival(const bridge_observer::linked_device_info& info) {
  vpp_bridge_arrival_message m;
  m.vendor_id = info.vid;
  m.product_id = info.pid;
  m.transport = info.transport;
  m.device = info.device;
  m.topology = device_topology(info.bridge_id);
  m.location = info.location;
  m.bridged = info.bridge_of_earbuds;
  worker(wireless_, bridged_key(info)).on_bridge_arrival(m);
}

void vortelpp_manager::bridged_device_removal(const bridge_observer::linked_device_info& info) {
  const auto key = bridged_key(info);
  auto it = wireless_.find(key);
  if (it == wireless_.end()) {
    hvx::util::log_warn("attempt to remove an untracked bridged wireless headset [%s]\n", key.c_str());
    return;
  }
  it->second->on_bridge_removal();
}

void vortelpp_manager::on_audio_arrival(const device_detection::audio_info& info) {
  if (!audio_.emplace(info.id, info).second) {
    hvx::util::log_warn("Audio device arrival with duplicated device id [%s]", info.id.c_str());
    return;
  }
  each_worker([&](vpp_thread& t) { t.on_audio_arrival(info); });
}

void vortelpp_manager::on_audio_removal(const device_detection::audio_info& info) {
  if (audio_.erase(info.id) == 0) {
    hvx::util::log_warn("Audio device removal with unknown device id [%s]", info.id.c_str());
    return;
  }
  each_worker([&](vpp_thread& t) { t.on_audio_removal(info); });
}

}  // namespace hvx::devices
