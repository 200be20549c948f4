// The webcam family's product table: one row per camera model, product id, market and chip
// variant, including the identity a camera's sensor chip shows while its firmware is replaced.
// Filled once in the constructor; every lookup is const and copies the row out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/devices/framework/core/catalog/family_catalog.h"
#include "agent/devices/framework/core/nameplate.h"

namespace hvx::devices {

inline constexpr std::uint16_t camera_maker_vendor_id = 0x2b9a;
inline constexpr std::uint16_t apple_vendor_id = 0x05ac;
// The sensor chip of the Mirolo family while its firmware is being replaced.
inline constexpr std::uint16_t update_mode_vendor_id = 0x0bda;
inline constexpr std::uint16_t update_mode_product_id = 0x5842;

// Who updates a camera: nobody, the CameraFwUpdater program, the MiroloUpdater program.
namespace camera_update_modes {
inline constexpr std::uint32_t none = 0;
inline constexpr std::uint32_t camera_fw_updater = 2;
inline constexpr std::uint32_t mirolo = 9;
}  // namespace camera_update_modes

inline constexpr const char* camera_fw_updater_program = "CameraFwUpdater";
inline constexpr const char* mirolo_updater_program = "MiroloUpdater";
inline constexpr const char* rerazu_component_key = "rerazu";
inline constexpr const char* eeprom_component_key = "eeprom";
inline constexpr const char* eeprom_harvenix_component_key = "eepromHarvenix";
inline constexpr const char* eeprom_varnell_component_key = "eepromVarnell";
// The chip-variant words in the Mirolo family's codenames.
inline constexpr const char* mirolo_variant = "Mirolo";
inline constexpr const char* pelcan_variant = "Pelcan";
// The firmware name of the product sold under two brands that only a marker in the camera's
// EEPROM tells apart.
inline constexpr const char* brand_eeprom_firmware_name = "Harvenix Aurel 4K";

// USB speeds as the UVC library numbers them.
namespace camera_usb_speeds {
inline constexpr std::uint8_t high = 2;
inline constexpr std::uint8_t super = 3;
}  // namespace camera_usb_speeds

// The zoom factor of a camera whose zoom range starts at 100.
inline constexpr std::uint32_t default_zoom_factor = 200;

struct camera_nameplate : nameplate {
  camera_nameplate();

  bool color_code = false;
  bool fov_control = false;
  bool hdr_control = false;
  bool document_mode = false;
  bool mic_control = false;
  bool hw_settings = false;
  bool pan_tilt_on_min_zoom = false;
  bool supports_4k = false;
  bool eis = false;
  bool auto_rotation = false;
  bool stereo_audio = false;
  bool keenframe_processing_control = false;
  bool keenframe_framing_size = false;
  bool keenframe_framing_sensitivity = false;
  bool keenframe_hw_settings = false;
  bool name_from_product_suffix = false;
  std::optional<std::uint32_t> zoom_factor;
  bool id_without_serial = false;
  bool filter_support = true;
  bool anti_flicker_quirk = true;
  std::uint8_t max_usb_speed = camera_usb_speeds::high;

  bool has_component(const std::string& key) const;
};

// The auto-framing class of a camera row: with auto-framing at all, and then kept either in
// the camera's own hardware control or in the shared App Settings record.
bool has_keenframe(const camera_nameplate& row);
bool is_keenframe_hw_camera(const camera_nameplate& row);
bool is_keenframe_blob_camera(const camera_nameplate& row);

// The HID side channels of a camera, told apart by usage page and usage. Every row of
// product kind 1 has all three; the update-mode identity has none.
enum class camera_side_channel { none, app_settings, dynamic_crop, button };

struct camera_hid_usage {
  camera_side_channel channel;
  std::int32_t usage_page;
  std::int32_t usage;
};
inline constexpr product_kind side_channel_kind = kinds::camera;
inline constexpr camera_hid_usage camera_hid_usages[] = {
    {camera_side_channel::app_settings, 0xff01, 0x0001},
    {camera_side_channel::dynamic_crop, 0xff00, 0x0001},
    {camera_side_channel::button, 0xff00, 0x0004},
};

// A product offered firmware: vendor id in the low half, product id in the high half.
struct camera_firmware_product {
  std::uint32_t packed_ids = 0;
  std::string firmware_name;
};

class camera_catalog : public family_catalog {
 public:
  camera_catalog();
  // A table of the caller's rows (tests of the lookups' callers).
  explicit camera_catalog(std::vector<camera_nameplate> rows) : rows_(std::move(rows)) {}

  // family_catalog
  void collect_hid_usages(std::vector<hid_usage_match>& out) const override;
  std::vector<usb_id> usb_ids() const override;
  std::vector<usb_id> vendor_ids() const override;
  int find_hid_interface(const device_detection::hid_info& info) const override;
  int find_usb_kind(std::int32_t vendor_id, std::int32_t product_id) const override {
    return find_interface_kind(vendor_id, product_id);
  }
  void add_to_portfolio(product_portfolio& portfolio) const override;

  bool find_nameplate(int vendor_id, int product_id, camera_nameplate& out) const;
  // An empty part matches the first row with these ids.
  bool find_nameplate_by_codename(int vendor_id, int product_id, const std::string& codename_part,
                                  camera_nameplate& out) const;
  // The update-mode twin of the row find_nameplate_by_codename resolves: same codename and market.
  bool find_update_mode_nameplate(int vendor_id, int product_id, const std::string& codename_part,
                                  camera_nameplate& out) const;
  bool find_nameplate_by_component(int vendor_id, int product_id, const std::string& component_key,
                                   camera_nameplate& out) const;
  // The (vendor id, product id) of the row with the same codename and the twin product kind.
  bool find_twin_ids(int vendor_id, int product_id, std::pair<int, int>& out) const;
  bool id_without_serial(int vendor_id, int product_id) const;
  std::vector<camera_firmware_product> firmware_products() const;
  // The product kind of the first row with these ids; 0 when none has them.
  int find_interface_kind(int vendor_id, int product_id) const;

  const std::vector<camera_nameplate>& rows() const { return rows_; }

 private:
  // The first row with these ids (cut to 16 bits) that the test takes.
  const camera_nameplate* first_row(int vendor_id, int product_id,
                                    const std::function<bool(const camera_nameplate&)>& also = {}) const;

  std::vector<camera_nameplate> rows_;
};

}  // namespace hvx::devices
