// The dock manager.
#include "agent/devices/receivers/dock/drosk_manager.h"

#include "agent/updates/device_id.h"
#include "agent/devices/receivers/thread_map.h"
#include "common/util/log.h"

namespace hvx::devices {

drosk_manager::drosk_manager(const drosk_catalog& catalog, drosk_packager& packager, hub_registry& hubs,
                             hvx::router::protobuf_linker& linker, fw_update_setup* setup)
    : catalog_(catalog), packager_(packager), hubs_(hubs), linker_(linker), setup_(setup) {}

drosk_manager::~drosk_manager() { threads_.clear(); }

std::string drosk_manager::device_id(const device_detection::hid_info& info) {
  if (info.serial_number.empty()) return info.native_id;
  return make_device_id(info.vendor_id, info.product_id, info.serial_number);
}

void drosk_manager::on_hid_arrival(int kind, const device_detection::hid_info& info) {
  if (kind != kinds::drosk_dock) return;
  const std::string id = device_id(info);
  auto it = threads_.find(id);
  if (it == threads_.end()) {
    auto make_item = [this, id](drosk_thread& thread) -> std::unique_ptr<drosk_item> {
      return std::make_unique<drosk_device>(id, linker_, packager_, thread, catalog_, setup_, slot_);
    };
    it = threads_.emplace(id, std::make_unique<drosk_thread>(id, setup_, std::move(make_item))).first;
  }
  if (is_drosk_tde(info)) {
    it->second->on_tde_arrival();
    return;
  }
  device_topology topology(hubs_.primary_hubs(), info.parents, kinds::drosk_dock);
  hubs_.on_hub_arrival(id, info, topology, kinds::drosk_dock);
  it->second->on_arrival({info, topology});
}

void drosk_manager::on_hid_removal(int kind, const device_detection::hid_info& info) {
  if (kind != kinds::drosk_dock) return;
  const std::string id = device_id(info);
  auto it = threads_.find(id);
  if (it == threads_.end()) {
    hvx::util::log_warn("attempt to remove an untracked drosk device [%s]\n", id.c_str());
    return;
  }
  if (is_drosk_tde(info)) {
    it->second->on_tde_removal();
    return;
  }
  it->second->on_removal();
  hubs_.on_hub_removal({id, kinds::drosk_dock});
}

action_fifo* drosk_manager::find_thread(const std::string& id) {
  auto it = threads_.find(id);
  return it == threads_.end() ? nullptr : it->second.get();
}

base_manager::threads drosk_manager::release_unused_threads() { return take_idle_threads(threads_); }

base_manager::threads drosk_manager::release_all_threads() { return take_all_threads(threads_); }

void drosk_manager::on_primary_hub_changed(const device_topology::hub_info& hub) {
  for (auto& [id, thread] : threads_) thread->on_primary_hub_changed(hub.id, hub.kind);
}

}  // namespace hvx::devices
