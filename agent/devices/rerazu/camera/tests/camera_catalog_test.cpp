// The camera catalog: the shape of the table and every lookup on its duplicate rows.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent/devices/rerazu/camera/camera_catalog.h"

namespace hvx::devices {
namespace {

class camera_catalog_test : public ::testing::Test {
 protected:
  // The first kind-1 row of the Mirolo family and its chip's update-mode identity.
  const camera_nameplate& first_mirolo() const {
    for (const auto& row : catalog.rows()) {
      if (row.kind == kinds::camera && row.update_mode == camera_update_modes::mirolo) return row;
    }
    throw std::logic_error("no Mirolo row");
  }
  camera_catalog catalog;
};

TEST_F(camera_catalog_test, has_the_rows_of_every_group) {
  const auto& rows = catalog.rows();
  ASSERT_EQ(rows.size(), 61u);
  std::set<std::pair<int, int>> normal_ids;
  int normal = 0, update = 0, listed_rows = 0;
  for (const auto& row : rows) {
    if (row.kind == kinds::camera) {
      ++normal;
      normal_ids.insert({row.vendor_id, row.product_id});
      listed_rows += row.is_listed();
      EXPECT_TRUE(catalog.find_hid_interface([&] {
        device_detection::hid_info hid;
        hid.vendor_id = row.vendor_id;
        hid.product_id = row.product_id;
        hid.usage_page = 0xff01;
        hid.usage = 1;
        return hid;
      }()) == kinds::camera);
    } else {
      ++update;
      EXPECT_EQ(row.kind, kinds::camera_update);
      EXPECT_EQ(row.vendor_id, update_mode_vendor_id);
      EXPECT_EQ(row.product_id, update_mode_product_id);
      EXPECT_TRUE(row.id_without_serial);
    }
    if (row.update_mode == camera_update_modes::mirolo) {
      EXPECT_TRUE(row.codename.find(mirolo_variant) != std::string::npos ||
                  row.codename.find(pelcan_variant) != std::string::npos)
          << row.codename;
    }
  }
  EXPECT_EQ(normal, 53);
  EXPECT_EQ(update, 8);
  EXPECT_EQ(normal_ids.size(), 48u);
  EXPECT_EQ(listed_rows, 44);
  EXPECT_EQ(catalog.usb_ids().size(), 61u) << "duplicates are kept";
  std::vector<hid_usage_match> usages;
  catalog.collect_hid_usages(usages);
  EXPECT_EQ(usages.size(), 53u * 3) << "three side channels per normal row, none for the update identity";
}

// The table's groups as the product documents them, in table order: per group the number of
// rows, the product kind, update mode, visibility, whether the firmware name is set (or is the
// codename), the firmware components and every camera field that differs from its default.
// Written out here rather than taken from the catalog's own building blocks, so that a row
// built with the wrong shape shows.
namespace groups {

enum class firmware_name { set, empty, codename };

struct component {
  const char* key;
  const char* program;
  std::vector<std::string> image_kinds;
  std::uint32_t method;
};
const component rerazu{"rerazu", "CameraFwUpdater", {"rerazu"}, 2};
const component rerazu_by_method_1{"rerazu", "CameraFwUpdater", {"rerazu"}, 1};
const component eeprom{"eeprom", "CameraFwUpdater", {"eeprom"}, 2};
const component eeprom_by_method_1{"eeprom", "CameraFwUpdater", {"eeprom"}, 1};
const component eeprom_harvenix{"eepromHarvenix", "CameraFwUpdater", {"eeprom"}, 2};
const component eeprom_varnell{"eepromVarnell", "CameraFwUpdater", {"eeprom"}, 2};
const component rerazu_by_mirolo{"rerazu", "MiroloUpdater", {}, 2};

// The camera fields of a row, with their documented defaults.
struct camera_fields {
  bool color_code = false, fov_control = false, hdr_control = false, document_mode = false, mic_control = false,
       hw_settings = false, pan_tilt_on_min_zoom = false, supports_4k = false, eis = false, auto_rotation = false,
       stereo_audio = false, keenframe_processing_control = false, keenframe_framing_size = false,
       keenframe_framing_sensitivity = false, keenframe_hw_settings = false, name_from_product_suffix = false;
  std::optional<std::uint32_t> zoom_factor;
  bool id_without_serial = false, filter_support = true, anti_flicker_quirk = true;
  int max_usb_speed = 2;
};

struct group {
  int rows;
  int kind;
  std::uint32_t update_mode;
  int visibility;
  firmware_name name;
  std::vector<component> components;
  camera_fields fields;
  const char* codename_part = nullptr;  // a word every codename of the group contains
};

camera_fields fields(const std::function<void(camera_fields&)>& set) {
  camera_fields f;
  set(f);
  return f;
}

const camera_fields four_k_with_mic = fields([](camera_fields& f) {
  f.fov_control = f.hdr_control = f.mic_control = f.supports_4k = true;
  f.max_usb_speed = 3;
});
const camera_fields auto_framing = fields([](camera_fields& f) {
  f.color_code = f.fov_control = f.hdr_control = f.document_mode = f.mic_control = f.hw_settings = true;
  f.pan_tilt_on_min_zoom = f.keenframe_processing_control = f.keenframe_framing_size = true;
  f.keenframe_framing_sensitivity = true;
});
const camera_fields mirolo = fields([](camera_fields& f) { f.color_code = f.mic_control = f.hw_settings = true; });
const camera_fields update_identity = fields([](camera_fields& f) { f.id_without_serial = true; });

const std::vector<group> table = {
    {1, 1, 2, 2, firmware_name::set, {rerazu, eeprom_harvenix}, four_k_with_mic},
    {1, 1, 2, 2, firmware_name::set, {rerazu, eeprom_varnell}, four_k_with_mic},
    {2, 1, 0, 2, firmware_name::set, {rerazu, eeprom}, fields([](camera_fields& f) {
       f.fov_control = f.hdr_control = f.supports_4k = true;
       f.max_usb_speed = 3;
     })},
    {11, 1, 0, 2, firmware_name::empty, {}, {}},
    {3, 1, 0, 2, firmware_name::empty, {}, fields([](camera_fields& f) { f.mic_control = true; })},
    {2, 1, 2, 2, firmware_name::set, {rerazu}, {}},
    {5, 1, 0, 2, firmware_name::empty, {}, fields([](camera_fields& f) { f.filter_support = false; })},
    {3, 1, 2, 2, firmware_name::codename, {rerazu}, auto_framing},
    {3, 1, 2, 2, firmware_name::codename, {rerazu}, fields([](camera_fields& f) {
       f = auto_framing;
       f.supports_4k = true;
       f.max_usb_speed = 3;
     })},
    {5, 1, 0, 1, firmware_name::codename, {rerazu}, fields([](camera_fields& f) {
       f.color_code = f.pan_tilt_on_min_zoom = true;
     })},
    {4, 1, 2, 1, firmware_name::codename, {rerazu}, fields([](camera_fields& f) {
       f.color_code = f.fov_control = f.hdr_control = f.mic_control = f.hw_settings = true;
       f.keenframe_processing_control = f.keenframe_framing_size = f.keenframe_framing_sensitivity = true;
       f.keenframe_hw_settings = true;
     })},
    {4, 1, 9, 2, firmware_name::codename, {rerazu_by_mirolo}, mirolo, "Mirolo"},
    {4, 2, 9, 1, firmware_name::codename, {rerazu_by_mirolo}, update_identity, "Mirolo"},
    {4, 1, 9, 2, firmware_name::empty, {rerazu_by_mirolo}, mirolo, "Pelcan"},
    {4, 2, 9, 1, firmware_name::empty, {rerazu_by_mirolo}, update_identity, "Pelcan"},
    {1, 1, 2, 2, firmware_name::empty, {rerazu_by_method_1}, fields([](camera_fields& f) {
       f.color_code = f.hdr_control = f.eis = f.auto_rotation = f.stereo_audio = true;
       f.max_usb_speed = 3;
     })},
    {1, 1, 2, 2, firmware_name::empty, {rerazu_by_method_1, eeprom_by_method_1}, fields([](camera_fields& f) {
       f.color_code = f.hdr_control = f.eis = f.stereo_audio = true;
       f.max_usb_speed = 3;
     })},
    // The zoom factor is 300, except in one row: 400, and that row supports 4K (checked apart).
    {3, 1, 0, 2, firmware_name::empty, {}, fields([](camera_fields& f) {
       f.name_from_product_suffix = true;
       f.zoom_factor = 300;
       f.filter_support = f.anti_flicker_quirk = false;
       f.max_usb_speed = 3;
     })},
};

camera_fields fields_of(const camera_nameplate& row) {
  camera_fields f;
  f.color_code = row.color_code;
  f.fov_control = row.fov_control;
  f.hdr_control = row.hdr_control;
  f.document_mode = row.document_mode;
  f.mic_control = row.mic_control;
  f.hw_settings = row.hw_settings;
  f.pan_tilt_on_min_zoom = row.pan_tilt_on_min_zoom;
  f.supports_4k = row.supports_4k;
  f.eis = row.eis;
  f.auto_rotation = row.auto_rotation;
  f.stereo_audio = row.stereo_audio;
  f.keenframe_processing_control = row.keenframe_processing_control;
  f.keenframe_framing_size = row.keenframe_framing_size;
  f.keenframe_framing_sensitivity = row.keenframe_framing_sensitivity;
  f.keenframe_hw_settings = row.keenframe_hw_settings;
  f.name_from_product_suffix = row.name_from_product_suffix;
  f.zoom_factor = row.zoom_factor;
  f.id_without_serial = row.id_without_serial;
  f.filter_support = row.filter_support;
  f.anti_flicker_quirk = row.anti_flicker_quirk;
  f.max_usb_speed = row.max_usb_speed;
  return f;
}

// The fields that differ, by name; empty when none does.
std::string differences(const camera_fields& want, const camera_fields& got) {
  std::string out;
  auto check = [&](const char* name, auto w, auto g) {
    if (w != g) out += std::string(" ") + name;
  };
  check("color_code", want.color_code, got.color_code);
  check("fov_control", want.fov_control, got.fov_control);
  check("hdr_control", want.hdr_control, got.hdr_control);
  check("document_mode", want.document_mode, got.document_mode);
  check("mic_control", want.mic_control, got.mic_control);
  check("hw_settings", want.hw_settings, got.hw_settings);
  check("pan_tilt_on_min_zoom", want.pan_tilt_on_min_zoom, got.pan_tilt_on_min_zoom);
  check("supports_4k", want.supports_4k, got.supports_4k);
  check("eis", want.eis, got.eis);
  check("auto_rotation", want.auto_rotation, got.auto_rotation);
  check("stereo_audio", want.stereo_audio, got.stereo_audio);
  check("keenframe_processing_control", want.keenframe_processing_control, got.keenframe_processing_control);
  check("keenframe_framing_size", want.keenframe_framing_size, got.keenframe_framing_size);
  check("keenframe_framing_sensitivity", want.keenframe_framing_sensitivity, got.keenframe_framing_sensitivity);
  check("keenframe_hw_settings", want.keenframe_hw_settings, got.keenframe_hw_settings);
  check("name_from_product_suffix", want.name_from_product_suffix, got.name_from_product_suffix);
  check("zoom_factor", want.zoom_factor, got.zoom_factor);
  check("id_without_serial", want.id_without_serial, got.id_without_serial);
  check("filter_support", want.filter_support, got.filter_support);
  check("anti_flicker_quirk", want.anti_flicker_quirk, got.anti_flicker_quirk);
  check("max_usb_speed", want.max_usb_speed, got.max_usb_speed);
  return out;
}

}  // namespace groups

TEST_F(camera_catalog_test, every_row_has_the_fields_of_its_group) {
  using namespace groups;
  const auto& rows = catalog.rows();
  std::size_t at = 0;
  int group_number = 0;
  for (const auto& g : table) {
    ++group_number;
    for (int i = 0; i < g.rows; ++i, ++at) {
      ASSERT_LT(at, rows.size()) << "group " << group_number << " runs past the table";
      const auto& row = rows[at];
      SCOPED_TRACE("group " + std::to_string(group_number) + ", row " + std::to_string(at) + " (" + row.codename + ")");
      EXPECT_EQ(row.kind, g.kind);
      EXPECT_EQ(row.update_mode, g.update_mode);
      EXPECT_EQ(row.visibility, g.visibility);
      switch (g.name) {
        case firmware_name::set: EXPECT_FALSE(row.firmware_name.empty()); break;
        case firmware_name::empty: EXPECT_TRUE(row.firmware_name.empty()); break;
        case firmware_name::codename: EXPECT_EQ(row.firmware_name, row.codename); break;
      }
      ASSERT_EQ(row.firmware_components.size(), g.components.size());
      for (std::size_t c = 0; c < g.components.size(); ++c) {
        EXPECT_EQ(row.firmware_components[c].key, g.components[c].key);
        EXPECT_EQ(row.firmware_components[c].updater, g.components[c].program);
        EXPECT_EQ(row.firmware_components[c].image_kinds, g.components[c].image_kinds);
        EXPECT_EQ(row.firmware_components[c].method, g.components[c].method);
      }
      camera_fields got = fields_of(row);
      camera_fields want = g.fields;
      if (row.zoom_factor == 400u) {
        // The one row of the last group with a larger zoom, which also supports 4K.
        want.zoom_factor = 400;
        want.supports_4k = true;
      }
      EXPECT_EQ(differences(want, got), "") << "camera fields that differ from the group";
      if (g.codename_part) {
        EXPECT_NE(row.codename.find(g.codename_part), std::string::npos);
      }
      if (g.kind == 2) {
        EXPECT_EQ(row.vendor_id, 0x0BDA);
        EXPECT_EQ(row.product_id, 0x5842);
      }
    }
  }
  EXPECT_EQ(at, rows.size()) << "rows after the last group";

  // The last group: exactly one row of the larger zoom, and one sold under another vendor id.
  int larger_zoom = 0, other_vendor = 0;
  for (std::size_t i = rows.size() - 3; i < rows.size(); ++i) {
    larger_zoom += rows[i].zoom_factor == 400u;
    other_vendor += rows[i].vendor_id != camera_maker_vendor_id;
  }
  EXPECT_EQ(larger_zoom, 1);
  EXPECT_EQ(other_vendor, 1);
}

TEST_F(camera_catalog_test, a_default_row_has_the_documented_values) {
  const camera_nameplate row;
  EXPECT_EQ(row.vendor_id, camera_maker_vendor_id);
  EXPECT_EQ(row.kind, kinds::camera);
  EXPECT_EQ(row.visibility, supported);
  EXPECT_TRUE(row.filter_support);
  EXPECT_TRUE(row.anti_flicker_quirk);
  EXPECT_EQ(row.max_usb_speed, camera_usb_speeds::high);
  EXPECT_FALSE(row.zoom_factor);
}

TEST_F(camera_catalog_test, duplicate_product_ids_resolve_by_codename_and_component) {
  const auto& mirolo = first_mirolo();
  camera_nameplate out;
  ASSERT_TRUE(catalog.find_nameplate(mirolo.vendor_id, mirolo.product_id, out));
  EXPECT_EQ(out.codename, mirolo.codename) << "the first of the duplicates";
  ASSERT_TRUE(catalog.find_nameplate_by_codename(mirolo.vendor_id, mirolo.product_id, pelcan_variant, out));
  EXPECT_NE(out.codename.find(pelcan_variant), std::string::npos);
  EXPECT_TRUE(out.firmware_name.empty());
  ASSERT_TRUE(catalog.find_nameplate_by_codename(mirolo.vendor_id, mirolo.product_id, "", out));
  EXPECT_EQ(out.codename, mirolo.codename);

  const auto& brand = catalog.rows()[0];
  ASSERT_TRUE(catalog.find_nameplate_by_component(brand.vendor_id, brand.product_id, eeprom_varnell_component_key, out));
  EXPECT_TRUE(out.has_component(eeprom_varnell_component_key));
  ASSERT_TRUE(catalog.find_nameplate_by_component(brand.vendor_id, brand.product_id, eeprom_harvenix_component_key, out));
  EXPECT_TRUE(out.has_component(eeprom_harvenix_component_key));

  camera_nameplate untouched;
  untouched.codename = "kept";
  EXPECT_FALSE(catalog.find_nameplate_by_component(brand.vendor_id, brand.product_id, "nothing", untouched));
  EXPECT_FALSE(catalog.find_nameplate(0x1234, 0x5678, untouched));
  EXPECT_EQ(untouched.codename, "kept") << "a failed lookup leaves the caller's record alone";
  // Ids are cut to 16 bits for these lookups.
  EXPECT_TRUE(catalog.find_nameplate(brand.vendor_id + 0x10000, brand.product_id, out));
}

TEST_F(camera_catalog_test, the_update_mode_row_has_the_codename_and_market_of_its_camera) {
  for (const char* variant : {mirolo_variant, pelcan_variant}) {
    camera_nameplate normal, update;
    for (const auto& row : catalog.rows()) {
      if (row.kind != kinds::camera || row.update_mode != camera_update_modes::mirolo || row.market_type != 1) continue;
      ASSERT_TRUE(catalog.find_nameplate_by_codename(row.vendor_id, row.product_id, variant, normal));
      ASSERT_TRUE(catalog.find_update_mode_nameplate(row.vendor_id, row.product_id, variant, update));
      break;
    }
    EXPECT_EQ(update.kind, kinds::camera_update);
    EXPECT_EQ(update.vendor_id, update_mode_vendor_id);
    EXPECT_EQ(update.product_id, update_mode_product_id);
    EXPECT_EQ(update.codename, normal.codename);
    EXPECT_EQ(update.market_type, normal.market_type);
  }
  camera_nameplate out;
  const auto& no_twin = catalog.rows()[0];
  EXPECT_FALSE(catalog.find_update_mode_nameplate(no_twin.vendor_id, no_twin.product_id, "", out));
}

TEST_F(camera_catalog_test, twins_link_the_normal_and_update_identities) {
  const auto& mirolo = first_mirolo();
  std::pair<int, int> twin;
  ASSERT_TRUE(catalog.find_twin_ids(mirolo.vendor_id, mirolo.product_id, twin));
  EXPECT_EQ(twin, std::make_pair(int{update_mode_vendor_id}, int{update_mode_product_id}));
  ASSERT_TRUE(catalog.find_twin_ids(update_mode_vendor_id, update_mode_product_id, twin));
  EXPECT_EQ(twin, std::make_pair(int{mirolo.vendor_id}, int{mirolo.product_id}));
  const auto& plain = catalog.rows()[0];
  EXPECT_FALSE(catalog.find_twin_ids(plain.vendor_id, plain.product_id, twin));
}

TEST_F(camera_catalog_test, interface_kinds_and_hid_usages) {
  const auto& row = catalog.rows()[0];
  auto hid = [&](int vendor, int product, int page, int usage) {
    device_detection::hid_info info;
    info.vendor_id = vendor;
    info.product_id = product;
    info.usage_page = page;
    info.usage = usage;
    return info;
  };
  EXPECT_EQ(catalog.find_hid_interface(hid(row.vendor_id, row.product_id, 0xff00, 4)), kinds::camera);
  EXPECT_EQ(catalog.find_hid_interface(hid(row.vendor_id, row.product_id, 0xff00, 2)), 0);
  EXPECT_EQ(catalog.find_hid_interface(hid(update_mode_vendor_id, update_mode_product_id, 0xff00, 4)), 0);
  EXPECT_EQ(catalog.find_hid_interface(hid(row.vendor_id + 0x10000, row.product_id, 0xff00, 4)), 0)
      << "ids are compared unchanged";
  EXPECT_EQ(catalog.find_interface_kind(update_mode_vendor_id, update_mode_product_id), kinds::camera_update);
  EXPECT_EQ(catalog.find_interface_kind(row.vendor_id, row.product_id), kinds::camera);
  EXPECT_EQ(catalog.find_interface_kind(0x1234, 0x5678), 0);
  EXPECT_FALSE(catalog.id_without_serial(0x1234, 0x5678));
  EXPECT_TRUE(catalog.id_without_serial(update_mode_vendor_id, update_mode_product_id));
  const auto vendors = catalog.vendor_ids();
  EXPECT_EQ(vendors, (std::vector<usb_id>{{apple_vendor_id, 0}, {camera_maker_vendor_id, 0}}));
}

TEST_F(camera_catalog_test, firmware_products_leave_out_rows_never_offered_an_update) {
  const auto products = catalog.firmware_products();
  auto offered = [&](const camera_nameplate& row) {
    const std::uint32_t packed = row.vendor_id | (static_cast<std::uint32_t>(row.product_id) << 16);
    for (const auto& p : products) {
      if (p.packed_ids == packed && p.firmware_name == row.firmware_name) return true;
    }
    return false;
  };
  int mode_zero_with_components = 0, pelcan = 0;
  for (const auto& row : catalog.rows()) {
    if (row.update_mode == camera_update_modes::none && !row.firmware_components.empty()) {
      ++mode_zero_with_components;
      EXPECT_FALSE(offered(row)) << row.codename;
    }
    if (row.kind == kinds::camera && row.codename.find(pelcan_variant) != std::string::npos) {
      ++pelcan;
      EXPECT_TRUE(row.firmware_name.empty());
      for (const auto& p : products) EXPECT_NE(p.firmware_name, row.codename);
    }
  }
  EXPECT_GT(mode_zero_with_components, 0);
  EXPECT_EQ(pelcan, 4);
  EXPECT_TRUE(offered(first_mirolo()));
  EXPECT_TRUE(offered(catalog.rows()[0]));
}

TEST_F(camera_catalog_test, the_portfolio_names_listed_rows_and_older_webcams) {
  product_portfolio portfolio;
  catalog.add_to_portfolio(portfolio);
  const auto webcams = portfolio.to_protocol();
  std::set<std::string> expected;
  for (const auto& row : catalog.rows()) {
    if (row.is_listed()) expected.insert(row.display_name);
  }
  EXPECT_GT(expected.size(), 10u);
  std::set<std::string> named;
  for (const auto& name : webcams.webcams()) named.insert(name);
  for (const auto& name : expected) EXPECT_TRUE(named.count(name)) << name;
  EXPECT_EQ(named.size(), expected.size() + 5) << "five older webcams without a row";
}

}  // namespace
}  // namespace hvx::devices
