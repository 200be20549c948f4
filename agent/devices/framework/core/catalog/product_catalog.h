// The read-only aggregate of the family catalogs: the match lists of device
// detection, the product kind of every detected device and the supported
// products. It never changes after construction; any thread may ask it.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "agent/devices/framework/core/catalog/family_catalog.h"

namespace hvx::master {

using hvx::devices::family_catalog;
using hvx::devices::family_role;

class product_catalog {
 public:
  using catalogs = std::map<family_role, std::shared_ptr<const family_catalog>>;

  // A role without a catalog answers nothing.
  explicit product_catalog(catalogs members);

  const family_catalog* vexo() const { return member(family_role::vexo); }
  const family_catalog* dongle() const { return member(family_role::dongle); }
  const family_catalog* camera() const { return member(family_role::camera); }
  const family_catalog* vortelpp() const { return member(family_role::vortelpp); }
  const family_catalog* drosk() const { return member(family_role::drosk); }
  const family_catalog* member(family_role role) const;

  device_detection::bt_filter bluetooth_filter() const;
  std::vector<hvx::devices::hid_usage_match> collect_hid_usages() const;
  std::vector<hvx::devices::usb_id> camera_usb_ids() const;
  std::vector<hvx::devices::usb_id> camera_vendor_ids() const;
  std::vector<hvx::devices::usb_id> auxiliary_usb_ids() const;
  hvx::devices::product_portfolio portfolio() const;

  int find_hid_interface(const device_detection::hid_info& info) const;
  int find_bluetooth_kind(const device_detection::bt_info& info) const;
  int find_usb_kind(const device_detection::usb_info& info) const;

 private:
  catalogs members_;
};

}  // namespace hvx::master
