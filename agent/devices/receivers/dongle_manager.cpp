// The receiver manager.
#include "agent/devices/receivers/dongle_manager.h"

#include "agent/updates/device_id.h"
#include "agent/devices/receivers/thread_map.h"
#include "common/util/log.h"
#include "hardware_device/hid_device.hpp"

namespace hvx::devices {
namespace {

constexpr unsigned short max_report_length = 62;

bool normal_kind(int kind) { return kind == kinds::headset_receiver || kind == kinds::vexo_receiver; }
bool bootloader_kind(int kind) { return kind == kinds::headset_receiver_update || kind == kinds::vexo_receiver_update; }

std::shared_ptr<hardware_device::IHardwareDevice> hid_transport(const device_detection::hid_info& info) {
  return std::make_shared<hardware_device::HIDDevice>(info, max_report_length);
}

}  // namespace

dongle_manager::dongle_manager(const dongle_catalog& catalog, hub_registry& hubs, fw_update_setup* setup,
                               item_factory make_item, transport_factory make_transport)
    : catalog_(catalog),
      hubs_(hubs),
      setup_(setup),
      make_item_(std::move(make_item)),
      make_transport_(make_transport ? std::move(make_transport) : transport_factory(hid_transport)) {}

dongle_manager::~dongle_manager() { threads_.clear(); }

std::string dongle_manager::normal_mode_id(const device_detection::hid_info& info) const {
  if (info.serial_number.empty()) return info.path;
  int product_id = info.product_id;
  std::string serial = info.serial_number;
  catalog_.normalize_dual_pid(info.vendor_id, product_id, serial);
  return make_device_id(info.vendor_id, product_id, serial);
}

std::string dongle_manager::bootloader_id(const device_detection::hid_info& info) const {
  return make_device_id(info.vendor_id, catalog_.normal_mode_product_id(info), info.serial_number);
}

dongle_thread& dongle_manager::get_or_create_thread(const std::string& id, const device_detection::hid_info& first) {
  auto it = threads_.find(id);
  if (it != threads_.end()) return *it->second;
  auto make_item = [factory = make_item_, first](dongle_thread& thread) -> std::unique_ptr<dongle_item> {
    return factory ? factory(thread, first) : nullptr;
  };
  auto thread = std::make_unique<dongle_thread>(id, setup_, std::move(make_item));
  return *threads_.emplace(id, std::move(thread)).first->second;
}

void dongle_manager::on_hid_arrival(int kind, const device_detection::hid_info& info) {
  if (normal_kind(kind)) {
    dongle_arrival_message message;
    message.transport = make_transport_(info);
    message.topology = device_topology(hubs_.primary_hubs(), info.parents, 0);
    message.location = info.container_id;
    message.parents = info.parents;
    message.hid = info;
    get_or_create_thread(normal_mode_id(info), info).on_interface_arrival(message);
  } else if (bootloader_kind(kind)) {
    dfu_arrival_message message(info, device_topology(hubs_.primary_hubs(), info.parents, 0), info.parents);
    get_or_create_thread(bootloader_id(info), info).on_dfu_arrival(message);
  }
}

void dongle_manager::on_hid_removal(int kind, const device_detection::hid_info& info) {
  if (!normal_kind(kind) && !bootloader_kind(kind)) return;
  const std::string id = bootloader_kind(kind) ? bootloader_id(info) : normal_mode_id(info);
  auto it = threads_.find(id);
  if (it == threads_.end()) {
    hvx::util::log_warn("attempt to remove an untracked receiver [%s]\n", id.c_str());
    return;
  }
  it->second->on_interface_removal(info.usage_page, info.usage);
}

action_fifo* dongle_manager::find_thread(const std::string& id) {
  auto it = threads_.find(id);
  return it == threads_.end() ? nullptr : it->second.get();
}

base_manager::threads dongle_manager::release_unused_threads() { return take_idle_threads(threads_); }

base_manager::threads dongle_manager::release_all_threads() { return take_all_threads(threads_); }

void dongle_manager::on_primary_hub_changed(const device_topology::hub_info& hub) {
  for (auto& [id, thread] : threads_) thread->on_primary_hub_changed(hub.id, hub.kind);
}

}  // namespace hvx::devices
