// Lookups over the Vexo product table, in table order.
#include "agent/devices/vexo/device/vexo_catalog.h"

#include "agent/devices/framework/core/packager/box_rendering.h"
#include "common/util/features.h"

namespace hvx::devices {

// Answers questions about the Vexo product rows: which HID usages to watch for, which kind a
// device is, and which nameplate or twin belongs to its ids. Each lookup goes through rows(),
// which fills the table on the first call and leaves it unchanged afterwards, so pointers into it
// hold while the catalogue lives. Rows and HID interfaces are joined by product kind. The bool
// lookups write the caller's object only on success, so it stays untouched when they return false.
const std::vector<vexo_hid_interface>& vexo_hid_interfaces() {
  static const std::vector<vexo_hid_interface> table = {
      {kinds::mouse, 0xFF43, 0x0202},           {kinds::mouse, 0xFF00, 0x0002},
      {kinds::mouse_update, 0xFF00, 0x0002},    {kinds::keyboard, 0xFF43, 0x0202},
      {kinds::keyboard, 0xFF00, 0x0002},        {kinds::touchpad, 0xFF43, 0x0202},
      {kinds::streaming_light, 0xFF43, 0x0202}, {kinds::streaming_light_update, 0xFF00, 0x0002},
      {kinds::presenter, 0xFF43, 0x0202},
  };
  return table;
}

namespace {

bool read_flag(const char* name) {
  const auto* flags = hvx::features::instance();
  // With no feature instance the flag counts as off.
  return flags != nullptr && flags->get_bool(name, false);
}

}  // namespace

vexo_catalog::vexo_catalog() = default;

vexo_catalog::vexo_catalog(std::vector<vexo_nameplate> rows) : rows_(std::move(rows)) {
  // Spends built_ on an empty call, so rows() will not replace the caller's rows with the product
  // table, even when they are empty.
  std::call_once(built_, [] {});
}

const std::vector<vexo_nameplate>& vexo_catalog::rows() const {
  // Threads that arrive during the build wait for it. The flags are read inside the call, so a
  // later change of either has no effect; if the build throws, the next call tries again.
  std::call_once(built_, [this] { rows_ = build_vexo_rows(read_flag(presenters_flag), read_flag(stervo_dfu_flag)); });
  return rows_;
}

void vexo_catalog::collect_hid_usages(std::vector<hid_usage_match>& out) const {
  for (const auto& row : rows()) {
    for (const auto& interface : vexo_hid_interfaces()) {
      if (interface.kind != static_cast<std::uint32_t>(row.kind)) continue;
      // Repeated ids give repeated filters: the 14 rows of 0xB001 times two mouse interfaces add
      // 28 entries.
      out.push_back({row.vendor_id, row.product_id, static_cast<std::int32_t>(interface.usage_page),
                     static_cast<std::int32_t>(interface.usage)});
    }
  }
}

int vexo_catalog::find_hid_interface(const device_detection::hid_info& info) const {
  for (const auto& row : rows()) {
    if (row.vendor_id != info.vendor_id || row.product_id != info.product_id) continue;
    for (const auto& interface : vexo_hid_interfaces()) {
      // A usage that the kind does not list only moves the search on: 0xB022 is a mouse_update, so
      // usage page 0xFF43 ends in 0.
      if (interface.kind == static_cast<std::uint32_t>(row.kind) &&
          static_cast<std::int32_t>(interface.usage_page) == info.usage_page &&
          static_cast<std::int32_t>(interface.usage) == info.usage) {
        return row.kind;
      }
    }
  }
  return 0;
}

void vexo_catalog::add_to_portfolio(product_portfolio& portfolio) const {
  for (const auto& row : rows()) {
    if (row.is_listed()) portfolio.add(row.kind, row.display_name, false);
  }
}

bool vexo_catalog::find_nameplate(std::uint16_t vendor_id, std::uint16_t product_id, std::uint8_t extended_model_id,
                                  vexo_nameplate& out) const {
  const auto find = [&](std::uint8_t variant) -> const vexo_nameplate* {
    for (const auto& row : rows()) {
      if (row.vendor_id == vendor_id && row.product_id == product_id && row.extended_model_id == variant) return &row;
    }
    return nullptr;
  };
  const vexo_nameplate* row = find(extended_model_id);
  // Model 13 of 0xB001 has no row and gets row 0; 0xB027 has only model 32, so model 5 fails.
  if (row == nullptr) row = find(0);
  if (row == nullptr) return false;
  out = *row;
  return true;
}

bool vexo_catalog::find_twin(std::uint16_t vendor_id, std::uint16_t product_id, twin_ids& out) const {
  const vexo_nameplate* first = nullptr;
  for (const auto& row : rows()) {
    if (row.vendor_id == vendor_id && row.product_id == product_id) {
      first = &row;
      break;
    }
  }
  // An empty codename would pair the product with any row of the twin kind that also lacks one.
  if (first == nullptr || first->codename.empty()) return false;
  const product_kind twin = twin_product_kind(first->kind);
  if (twin == 0) return false;
  for (const auto& row : rows()) {
    if (row.codename == first->codename && row.kind == twin) {
      out = {row.vendor_id, row.product_id};
      return true;
    }
  }
  return false;
}

std::vector<receiver_entry> vexo_catalog::receiver_entries() const {
  std::vector<receiver_entry> out;
  out.reserve(rows().size());
  for (const auto& row : rows()) {
    // Filled by position, so the order must follow the fields of receiver_entry.
    out.push_back({row.vendor_id, row.product_id, row.extended_model_id, row.second_product_id, row.codename,
                   row.display_name, row.left_handed});
  }
  return out;
}

hvx::packager::vexo_capability_flags vexo_capability_flags_of(const vexo_nameplate& row) {
  hvx::packager::vexo_capability_flags flags;
  // The columns are numbers; any non-zero value counts as set.
  flags.device_rename = row.device_rename != 0;
  flags.brightness_max = row.brightness_max != 0;
  flags.rgb_light = row.rgb_light != 0;
  flags.battery_status = row.battery_status != 0;
  flags.light_measurement = row.light_measurement != 0;
  flags.haptic_feedback = row.haptic_feedback != 0;
  flags.silent_fw_transfer = row.silent_fw_transfer != 0;
  return flags;
}

hvx::protocol::devices::Capabilities vexo_nameplate_capabilities(const vexo_nameplate& row) {
  return hvx::packager::vexo_capabilities(vexo_capability_flags_of(row));
}

}  // namespace hvx::devices
