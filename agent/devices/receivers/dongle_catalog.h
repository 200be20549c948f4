// The agent's fixed table of the maker's USB receivers: the headset receivers (Halvo and
// Plenko), the Vexo receivers (Zintra and Plexor, the dock's built-in receiver) and their
// bootloader forms. It decides which HID interfaces reach the receiver manager and with which
// product kind, which receiver item a receiver gets, how a bootloader maps back to its
// normal-mode product and which devices a Vexo receiver may name during pairing.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "agent/devices/framework/core/catalog/family_catalog.h"
#include "agent/devices/framework/core/nameplate.h"
#include "agent/devices/framework/core/packager/item_entries.h"
#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::devices {

// The maker's USB vendor id.
inline constexpr std::uint16_t receiver_vendor_id = 0x2b9a;

// The feature flag that adds the presenter remotes' receivers.
inline constexpr const char* receiver_presenters_flag = "presenters_support_enabled";

// The codename of the receiver built into the Drosk dock.
inline constexpr const char* dock_receiver_codename = "ZubrikBrindle";

// Update methods of the rows.
namespace receiver_update_methods {
inline constexpr std::uint32_t none = 0;
inline constexpr std::uint32_t plenko = 6;
inline constexpr std::uint32_t halvo = 8;
inline constexpr std::uint32_t dock_receiver = 10;
}  // namespace receiver_update_methods

// A receiver row: the common head (its fifth name, min_firmware_version, is the row's version
// text) and the receiver's own columns.
struct dongle_nameplate : nameplate {
  std::uint8_t color_code = 0;
  std::uint16_t headset_id = 0;
  std::uint8_t headset_flag = 0;
  std::uint8_t pairing_slot_count = 0;
  std::uint8_t edition = 0;
};

// A receiver seen under either of two product ids (the Plenko receiver changes its id when a
// headset connects or goes); its serial number is brought to one form.
struct dual_pid_entry {
  std::uint16_t vendor_id = 0;
  std::uint16_t first_product_id = 0;
  std::uint16_t second_product_id = 0;
  std::function<void(std::string&)> normalize_serial;
};

// One device that can be paired to a Vexo receiver (a row of the Vexo catalogue).
struct receiver_device_entry {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::uint8_t edition = 0;  // the extended model id
  std::uint16_t wireless_product_id = 0;
  std::string codename;
  std::string name;
  std::uint8_t flag = 0;  // left-handed
};

// The kind of a receiver interface by usage page and usage.
struct receiver_hid_usage {
  product_kind kind = 0;
  std::int32_t usage_page = 0;
  std::int32_t usage = 0;
};
const std::vector<receiver_hid_usage>& receiver_hid_usages();

// The Plenko receiver's entry: a 12 or 16 character serial number stays, one of 20 or 28 is
// cut to 16, one of 24 to 12; any other length stays, with a warning.
dual_pid_entry dual_pid_plenko();

class dongle_catalog : public family_catalog {
 public:
  // The table's rows and the devices of the source, both taken at the first lookup (after the
  // agent has read its feature flags: the presenters' receivers come with their flag).
  explicit dongle_catalog(std::function<std::vector<receiver_device_entry>()> devices);
  // A table of the caller's rows.
  dongle_catalog(std::vector<dongle_nameplate> rows, std::vector<dual_pid_entry> dual_pid,
                 std::vector<receiver_device_entry> devices);

  // family_catalog
  void collect_hid_usages(std::vector<hid_usage_match>& out) const override;
  int find_hid_interface(const device_detection::hid_info& info) const override;
  void add_to_portfolio(product_portfolio& portfolio) const override;

  bool find_nameplate(int vendor_id, int product_id, dongle_nameplate& out) const;
  // The row of that edition, else the row of edition 0.
  bool find_nameplate(int vendor_id, int product_id, int edition, dongle_nameplate& out) const;
  // The normal-mode product id of the interface's product, 0 when there is none.
  std::uint16_t normal_mode_product_id(const device_detection::hid_info& info) const;
  // The ids and kind of the product's other form.
  bool find_twin(int vendor_id, int product_id, std::uint16_t& twin_vendor, std::uint16_t& twin_product,
                 product_kind& twin_kind) const;
  void normalize_dual_pid(int vendor_id, int& product_id, std::string& serial_number) const;
  bool is_dual_pid(int vendor_id, int product_id) const;
  bool is_vexo_receiver(int vendor_id, int product_id) const;
  bool is_dock_receiver(int vendor_id, int product_id) const;
  bool is_halvo_receiver(int vendor_id, int product_id) const;
  // (vendor and product id, firmware name) of the rows with a firmware to ask for.
  std::vector<std::pair<std::pair<std::uint16_t, std::uint16_t>, std::string>> firmware_names() const;
  // The entry of that edition, else of edition 0.
  bool find_device_entry(int vendor_id, int product_id, int edition, receiver_device_entry& out) const;
  std::uint16_t product_id_for_wireless_id(int wireless_product_id) const;

  const std::vector<dongle_nameplate>& rows() const;

 private:
  const std::vector<receiver_device_entry>& devices() const;
  const std::vector<dual_pid_entry>& dual_pids() const;

  std::function<std::vector<receiver_device_entry>()> source_;
  mutable std::once_flag built_;
  mutable std::vector<dongle_nameplate> rows_;
  mutable std::vector<dual_pid_entry> dual_pid_;
  mutable std::vector<receiver_device_entry> devices_;
};

// The rows of the table; with the presenters' receivers when asked.
std::vector<dongle_nameplate> build_receiver_rows(bool presenters);

hvx::packager::receiver_capability_flags receiver_capability_flags_of(const dongle_nameplate& row);
hvx::protocol::devices::Capabilities dongle_nameplate_capabilities(const dongle_nameplate& row);

}  // namespace hvx::devices
