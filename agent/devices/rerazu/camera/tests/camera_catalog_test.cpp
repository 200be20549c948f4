// The camera catalog: the shape of the table and every lookup on its duplicate rows.
#include <gtest/gtest.h>

#include <set>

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
