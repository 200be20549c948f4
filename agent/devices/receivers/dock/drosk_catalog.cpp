// The dock table.
#include "agent/devices/receivers/dock/drosk_catalog.h"

namespace hvx::devices {

const std::vector<drosk_hid_usage>& drosk_hid_usages() {
  static const std::vector<drosk_hid_usage> table = {{kinds::drosk_dock, 0xFF01, 0x0001},
                                                     {kinds::drosk_dock, drosk_tde_usage_page, 0x0001}};
  return table;
}

bool is_drosk_tde(const device_detection::hid_info& info) { return info.usage_page == drosk_tde_usage_page; }

drosk_catalog::drosk_catalog() {
  drosk_nameplate dock;
  dock.vendor_id = 0x2B9A;
  dock.product_id = 0x6620;
  dock.kind = kinds::drosk_dock;
  dock.codename = "Drosk";
  dock.display_name = "Drosk Dock";
  dock.firmware_name = "drosk_dock";
  dock.model_name = "HX-DR1";
  dock.market_type = 1;
  dock.visibility = listed;
  dock.handshake = true;
  rows_.push_back(dock);
}

void drosk_catalog::collect_hid_usages(std::vector<hid_usage_match>& out) const {
  for (const auto& row : rows_) {
    for (const auto& usage : drosk_hid_usages()) {
      if (usage.kind == row.kind) out.push_back({row.vendor_id, row.product_id, usage.usage_page, usage.usage});
    }
  }
}

int drosk_catalog::find_hid_interface(const device_detection::hid_info& info) const {
  for (const auto& row : rows_) {
    if (row.vendor_id != info.vendor_id || row.product_id != info.product_id) continue;
    for (const auto& usage : drosk_hid_usages()) {
      if (usage.kind == row.kind && usage.usage_page == info.usage_page && usage.usage == info.usage) return row.kind;
    }
  }
  return 0;
}

void drosk_catalog::add_to_portfolio(product_portfolio& portfolio) const {
  for (const auto& row : rows_) {
    if (row.is_listed()) portfolio.add(row.kind, row.display_name, false);
  }
}

bool drosk_catalog::find_nameplate(int vendor_id, int product_id, drosk_nameplate& out) const {
  for (const auto& row : rows_) {
    if (row.vendor_id == vendor_id && row.product_id == product_id) {
      out = row;
      return true;
    }
  }
  return false;
}

hvx::protocol::devices::Capabilities drosk_nameplate_capabilities(const drosk_nameplate& row) {
  hvx::protocol::devices::Capabilities capabilities;
  capabilities.set_handshake(row.handshake);
  return capabilities;
}

}  // namespace hvx::devices
