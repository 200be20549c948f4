// The webcam family's rows and the lookups on them.
#include "agent/devices/rerazu/camera/camera_catalog.h"

#include <algorithm>

namespace hvx::devices {

namespace {

const fw_component rerazu_component{rerazu_component_key, camera_fw_updater_program, {"rerazu"}, 2, 0};
const fw_component eeprom_component{eeprom_component_key, camera_fw_updater_program, {"eeprom"}, 2, 0};

fw_component brand_eeprom_component(const char* key) { return {key, camera_fw_updater_program, {"eeprom"}, 2, 0}; }

const fw_component mirolo_component{rerazu_component_key, mirolo_updater_program, {}, 2, 0};

// Older webcams that have no row but belong to the portfolio.
constexpr const char* legacy_webcam_names[] = {
    "Harvenix Vista", "Harvenix Vista HD", "Harvenix Orbit", "Harvenix Orbit HD", "Harvenix Pico",
};

struct row_texts {
  std::uint16_t product_id;
  const char* codename;
  const char* display_name;
  const char* model_name;
  std::uint32_t market;
};

camera_nameplate base_row(const row_texts& t, std::uint32_t update_mode, std::int32_t visibility) {
  camera_nameplate row;
  row.product_id = t.product_id;
  row.codename = t.codename;
  row.display_name = t.display_name;
  row.model_name = t.model_name;
  row.market_type = t.market;
  row.update_mode = update_mode;
  row.visibility = visibility;
  return row;
}

camera_nameplate with_4k(camera_nameplate row) {
  row.supports_4k = true;
  row.max_usb_speed = camera_usb_speeds::super;
  return row;
}

// A row listed among the firmware products under its display name.
camera_nameplate updatable_row(const row_texts& t, std::uint32_t update_mode, std::vector<fw_component> components) {
  camera_nameplate row = base_row(t, update_mode, listed);
  row.firmware_name = t.display_name;
  row.firmware_components = std::move(components);
  return row;
}

camera_nameplate four_k_row(const row_texts& t, std::uint32_t update_mode, std::vector<fw_component> components,
                            bool mic) {
  camera_nameplate row = with_4k(updatable_row(t, update_mode, std::move(components)));
  row.fov_control = true;
  row.hdr_control = true;
  row.mic_control = mic;
  return row;
}

// Cameras whose firmware name is their codename, updated through the one main component.
camera_nameplate codename_firmware_row(const row_texts& t, std::uint32_t update_mode, std::int32_t visibility) {
  camera_nameplate row = base_row(t, update_mode, visibility);
  row.firmware_name = t.codename;
  row.firmware_components = {rerazu_component};
  row.color_code = true;
  return row;
}

// Auto-framing cameras.
camera_nameplate keenframe_row(const row_texts& t, std::int32_t visibility) {
  camera_nameplate row = codename_firmware_row(t, camera_update_modes::camera_fw_updater, visibility);
  row.fov_control = true;
  row.hdr_control = true;
  row.mic_control = true;
  row.hw_settings = true;
  row.keenframe_processing_control = true;
  row.keenframe_framing_size = true;
  row.keenframe_framing_sensitivity = true;
  return row;
}

// Auto-framing cameras that keep their settings in the shared App Settings record; they
// also have the document mode and pan and tilt at the smallest zoom.
camera_nameplate app_settings_keenframe_row(const row_texts& t) {
  camera_nameplate row = keenframe_row(t, listed);
  row.document_mode = true;
  row.pan_tilt_on_min_zoom = true;
  return row;
}

// Stereo cameras with image stabilisation, updated by method 1.
camera_nameplate stereo_row(const row_texts& t, std::vector<fw_component> components) {
  camera_nameplate row = base_row(t, camera_update_modes::camera_fw_updater, listed);
  for (fw_component& component : components) component.method = 1;
  row.firmware_components = std::move(components);
  row.color_code = true;
  row.hdr_control = true;
  row.eis = true;
  row.stereo_audio = true;
  row.max_usb_speed = camera_usb_speeds::super;
  return row;
}

camera_nameplate suffix_named_row(std::uint16_t vendor_id, const row_texts& t, std::uint32_t zoom_factor) {
  camera_nameplate row = base_row(t, camera_update_modes::none, listed);
  row.vendor_id = vendor_id;
  row.name_from_product_suffix = true;
  row.zoom_factor = zoom_factor;
  row.filter_support = false;
  row.anti_flicker_quirk = false;
  row.max_usb_speed = camera_usb_speeds::super;
  return row;
}

struct mirolo_product {
  std::uint16_t product_id;
  const char* mirolo_codename;
  const char* pelcan_codename;
  const char* display_name;
  std::uint32_t market;
};

constexpr mirolo_product mirolo_products[] = {
    {0x0180, "Mirolo 1080", "Pelcan 1080", "Harvenix Mirolo 1080", 2},
    {0x0181, "Mirolo 1080 B", "Pelcan 1080 B", "Harvenix Mirolo 1080 for Business", 1},
    {0x0182, "Mirolo 4K", "Pelcan 4K", "Harvenix Mirolo 4K", 2},
    {0x0183, "Mirolo 4K B", "Pelcan 4K B", "Harvenix Mirolo 4K for Business", 1},
};

// A Mirolo-family product with one chip variant, as a camera or as the identity its sensor
// chip shows in update mode. Only the Mirolo variant's firmware is named after its codename.
camera_nameplate mirolo_row(const mirolo_product& m, product_kind kind, bool pelcan) {
  camera_nameplate row;
  const bool update_mode = kind == kinds::camera_update;
  row.vendor_id = update_mode ? update_mode_vendor_id : camera_maker_vendor_id;
  row.product_id = update_mode ? update_mode_product_id : m.product_id;
  row.kind = kind;
  row.codename = pelcan ? m.pelcan_codename : m.mirolo_codename;
  row.display_name = m.display_name;
  row.model_name = m.display_name;
  row.market_type = m.market;
  row.update_mode = camera_update_modes::mirolo;
  if (!pelcan) row.firmware_name = row.codename;
  row.firmware_components = {mirolo_component};
  if (update_mode) {
    row.id_without_serial = true;
  } else {
    row.color_code = true;
    row.mic_control = true;
    row.hw_settings = true;
    row.visibility = listed;
  }
  return row;
}

// Appends one row per text record, each made by make.
void add_rows(std::vector<camera_nameplate>& rows, std::initializer_list<row_texts> texts,
              const std::function<camera_nameplate(const row_texts&)>& make) {
  for (const row_texts& t : texts) rows.push_back(make(t));
}

std::vector<camera_nameplate> build_rows() {
  using namespace camera_update_modes;
  std::vector<camera_nameplate> rows;

  const row_texts aurel{0x0101, "Aurel", brand_eeprom_firmware_name, "HX-A4K", 2};
  for (const char* brand : {eeprom_harvenix_component_key, eeprom_varnell_component_key}) {
    rows.push_back(four_k_row(aurel, camera_fw_updater, {rerazu_component, brand_eeprom_component(brand)}, true));
  }

  add_rows(rows,
           {{0x0102, "Brisa", "Harvenix Brisa 4K", "HX-B4K", 2},
            {0x0103, "Brisa B", "Harvenix Brisa 4K for Business", "HX-B4KB", 1}},
           [](const row_texts& t) { return four_k_row(t, none, {rerazu_component, eeprom_component}, false); });

  add_rows(rows,
           {{0x0110, "Cove", "Harvenix C110", "HX-C110", 2},
            {0x0111, "Cove HD", "Harvenix C120", "HX-C120", 2},
            {0x0112, "Cove Plus", "Harvenix C130", "HX-C130", 2},
            {0x0113, "Dune", "Harvenix C210", "HX-C210", 2},
            {0x0114, "Dune HD", "Harvenix C220", "HX-C220", 2},
            {0x0115, "Dune B", "Harvenix C220 for Business", "HX-C220B", 1},
            {0x0116, "Elm", "Harvenix C310", "HX-C310", 2},
            {0x0117, "Elm HD", "Harvenix C320", "HX-C320", 2},
            {0x0118, "Fjord", "Harvenix C410", "HX-C410", 2},
            {0x0119, "Fjord HD", "Harvenix C420", "HX-C420", 2},
            {0x011a, "Fjord B", "Harvenix C420 for Business", "HX-C420B", 1}},
           [](const row_texts& t) { return base_row(t, none, listed); });

  add_rows(rows,
           {{0x0120, "Grove", "Harvenix Grove", "HX-G100", 2},
            {0x0121, "Grove HD", "Harvenix Grove HD", "HX-G200", 2},
            {0x0122, "Grove B", "Harvenix Grove for Business", "HX-G200B", 1}},
           [](const row_texts& t) {
             camera_nameplate row = base_row(t, none, listed);
             row.mic_control = true;
             return row;
           });

  add_rows(rows,
           {{0x0130, "Heron", "Harvenix Heron", "HX-H100", 2},
            {0x0131, "Heron B", "Harvenix Heron for Business", "HX-H100B", 1}},
           [](const row_texts& t) { return updatable_row(t, camera_fw_updater, {rerazu_component}); });

  add_rows(rows,
           {{0x0140, "Isle", "Harvenix Isle", "HX-I100", 2},
            {0x0141, "Isle HD", "Harvenix Isle HD", "HX-I200", 2},
            {0x0142, "Isle Plus", "Harvenix Isle Plus", "HX-I300", 2},
            {0x0143, "Isle B", "Harvenix Isle for Business", "HX-I200B", 1},
            {0x0144, "Isle Mini", "Harvenix Isle Mini", "HX-I050", 2}},
           [](const row_texts& t) {
             camera_nameplate row = base_row(t, none, listed);
             row.filter_support = false;
             return row;
           });

  add_rows(rows,
           {{0x0150, "Juniper", "Harvenix Juniper", "HX-J100", 2},
            {0x0151, "Juniper B", "Harvenix Juniper for Business", "HX-J100B", 1},
            {0x0152, "Juniper Mini", "Harvenix Juniper Mini", "HX-J050", 2}},
           [](const row_texts& t) { return app_settings_keenframe_row(t); });
  add_rows(rows,
           {{0x0153, "Juniper 4K", "Harvenix Juniper 4K", "HX-J4K", 2},
            {0x0154, "Juniper 4K B", "Harvenix Juniper 4K for Business", "HX-J4KB", 1},
            {0x0155, "Juniper 4K Pro", "Harvenix Juniper 4K Pro", "HX-J4KP", 2}},
           [](const row_texts& t) { return with_4k(app_settings_keenframe_row(t)); });

  add_rows(rows,
           {{0x0160, "Kestrel", "Harvenix Kestrel", "HX-K100", 2},
            {0x0161, "Kestrel HD", "Harvenix Kestrel HD", "HX-K200", 2},
            {0x0162, "Kestrel B", "Harvenix Kestrel for Business", "HX-K200B", 1},
            {0x0163, "Kestrel Room", "Harvenix Kestrel Room", "HX-K300", 1},
            {0x0164, "Kestrel Mini", "Harvenix Kestrel Mini", "HX-K050", 2}},
           [](const row_texts& t) {
             camera_nameplate row = codename_firmware_row(t, none, supported);
             row.pan_tilt_on_min_zoom = true;
             return row;
           });

  add_rows(rows,
           {{0x0170, "Lark", "Harvenix Lark", "HX-L100", 2},
            {0x0171, "Lark B", "Harvenix Lark for Business", "HX-L100B", 1},
            {0x0172, "Lark Pro", "Harvenix Lark Pro", "HX-L200", 2},
            {0x0173, "Lark Pro B", "Harvenix Lark Pro for Business", "HX-L200B", 1}},
           [](const row_texts& t) {
             camera_nameplate row = keenframe_row(t, supported);
             row.keenframe_hw_settings = true;
             return row;
           });

  // Each chip variant's cameras, then the identities they show in update mode.
  for (const bool pelcan : {false, true}) {
    for (const product_kind kind : {kinds::camera, kinds::camera_update}) {
      for (const mirolo_product& m : mirolo_products) rows.push_back(mirolo_row(m, kind, pelcan));
    }
  }

  camera_nameplate nimbus = stereo_row({0x0190, "Nimbus", "Harvenix Nimbus", "HX-N100", 2}, {rerazu_component});
  nimbus.auto_rotation = true;
  rows.push_back(nimbus);
  rows.push_back(stereo_row({0x0191, "Nimbus Pro", "Harvenix Nimbus Pro", "HX-N200", 2},
                            {rerazu_component, eeprom_component}));

  rows.push_back(suffix_named_row(camera_maker_vendor_id, {0x01a0, "Orca", "Harvenix Orca", "HX-O100", 2}, 300));
  camera_nameplate orca_4k =
      suffix_named_row(camera_maker_vendor_id, {0x01a1, "Orca 4K", "Harvenix Orca 4K", "HX-O4K", 2}, 400);
  orca_4k.supports_4k = true;
  rows.push_back(orca_4k);
  // Sold under the vendor id of the chip maker that builds it.
  rows.push_back(suffix_named_row(0x1d6c, {0x0a01, "Orca Lite", "Harvenix Orca Lite", "HX-O050", 2}, 300));

  return rows;
}

bool in_u16(int id) { return id >= 0 && id <= 0xffff; }

}  // namespace

camera_nameplate::camera_nameplate() {
  vendor_id = camera_maker_vendor_id;
  kind = kinds::camera;
  visibility = supported;
}

bool camera_nameplate::has_component(const std::string& key) const {
  return std::any_of(firmware_components.begin(), firmware_components.end(),
                     [&](const fw_component& c) { return c.key == key; });
}

bool has_keenframe(const camera_nameplate& row) {
  return row.keenframe_processing_control || row.keenframe_framing_size || row.keenframe_framing_sensitivity;
}

bool is_keenframe_hw_camera(const camera_nameplate& row) { return has_keenframe(row) && row.keenframe_hw_settings; }

bool is_keenframe_blob_camera(const camera_nameplate& row) { return has_keenframe(row) && !row.keenframe_hw_settings; }

camera_catalog::camera_catalog() { rows_ = build_rows(); }

const camera_nameplate* camera_catalog::first_row(int vendor_id, int product_id,
                                                  const std::function<bool(const camera_nameplate&)>& also) const {
  const auto vid = static_cast<std::uint16_t>(vendor_id);
  const auto pid = static_cast<std::uint16_t>(product_id);
  for (const auto& row : rows_) {
    if (row.vendor_id == vid && row.product_id == pid && (!also || also(row))) return &row;
  }
  return nullptr;
}

void camera_catalog::collect_hid_usages(std::vector<hid_usage_match>& out) const {
  for (const auto& row : rows_) {
    if (row.kind != side_channel_kind) continue;
    for (const auto& usage : camera_hid_usages) {
      out.push_back({row.vendor_id, row.product_id, usage.usage_page, usage.usage});
    }
  }
}

std::vector<usb_id> camera_catalog::usb_ids() const {
  std::vector<usb_id> ids;
  ids.reserve(rows_.size());
  for (const auto& row : rows_) ids.emplace_back(row.vendor_id, row.product_id);
  return ids;
}

std::vector<usb_id> camera_catalog::vendor_ids() const {
  return {{apple_vendor_id, 0}, {camera_maker_vendor_id, 0}};
}

bool camera_catalog::find_nameplate(int vendor_id, int product_id, camera_nameplate& out) const {
  const camera_nameplate* row = first_row(vendor_id, product_id);
  if (row == nullptr) return false;
  out = *row;
  return true;
}

bool camera_catalog::find_nameplate_by_codename(int vendor_id, int product_id, const std::string& codename_part,
                                                camera_nameplate& out) const {
  const camera_nameplate* row = first_row(vendor_id, product_id, [&](const camera_nameplate& r) {
    return r.codename.find(codename_part) != std::string::npos;
  });
  if (row == nullptr) return false;
  out = *row;
  return true;
}

bool camera_catalog::find_update_mode_nameplate(int vendor_id, int product_id, const std::string& codename_part,
                                                camera_nameplate& out) const {
  camera_nameplate resolved;
  if (!find_nameplate_by_codename(vendor_id, product_id, codename_part, resolved)) return false;
  for (const auto& row : rows_) {
    if (row.kind == kinds::camera_update && row.codename == resolved.codename &&
        row.market_type == resolved.market_type) {
      out = row;
      return true;
    }
  }
  return false;
}

bool camera_catalog::find_nameplate_by_component(int vendor_id, int product_id, const std::string& component_key,
                                                 camera_nameplate& out) const {
  const camera_nameplate* row =
      first_row(vendor_id, product_id, [&](const camera_nameplate& r) { return r.has_component(component_key); });
  if (row == nullptr) return false;
  out = *row;
  return true;
}

bool camera_catalog::find_twin_ids(int vendor_id, int product_id, std::pair<int, int>& out) const {
  const camera_nameplate* row = first_row(vendor_id, product_id);
  if (row == nullptr || row->codename.empty()) return false;
  const product_kind twin = twin_product_kind(row->kind);
  if (twin == 0) return false;
  for (const auto& candidate : rows_) {
    if (candidate.kind == twin && candidate.codename == row->codename) {
      out = {candidate.vendor_id, candidate.product_id};
      return true;
    }
  }
  return false;
}

bool camera_catalog::id_without_serial(int vendor_id, int product_id) const {
  const camera_nameplate* row = first_row(vendor_id, product_id);
  return row != nullptr && row->id_without_serial;
}

std::vector<camera_firmware_product> camera_catalog::firmware_products() const {
  std::vector<camera_firmware_product> products;
  for (const auto& row : rows_) {
    if (row.firmware_name.empty() || row.firmware_components.empty() || row.update_mode == camera_update_modes::none)
      continue;
    const std::uint32_t packed = static_cast<std::uint32_t>(row.vendor_id) |
                                 (static_cast<std::uint32_t>(row.product_id) << 16);
    products.push_back({packed, row.firmware_name});
  }
  return products;
}

int camera_catalog::find_hid_interface(const device_detection::hid_info& info) const {
  if (!in_u16(info.vendor_id) || !in_u16(info.product_id)) return 0;
  for (const auto& row : rows_) {
    if (row.vendor_id != info.vendor_id || row.product_id != info.product_id) continue;
    if (row.kind != side_channel_kind) continue;
    for (const auto& usage : camera_hid_usages) {
      if (usage.usage_page == info.usage_page && usage.usage == info.usage) return row.kind;
    }
  }
  return 0;
}

int camera_catalog::find_interface_kind(int vendor_id, int product_id) const {
  if (!in_u16(vendor_id) || !in_u16(product_id)) return 0;
  const camera_nameplate* row = first_row(vendor_id, product_id);
  return row == nullptr ? 0 : row->kind;
}

void camera_catalog::add_to_portfolio(product_portfolio& portfolio) const {
  for (const auto& row : rows_) {
    if (row.is_listed()) portfolio.add(row.kind, row.display_name, false);
  }
  for (const char* name : legacy_webcam_names) portfolio.add(kinds::camera, name, false);
}

}  // namespace hvx::devices
