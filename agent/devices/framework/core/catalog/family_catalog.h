// The product table of one device family as the product catalog asks it:
// match lists for device detection, product kinds of detected devices and the
// names of the products it lists. A family that does not know a device answers 0.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "agent/devices/framework/core/product_kind.h"
#include "detection/records.hpp"

namespace hvx::devices {

struct hid_usage_match {
  std::int32_t vendor_id = 0;
  std::int32_t product_id = 0;
  std::int32_t usage_page = 0;
  std::int32_t usage = 0;
};

using usb_id = std::pair<std::int32_t, std::int32_t>;  // (vendor id, product id); product id 0: the whole vendor

// The families, by the part they play in the product catalog.
enum class family_role { vexo, dongle, camera, vortelpp, drosk };

class family_catalog {
 public:
  virtual ~family_catalog() = default;

  virtual void collect_hid_usages(std::vector<hid_usage_match>& out) const = 0;
  // The USB product matches: cameras of the webcam family, auxiliary chips of the Vortel family.
  virtual std::vector<usb_id> usb_ids() const { return {}; }
  // Vendor-wide matches (the webcam family's).
  virtual std::vector<usb_id> vendor_ids() const { return {}; }
  // The Bluetooth products (the Vortel family's).
  virtual device_detection::bt_filter bluetooth_filter() const { return {}; }
  virtual int find_hid_interface(const device_detection::hid_info& info) const = 0;
  virtual int find_bluetooth_kind(std::int32_t vendor_id, std::int32_t product_id) const { return 0; }
  virtual int find_usb_kind(std::int32_t vendor_id, std::int32_t product_id) const { return 0; }
  // Adds the display names of the listed products (nameplate::is_listed) under their kinds.
  virtual void add_to_portfolio(product_portfolio& portfolio) const = 0;
};

}  // namespace hvx::devices
