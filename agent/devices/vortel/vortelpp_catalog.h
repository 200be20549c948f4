// The Vortel family's product table: USB headsets and their bootloader interfaces, the dock and
// its chips, Bluetooth headsets and earbuds, the secondary earbud and the dock's monitor-chip
// component. Built once; every lookup is const, searches its lists from the first row, stops
// at the first match and copies out what it finds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/devices/framework/core/catalog/family_catalog.h"
#include "agent/devices/vortel/vortelpp_nameplate.h"
#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::devices {

// The components the dock's chips carry without being USB devices of their own.
struct aux_component {
  fw_component component;
  revision_range hardware_revisions;
};

struct hid_usage_row {
  product_kind kind = 0;
  std::uint32_t usage_page = 0;
  std::uint32_t usage = 0;
};

// The HID interfaces each product kind of the family is opened on.
inline constexpr hid_usage_row vortelpp_hid_usages[] = {
    {kinds::vortel_dock, 0xFFA0, 0x0001},
    {kinds::vortel_headset, 0xFF53, 0x0404},
    {kinds::vortel_headset, 0xFFA0, 0x0001},
    {kinds::vortel_headset_update, 0x000B, 0x0001},
    {kinds::no_product, 0xFFDA, 0x00DA},
};

// A product the update service offers firmware for: vendor id in the low half, product id in
// the high half (0 for rows without ids).
struct vortelpp_firmware_product {
  std::uint32_t packed_ids = 0;
  std::string firmware_name;
};

bool contains(const firmware_range& range, const hardware_device::FirmwareVersion& version);
bool contains(const revision_range& range, std::uint8_t revision);

// Update methods 1 and 4 take firmware through a bridge.
bool is_bridge_compatible_method(int update_method);

// The protocol capabilities of a row.
hvx::protocol::devices::Capabilities capabilities_from_nameplate(const vortelpp_nameplate& plate);

class vortelpp_catalog : public family_catalog {
 public:
  // The five lists; on_macos_13 says whether the power-delivery chip's component is built for
  // the system version that update method forbids (never true on this platform).
  explicit vortelpp_catalog(bool on_macos_13 = false);

  // family_catalog
  void collect_hid_usages(std::vector<hid_usage_match>& out) const override;
  std::vector<usb_id> usb_ids() const override;
  device_detection::bt_filter bluetooth_filter() const override;
  int find_hid_interface(const device_detection::hid_info& info) const override;
  int find_bluetooth_kind(std::int32_t vendor_id, std::int32_t product_id) const override;
  int find_usb_kind(std::int32_t vendor_id, std::int32_t product_id) const override;
  void add_to_portfolio(product_portfolio& portfolio) const override;

  std::vector<vortelpp_firmware_product> firmware_products() const;
  // The pairs of key names under which stored EQ presets are shared (receiver edition first).
  std::vector<std::pair<std::string, std::string>> product_alias_pairs() const;
  std::vector<std::uint8_t> rfcomm_channels(std::int32_t vendor_id, std::int32_t product_id) const;
  // Every channel of every Bluetooth row, once each, ascending.
  std::vector<std::uint8_t> all_rfcomm_channels() const;
  // Bluetooth rows first, then USB rows; 0 when neither knows the ids.
  std::uint16_t packet_tag(std::uint16_t vendor_id, std::uint16_t product_id) const;
  std::uint16_t max_report_length(std::uint16_t vendor_id, std::uint16_t product_id) const;
  bool is_bridge_peripheral(int vendor_id, int product_id) const;
  bool unreliable_arrival(std::uint16_t vendor_id, std::uint16_t product_id) const;

  // The row of a connected headset; ids of 0xFFFF match any row of the Bluetooth list.
  bool identify(std::uint8_t model_id, std::uint16_t vendor_id, std::uint16_t product_id, bool receiver_edition,
                const hardware_device::FirmwareVersion& version, vortelpp_nameplate& out) const;
  // USB rows, then auxiliary rows; with a revision, only rows whose revision range holds it.
  bool find_usb_nameplate(std::uint16_t vendor_id, std::uint16_t product_id, std::optional<std::uint8_t> revision,
                          vortelpp_nameplate& out) const;
  bool find_secondary(std::uint8_t model_id, vortelpp_nameplate& out) const;
  // The ids of the same product under its twin kind.
  bool find_twin_ids(std::uint16_t vendor_id, std::uint16_t product_id, std::pair<int, int>& out) const;
  bool find_aux_component(const std::string& name, std::uint8_t revision, fw_component& out) const;
  // The first row of the list with the model id and a product id; (0, 0) when none.
  std::pair<std::uint16_t, std::uint16_t> find_ids_by_model(std::uint8_t model_id, bool bluetooth) const;

  const std::vector<vortelpp_nameplate>& usb_rows() const { return usb_; }
  const std::vector<vortelpp_nameplate>& auxiliary_rows() const { return auxiliary_; }
  const std::vector<vortelpp_nameplate>& bluetooth_rows() const { return bluetooth_; }
  const std::vector<vortelpp_nameplate>& secondary_rows() const { return secondary_; }
  const std::vector<aux_component>& aux_components() const { return aux_components_; }

 private:
  std::vector<vortelpp_nameplate> usb_;
  std::vector<vortelpp_nameplate> auxiliary_;
  std::vector<vortelpp_nameplate> bluetooth_;
  std::vector<vortelpp_nameplate> secondary_;
  std::vector<aux_component> aux_components_;
};

}  // namespace hvx::devices
