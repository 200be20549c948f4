// The Vexo manager.
#include "agent/devices/vexo/device/vexo_manager.h"

#include <cctype>

#include "agent/updates/device_id.h"
#include "common/util/log.h"
#include "hardware_device/gatt_device.hpp"
#include "hardware_device/hid_device.hpp"

namespace hvx::devices {

namespace {

constexpr unsigned short vexo_report_length = 62;

bool input_device_kind(int kind) {
  return kind == kinds::mouse || kind == kinds::mouse_update || kind == kinds::keyboard || kind == kinds::trackball ||
         kind == kinds::touchpad || kind == kinds::presenter;
}
bool light_kind(int kind) { return kind == kinds::streaming_light || kind == kinds::streaming_light_update; }

}  // namespace

std::shared_ptr<hardware_device::IHardwareDevice> vexo_manager::platform_transport(product_kind kind,
                                                                                   const device_detection::hid_info& info) {
  // Lights speak over their HID interface whatever carries it.
  if (input_device_kind(kind) && info.is_ble) {
    auto gatt = std::make_shared<hardware_device::GattDevice>(info.path, info.serial_number, info.vendor_id, info.product_id);
    gatt->assign_native_id(info.native_id);
    return gatt;
  }
  return std::make_shared<hardware_device::HIDDevice>(info, vexo_report_length);
}

vexo_manager::vexo_manager(hvx::router::protobuf_linker& linker, vexo_packager& packager, const vexo_catalog& catalog,
                           provisioning_status_provider_interface& provider, hub_registry& hubs, fw_update_setup* setup,
                           fw_controller_factory make_fw_controller, vexo_device_options options,
                           transport_factory make_transport)
    : hubs_(hubs),
      make_transport_(make_transport ? std::move(make_transport) : transport_factory(platform_transport)),
      services_{linker,   packager, catalog, twins_, rgb_sync_, quorrel_, provider, setup, std::move(make_fw_controller),
                std::move(options)} {}

vexo_manager::~vexo_manager() {
  linked_threads_.clear();
  direct_threads_.clear();
}

std::string vexo_manager::direct_id(const device_detection::hid_info& info) {
  if (!info.serial_number.empty()) return make_device_id(info.vendor_id, info.product_id, info.serial_number);
  return info.native_id;
}

std::string vexo_manager::linked_id(const std::string& path) {
  std::string id = path;
  for (auto& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return id;
}

vexo_thread& vexo_manager::get_or_create_thread(const std::string& id, thread_map& map) {
  auto it = map.find(id);
  if (it != map.end()) return *it->second;
  auto thread = std::make_unique<vexo_thread>(id, services_.fw_setup, vexo_device_factory(services_));
  return *map.emplace(id, std::move(thread)).first->second;
}

action_fifo* vexo_manager::find_thread(const std::string& id) {
  if (auto it = direct_threads_.find(id); it != direct_threads_.end()) return it->second.get();
  if (auto it = linked_threads_.find(id); it != linked_threads_.end()) return it->second.get();
  return nullptr;
}

base_manager::threads vexo_manager::release_unused_threads() {
  threads out;
  for (auto* map : {&direct_threads_, &linked_threads_}) {
    for (auto it = map->begin(); it != map->end();) {
      if (it->second->is_idle()) {
        out.push_back(std::move(it->second));
        it = map->erase(it);
      } else {
        ++it;
      }
    }
  }
  return out;
}

base_manager::threads vexo_manager::release_all_threads() {
  threads out;
  for (auto* map : {&direct_threads_, &linked_threads_}) {
    for (auto& [id, thread] : *map) out.push_back(std::move(thread));
    map->clear();
  }
  return out;
}

void vexo_manager::on_primary_hub_changed(const device_topology::hub_info& hub) {
  for (auto* map : {&direct_threads_, &linked_threads_}) {
    for (auto& [id, thread] : *map) thread->on_primary_hub_changed(hub.id, hub.kind);
  }
}

std::vector<std::future<void>> vexo_manager::stop() {
  std::vector<std::future<void>> futures;
  for (auto* map : {&direct_threads_, &linked_threads_}) {
    for (auto& [id, thread] : *map) futures.push_back(thread->detach());
  }
  return futures;
}

void vexo_manager::on_hid_arrival(int kind, const device_detection::hid_info& info) {
  if (!input_device_kind(kind) && !light_kind(kind)) return;
  auto transport = make_transport_(kind, info);
  auto& thread = get_or_create_thread(direct_id(info), direct_threads_);
  vexo_arrival_message message;
  message.vendor_id = static_cast<std::uint16_t>(info.vendor_id & 0xFFFF);
  message.product_id = static_cast<std::uint16_t>(info.product_id & 0xFFFF);
  message.transport = std::move(transport);
  message.connection_type = (info.is_ble ? 1 : 0) * 3 + 1;
  message.topology = info.is_ble ? device_topology(std::string()) : device_topology(hubs_.primary_hubs(), info.parents, 0);
  thread.on_usb_arrival(message);
}

void vexo_manager::on_hid_removal(int kind, const device_detection::hid_info& info) {
  if (!input_device_kind(kind) && !light_kind(kind)) return;
  const std::string id = direct_id(info);
  auto it = direct_threads_.find(id);
  if (it == direct_threads_.end()) {
    hvx::util::log_warn("attempt to remove an untracked vexo device [%s]\n", id.c_str());
    return;
  }
  it->second->on_usb_removal();
}

void vexo_manager::linked_vexo_device_arrival(const linked_device_info& info) {
  auto& thread = get_or_create_thread(linked_id(info.path), linked_threads_);
  vexo_arrival_message message;
  if (info.transport) {
    message.vendor_id = static_cast<std::uint16_t>(info.transport->vid() & 0xFFFF);
    message.product_id = static_cast<std::uint16_t>(info.transport->pid() & 0xFFFF);
  }
  message.transport = info.transport;
  message.connection_type = info.zintra ^ 3;
  // The receiver's place: its dock kind from its ancestors, the hub itself as the receiver
  // knows it. Outside the docks the device hangs under no hub, as a direct one does.
  message.topology = device_topology(hubs_.primary_hubs(), info.parents, 0);
  if (message.topology.behind_dock()) message.topology.update_hub(info.parent_id, message.topology.hub_kind());
  message.components = info.components;
  thread.on_usb_arrival(message);
}

void vexo_manager::linked_vexo_device_removal(const std::string& path) {
  const std::string id = linked_id(path);
  auto it = linked_threads_.find(id);
  if (it == linked_threads_.end()) {
    hvx::util::log_warn("attempt to remove an untracked dongle linked wireless device [%s]\n", id.c_str());
    return;
  }
  it->second->on_usb_removal();
}

}  // namespace hvx::devices
