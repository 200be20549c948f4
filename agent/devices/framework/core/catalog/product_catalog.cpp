// The product catalog: lookups ask the families in a fixed order and stop at
// the first that knows the device.
#include "agent/devices/framework/core/catalog/product_catalog.h"

namespace hvx::master {

namespace {

// The order in which lists are gathered and HID interfaces looked up: it
// decides between two families that would both match.
constexpr family_role lookup_order[] = {family_role::camera, family_role::vortelpp, family_role::drosk,
                                        family_role::dongle, family_role::vexo};

}  // namespace

product_catalog::product_catalog(catalogs members) : members_(std::move(members)) {}

const family_catalog* product_catalog::member(family_role role) const {
  auto it = members_.find(role);
  return it == members_.end() ? nullptr : it->second.get();
}

device_detection::bt_filter product_catalog::bluetooth_filter() const {
  const auto* vortel = vortelpp();
  return vortel ? vortel->bluetooth_filter() : device_detection::bt_filter{};
}

std::vector<hvx::devices::hid_usage_match> product_catalog::collect_hid_usages() const {
  std::vector<hvx::devices::hid_usage_match> out;
  for (const auto role : lookup_order) {
    if (const auto* catalog = member(role)) catalog->collect_hid_usages(out);
  }
  return out;
}

std::vector<hvx::devices::usb_id> product_catalog::camera_usb_ids() const {
  const auto* cameras = camera();
  return cameras ? cameras->usb_ids() : std::vector<hvx::devices::usb_id>{};
}

std::vector<hvx::devices::usb_id> product_catalog::camera_vendor_ids() const {
  const auto* cameras = camera();
  return cameras ? cameras->vendor_ids() : std::vector<hvx::devices::usb_id>{};
}

std::vector<hvx::devices::usb_id> product_catalog::auxiliary_usb_ids() const {
  const auto* vortel = vortelpp();
  return vortel ? vortel->usb_ids() : std::vector<hvx::devices::usb_id>{};
}

hvx::devices::product_portfolio product_catalog::portfolio() const {
  hvx::devices::product_portfolio out;
  for (const auto role : lookup_order) {
    if (const auto* catalog = member(role)) catalog->add_to_portfolio(out);
  }
  return out;
}

int product_catalog::find_hid_interface(const device_detection::hid_info& info) const {
  for (const auto role : lookup_order) {
    const auto* catalog = member(role);
    if (!catalog) continue;
    if (const int kind = catalog->find_hid_interface(info)) return kind;
  }
  return 0;
}

int product_catalog::find_bluetooth_kind(const device_detection::bt_info& info) const {
  const auto* vortel = vortelpp();
  return vortel ? vortel->find_bluetooth_kind(info.vendor_id, info.product_id) : 0;
}

int product_catalog::find_usb_kind(const device_detection::usb_info& info) const {
  if (const auto* vortel = vortelpp()) {
    if (const int kind = vortel->find_usb_kind(info.vendor_id, info.product_id)) return kind;
  }
  const auto* cameras = camera();
  return cameras ? cameras->find_usb_kind(info.vendor_id, info.product_id) : 0;
}

}  // namespace hvx::master
