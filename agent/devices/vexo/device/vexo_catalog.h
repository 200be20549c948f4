// The agent's fixed table of the Vexo products: mice, keyboards, streaming lights and
// presenters, and the firmware-update form of some, each under the product id (and, where
// it matters, the extended model id) with which it enumerates. A row's flags decide which
// responders a device gets and what its Capabilities say. Built once; lookups scan the rows
// in table order, whose tie-breaks callers rely on, and copy rows out.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "agent/devices/framework/core/catalog/family_catalog.h"
#include "agent/devices/framework/core/nameplate.h"
#include "agent/devices/framework/core/packager/item_entries.h"
#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::devices {

// The maker's USB vendor id, the same in every row.
inline constexpr std::uint16_t vexo_vendor_id = 0x2b9a;

// The feature flags the table reads while it is built.
inline constexpr const char* presenters_flag = "presenters_support_enabled";
inline constexpr const char* stervo_dfu_flag = "stervo_dfu_enabled";

struct vexo_nameplate : nameplate {
  std::function<std::string(std::string)> name_transform;  // applied to the device's name when set
  std::uint8_t device_rename = 0;
  std::uint8_t name_from_device = 0;
  std::uint8_t twin_tracking = 0;
  std::uint8_t brightness_max = 0;
  std::uint8_t rgb_light = 0;
  std::uint8_t battery_status = 1;
  std::uint8_t extended_model_id = 0;
  std::uint16_t second_product_id = 0;  // the wireless product id under which a receiver reports it
  std::uint8_t left_handed = 0;
  std::uint8_t swap_buttons = 0;
  std::uint8_t scroll_action = 0;
  std::uint8_t light_measurement = 0;
  std::uint8_t haptic_feedback = 0;
  std::uint8_t silent_fw_transfer = 0;
  std::uint8_t silent_fw_option = 0;
};

// One row as the receiver catalogue keeps it.
struct receiver_entry {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::uint8_t extended_model_id = 0;
  std::uint16_t second_product_id = 0;
  std::string codename;
  std::string display_name;
  std::uint8_t left_handed = 0;
};

struct twin_ids {
  std::uint32_t vendor_id = 0;
  std::uint32_t product_id = 0;
};

// Which HID interfaces (usage page, usage) carry the Vexo protocol, per product kind.
struct vexo_hid_interface {
  std::uint32_t kind = 0;
  std::uint32_t usage_page = 0;
  std::uint32_t usage = 0;
};
const std::vector<vexo_hid_interface>& vexo_hid_interfaces();

class vexo_catalog : public family_catalog {
 public:
  // The product table. It is built at its first use (when the product catalogue is built
  // from it, after the feature flags are read) and reads "presenters_support_enabled" and
  // "stervo_dfu_enabled" then.
  vexo_catalog();
  // A table of the caller's rows, in the given order.
  explicit vexo_catalog(std::vector<vexo_nameplate> rows);

  // One detection filter per row and HID interface of its kind, nothing merged.
  void collect_hid_usages(std::vector<hid_usage_match>& out) const override;
  // The kind of the first row with the ids whose kind lists the usage; 0 when none.
  int find_hid_interface(const device_detection::hid_info& info) const override;
  // The display names of the listed rows.
  void add_to_portfolio(product_portfolio& portfolio) const override;

  // The row of the exact extended model id, else the one with extended model id 0.
  bool find_nameplate(std::uint16_t vendor_id, std::uint16_t product_id, std::uint8_t extended_model_id,
                      vexo_nameplate& out) const;
  // The ids of the product's other form (twin kind, same codename).
  bool find_twin(std::uint16_t vendor_id, std::uint16_t product_id, twin_ids& out) const;
  std::vector<receiver_entry> receiver_entries() const;

  const std::vector<vexo_nameplate>& rows() const;

 private:
  mutable std::once_flag built_;
  mutable std::vector<vexo_nameplate> rows_;
};

// The capability flags of a row as the packager and the user interface see them.
hvx::packager::vexo_capability_flags vexo_capability_flags_of(const vexo_nameplate& row);
hvx::protocol::devices::Capabilities vexo_nameplate_capabilities(const vexo_nameplate& row);

// The table's rows (vexo_catalog_table.cpp), with the two flags given.
std::vector<vexo_nameplate> build_vexo_rows(bool presenters, bool stervo_dfu);

}  // namespace hvx::devices
