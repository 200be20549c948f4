// Device topology behind the maker's docks and the hub registry.
#include "agent/devices/framework/core/device_topology.h"

#include <algorithm>

#include "common/util/log.h"

namespace hvx::devices {

namespace {

using device_detection::usb_parent;

template <std::size_t N>
bool listed(const std::int32_t (&ids)[N], std::int32_t product_id) {
  return std::find(std::begin(ids), std::end(ids), product_id) != std::end(ids);
}

constexpr std::size_t own_hub_chips = 2;

bool all_named(const std::vector<std::string>& names, std::initializer_list<const char*> allowed) {
  return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
    return std::any_of(allowed.begin(), allowed.end(), [&](const char* a) { return name == a; });
  });
}

bool only_named(const std::vector<std::string>& names, const char* name) {
  return names.size() == 1 && names.front() == name;
}

}  // namespace

device_topology::device_topology(std::string hub_id) { hub_.id = std::move(hub_id); }

device_topology::device_topology(const primary_hubs& primaries, const std::vector<usb_parent>& ancestors, int type)
    : type_(type) {
  const std::size_t vortel_limit = type == 12 ? own_hub_chips : 0;
  const std::size_t drosk_limit = type == 18 ? own_hub_chips : 0;
  std::size_t vortel_hubs = 0;
  std::size_t drosk_hubs = 0;
  for (const auto& ancestor : ancestors) {
    if (ancestor.vendor_id != dock_hubs::maker_vendor_id) continue;
    if (listed(dock_hubs::vortel_dock_hub_ids, ancestor.product_id)) {
      ++vortel_hubs;
      if (parents_.size() < vortel_limit) parents_.push_back(ancestor);
    } else if (listed(dock_hubs::drosk_dock_hub_ids, ancestor.product_id)) {
      ++drosk_hubs;
      if (parents_.size() < drosk_limit) parents_.push_back(ancestor);
    }
  }
  // The Drosk dock wins over a Vortel dock further up.
  if (drosk_hubs > drosk_limit) {
    hub_.kind = 18;
    if (!primaries.drosk_dock.empty()) {
      hub_.id = primaries.drosk_dock;
    } else if (vortel_hubs > vortel_limit) {
      hub_.id = primaries.vortel_dock;
    }
  } else if (vortel_hubs > vortel_limit) {
    hub_.kind = 12;
    hub_.id = primaries.vortel_dock;
  }
}

bool device_topology::update_hub(const std::string& id, int kind) {
  if (kind != hub_.kind || id == hub_.id) return false;
  hub_.id = id;
  return true;
}

bool device_topology::shares_dock_with(const std::vector<usb_parent>& chip, const std::vector<std::string>& names) const {
  if (type_ != 12 || parents_.size() != own_hub_chips) return false;
  const auto& p0 = parents_[0].native_id;
  const auto& p1 = parents_[1].native_id;
  const std::string* c0 = chip.size() > 0 ? &chip[0].native_id : nullptr;
  const std::string* c1 = chip.size() > 1 ? &chip[1].native_id : nullptr;
  if (c0 && all_named(names, {"pd"}) && *c0 == p1) return true;
  if (c0 && only_named(names, "mHub") && *c0 == p1) return true;
  if (c1 && only_named(names, "hHub") && *c1 == p1) return true;
  if (c0 && only_named(names, "aHub") && *c0 == p0) return true;
  if (c1 && all_named(names, {"brindleMainFirmware", "brindleSoftFirmware"}) && (*c1 == p0 || *c1 == p1)) return true;
  return false;
}

hub_registry::hub_registry(std::function<void(const hub_info&)> on_primary_changed)
    : on_primary_changed_(std::move(on_primary_changed)) {}

void hub_registry::on_hub_arrival(const std::string& id, const device_detection::hid_info& hid,
                                  const device_topology& topology, int kind) {
  if (topology.behind_dock()) {
    hvx::util::log_info("A chain of hubs detected [%s] [%zu]", id.c_str(), hid.parents.size());
    return;
  }
  hvx::util::log_info("Top level hub detected [%s] [%zu]", id.c_str(), hid.parents.size());
  const hub_info hub{id, kind};
  if (std::find(hubs_.begin(), hubs_.end(), hub) != hubs_.end()) return;
  const bool first_of_kind =
      std::none_of(hubs_.begin(), hubs_.end(), [&](const hub_info& h) { return h.kind == kind; });
  hubs_.push_back(hub);
  if (first_of_kind) on_primary_changed_(hub);
}

void hub_registry::on_hub_removal(const hub_info& hub) {
  const auto found = std::find(hubs_.begin(), hubs_.end(), hub);
  if (found == hubs_.end()) return;
  const auto before = primary_hub(hub.kind);
  hubs_.erase(found);
  const auto now = primary_hub(hub.kind);
  if (before == now) return;
  hvx::util::log_info("primary hub before [%s] now [%s]", before.c_str(), now.c_str());
  on_primary_changed_(hub_info{now, hub.kind});
}

devices::primary_hubs hub_registry::primary_hubs() const { return {primary_hub(12), primary_hub(18)}; }

std::string hub_registry::primary_hub(int kind) const {
  for (const auto& h : hubs_) {
    if (h.kind == kind) return h.id;
  }
  return {};
}

}  // namespace hvx::devices
