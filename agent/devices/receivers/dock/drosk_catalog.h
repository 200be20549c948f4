// The dock family's product table: the Drosk dock, recognised by its SOC interface
// (vendor-defined usage page 0xFF01, usage 1), and its TDE interface (0xFF00, usage 1), which
// the dock's library needs beside it.
#pragma once

#include <cstdint>
#include <vector>

#include "agent/devices/framework/core/catalog/family_catalog.h"
#include "agent/devices/framework/core/nameplate.h"
#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::devices {

struct drosk_nameplate : nameplate {
  bool handshake = false;
};

struct drosk_hid_usage {
  product_kind kind = 0;
  std::int32_t usage_page = 0;
  std::int32_t usage = 0;
};
const std::vector<drosk_hid_usage>& drosk_hid_usages();
inline constexpr std::int32_t drosk_tde_usage_page = 0xFF00;
// Whether a record of the dock is its TDE interface (else its SOC interface).
bool is_drosk_tde(const device_detection::hid_info& info);

class drosk_catalog : public family_catalog {
 public:
  drosk_catalog();

  void collect_hid_usages(std::vector<hid_usage_match>& out) const override;
  int find_hid_interface(const device_detection::hid_info& info) const override;
  void add_to_portfolio(product_portfolio& portfolio) const override;

  bool find_nameplate(int vendor_id, int product_id, drosk_nameplate& out) const;
  const std::vector<drosk_nameplate>& rows() const { return rows_; }

 private:
  std::vector<drosk_nameplate> rows_;
};

// Every field at its default but `handshake`.
hvx::protocol::devices::Capabilities drosk_nameplate_capabilities(const drosk_nameplate& row);

}  // namespace hvx::devices
