// Lookups over the receiver table, in table order.
#include "agent/devices/receivers/dongle_catalog.h"

#include "agent/devices/framework/core/packager/box_rendering.h"
#include "common/util/features.h"
#include "common/util/log.h"

namespace hvx::devices {

const std::vector<receiver_hid_usage>& receiver_hid_usages() {
  static const std::vector<receiver_hid_usage> table = {
      {kinds::headset_receiver, 0xFFA0, 0x0001},        {kinds::headset_receiver, 0xFF53, 0x0404},
      {kinds::headset_receiver_update, 0xFF00, 0x0001}, {kinds::vexo_receiver, 0xFF00, 0x0001},
      {kinds::vexo_receiver, 0xFF00, 0x0002},           {kinds::vexo_receiver_update, 0xFF00, 0x0002},
  };
  return table;
}

dual_pid_entry dual_pid_plenko() {
  dual_pid_entry entry;
  entry.vendor_id = receiver_vendor_id;
  entry.first_product_id = 0xA201;
  entry.second_product_id = 0xA202;
  entry.normalize_serial = [](std::string& serial) {
    switch (serial.size()) {
      case 12:
      case 16: break;
      case 20:
      case 28: serial.resize(16); break;
      case 24: serial.resize(12); break;
      default: hvx::util::log_warn("Unexpected serial [%s] [%zu]", serial.c_str(), serial.size());
    }
  };
  return entry;
}

namespace {

bool presenters_enabled() {
  const auto* flags = hvx::features::instance();
  return flags != nullptr && flags->get_bool(receiver_presenters_flag, false);
}

bool same_ids(const dongle_nameplate& row, int vendor_id, int product_id) {
  return row.vendor_id == static_cast<std::uint16_t>(vendor_id) && row.product_id == static_cast<std::uint16_t>(product_id);
}

}  // namespace

dongle_catalog::dongle_catalog(std::function<std::vector<receiver_device_entry>()> devices)
    : source_(std::move(devices)) {}

dongle_catalog::dongle_catalog(std::vector<dongle_nameplate> rows, std::vector<dual_pid_entry> dual_pid,
                               std::vector<receiver_device_entry> devices)
    : rows_(std::move(rows)), dual_pid_(std::move(dual_pid)), devices_(std::move(devices)) {
  std::call_once(built_, [] {});
}

const std::vector<dongle_nameplate>& dongle_catalog::rows() const {
  std::call_once(built_, [this] {
    rows_ = build_receiver_rows(presenters_enabled());
    dual_pid_ = {dual_pid_plenko()};
    if (source_) devices_ = source_();
  });
  return rows_;
}

const std::vector<receiver_device_entry>& dongle_catalog::devices() const {
  rows();
  return devices_;
}

const std::vector<dual_pid_entry>& dongle_catalog::dual_pids() const {
  rows();
  return dual_pid_;
}

void dongle_catalog::collect_hid_usages(std::vector<hid_usage_match>& out) const {
  for (const auto& row : rows()) {
    for (const auto& usage : receiver_hid_usages()) {
      if (usage.kind == row.kind) out.push_back({row.vendor_id, row.product_id, usage.usage_page, usage.usage});
    }
  }
}

int dongle_catalog::find_hid_interface(const device_detection::hid_info& info) const {
  for (const auto& row : rows()) {
    if (!same_ids(row, info.vendor_id, info.product_id)) continue;
    for (const auto& usage : receiver_hid_usages()) {
      if (usage.kind == row.kind && usage.usage_page == info.usage_page && usage.usage == info.usage) return row.kind;
    }
  }
  return 0;
}

void dongle_catalog::add_to_portfolio(product_portfolio& portfolio) const {
  for (const auto& row : rows()) {
    if (row.is_listed()) portfolio.add(row.kind, row.display_name, false);
  }
}

bool dongle_catalog::find_nameplate(int vendor_id, int product_id, dongle_nameplate& out) const {
  for (const auto& row : rows()) {
    if (same_ids(row, vendor_id, product_id)) {
      out = row;
      return true;
    }
  }
  return false;
}

bool dongle_catalog::find_nameplate(int vendor_id, int product_id, int edition, dongle_nameplate& out) const {
  for (int wanted : {edition, 0}) {
    for (const auto& row : rows()) {
      if (same_ids(row, vendor_id, product_id) && row.edition == wanted) {
        out = row;
        return true;
      }
    }
  }
  return false;
}

std::uint16_t dongle_catalog::normal_mode_product_id(const device_detection::hid_info& info) const {
  dongle_nameplate first;
  if (!find_nameplate(info.vendor_id, info.product_id, first) || first.codename.empty()) return 0;
  for (const auto& row : rows()) {
    if (row.codename == first.codename && (row.kind == kinds::headset_receiver || row.kind == kinds::vexo_receiver))
      return row.product_id;
  }
  return 0;
}

bool dongle_catalog::find_twin(int vendor_id, int product_id, std::uint16_t& twin_vendor, std::uint16_t& twin_product,
                               product_kind& twin_kind) const {
  dongle_nameplate first;
  if (!find_nameplate(vendor_id, product_id, first) || first.codename.empty()) return false;
  const product_kind wanted = twin_product_kind(first.kind);
  if (wanted == 0) return false;
  for (const auto& row : rows()) {
    if (row.codename == first.codename && row.kind == wanted) {
      twin_vendor = row.vendor_id;
      twin_product = row.product_id;
      twin_kind = row.kind;
      return true;
    }
  }
  return false;
}

void dongle_catalog::normalize_dual_pid(int vendor_id, int& product_id, std::string& serial_number) const {
  for (const auto& entry : dual_pids()) {
    if (entry.vendor_id != static_cast<std::uint16_t>(vendor_id)) continue;
    const auto pid = static_cast<std::uint16_t>(product_id);
    if (pid != entry.first_product_id && pid != entry.second_product_id) continue;
    product_id = entry.first_product_id;
    if (entry.normalize_serial) entry.normalize_serial(serial_number);
    return;
  }
}

bool dongle_catalog::is_dual_pid(int vendor_id, int product_id) const {
  const auto pid = static_cast<std::uint16_t>(product_id);
  for (const auto& entry : dual_pids()) {
    if (entry.vendor_id == static_cast<std::uint16_t>(vendor_id) &&
        (entry.first_product_id == pid || entry.second_product_id == pid))
      return true;
  }
  return false;
}

bool dongle_catalog::is_vexo_receiver(int vendor_id, int product_id) const {
  for (const auto& row : rows()) {
    if (same_ids(row, vendor_id, product_id) && (row.kind == kinds::vexo_receiver || row.kind == kinds::vexo_receiver_update))
      return true;
  }
  return false;
}

bool dongle_catalog::is_dock_receiver(int vendor_id, int product_id) const {
  for (const auto& row : rows()) {
    if (same_ids(row, vendor_id, product_id) && row.codename == dock_receiver_codename) return true;
  }
  return false;
}

bool dongle_catalog::is_halvo_receiver(int vendor_id, int product_id) const {
  dongle_nameplate first;
  return find_nameplate(vendor_id, product_id, first) && first.update_mode == receiver_update_methods::halvo;
}

std::vector<std::pair<std::pair<std::uint16_t, std::uint16_t>, std::string>> dongle_catalog::firmware_names() const {
  std::vector<std::pair<std::pair<std::uint16_t, std::uint16_t>, std::string>> out;
  for (const auto& row : rows()) {
    if (!row.firmware_name.empty() && !row.firmware_components.empty() && row.update_mode != 0)
      out.push_back({{row.vendor_id, row.product_id}, row.firmware_name});
  }
  return out;
}

bool dongle_catalog::find_device_entry(int vendor_id, int product_id, int edition, receiver_device_entry& out) const {
  for (int wanted : {edition, 0}) {
    for (const auto& entry : devices()) {
      if (entry.vendor_id == static_cast<std::uint16_t>(vendor_id) &&
          entry.product_id == static_cast<std::uint16_t>(product_id) && entry.edition == wanted) {
        out = entry;
        return true;
      }
    }
  }
  return false;
}

std::uint16_t dongle_catalog::product_id_for_wireless_id(int wireless_product_id) const {
  for (const auto& entry : devices()) {
    if (entry.wireless_product_id == static_cast<std::uint16_t>(wireless_product_id) && entry.product_id != 0)
      return entry.product_id;
  }
  return 0;
}

hvx::packager::receiver_capability_flags receiver_capability_flags_of(const dongle_nameplate& row) {
  hvx::packager::receiver_capability_flags flags;
  flags.color_code = row.color_code != 0;
  return flags;
}

hvx::protocol::devices::Capabilities dongle_nameplate_capabilities(const dongle_nameplate& row) {
  return hvx::packager::receiver_capabilities(receiver_capability_flags_of(row));
}

}  // namespace hvx::devices
