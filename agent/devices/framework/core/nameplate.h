// The common head of every catalog row: a product's ids, kind, names, firmware
// facts and its visibility to users.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/devices/framework/core/product_kind.h"

namespace hvx::devices {

// One updatable part of a product.
struct fw_component {
  std::string key;
  std::string updater;
  std::vector<std::string> image_kinds;
  std::uint32_t method = 0;
  std::uint32_t flags = 0;
  std::int64_t weight = 0;     // its share of an update's progress
  bool requires_next = false;  // the next component is updated with it
};

// 0 hidden, 1 supported, 2 supported and listed among the supported products.
enum product_visibility : std::int32_t { hidden = 0, supported = 1, listed = 2 };

// Announces hidden products when on.
inline constexpr const char* hidden_products_flag = "hidden_products_enabled";

struct nameplate {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  product_kind kind = 0;
  std::string codename;
  std::string display_name;
  std::string firmware_name;
  std::string model_name;
  std::string min_firmware_version;
  std::uint32_t update_mode = 0;
  std::uint32_t market_type = 0;  // 1: business market
  std::vector<fw_component> firmware_components;
  std::uint64_t fw_setting = 0;  // handed on to the firmware controller
  std::uint8_t fw_flag = 0;      // likewise
  std::int32_t visibility = supported;

  bool is_listed() const;
  // Asks the feature flags on every call, so a changed features file counts.
  bool is_enabled() const;
  bool is_market_b2b() const { return market_type == 1; }
};

// The feature flag "device_enabled." and the key; on unless the flags say otherwise.
bool is_device_enabled(const std::string& key);

}  // namespace hvx::devices
