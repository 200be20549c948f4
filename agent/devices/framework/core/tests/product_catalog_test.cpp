// The product catalog's lookups across family catalogs, in its fixed order.
#include "agent/devices/framework/core/catalog/product_catalog.h"
#include "agent/devices/framework/core/nameplate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace hvx::devices;
using hvx::master::product_catalog;
using ::testing::ElementsAre;

// A family that knows one product under one HID usage and one USB id.
class one_product : public family_catalog {
 public:
  one_product(int kind, std::int32_t pid, std::string name, int visibility)
      : kind_(kind), pid_(pid), name_(std::move(name)) {
    plate_.visibility = visibility;
  }
  void collect_hid_usages(std::vector<hid_usage_match>& out) const override { out.push_back({1, pid_, 0xff00, 1}); }
  std::vector<usb_id> usb_ids() const override { return {{1, pid_}}; }
  std::vector<usb_id> vendor_ids() const override { return {{1, 0}}; }
  device_detection::bt_filter bluetooth_filter() const override {
    device_detection::bt_filter f;
    f.m_bt_devices.add(1, pid_);
    return f;
  }
  int find_hid_interface(const device_detection::hid_info& info) const override {
    return info.product_id == pid_ && info.usage_page == 0xff00 ? kind_ : 0;
  }
  int find_bluetooth_kind(std::int32_t, std::int32_t pid) const override { return pid == pid_ ? kind_ : 0; }
  int find_usb_kind(std::int32_t, std::int32_t pid) const override { return pid == pid_ ? kind_ : 0; }
  void add_to_portfolio(product_portfolio& portfolio) const override {
    if (plate_.is_listed()) portfolio.add(kind_, name_, false);
  }

 private:
  int kind_;
  std::int32_t pid_;
  std::string name_;
  nameplate plate_;
};

product_catalog make_catalog() {
  return product_catalog({{family_role::vexo, std::make_shared<one_product>(13, 0x10, "Mouse", 2)},
                          {family_role::dongle, std::make_shared<one_product>(5, 0x20, "Receiver", 2)},
                          {family_role::camera, std::make_shared<one_product>(1, 0x30, "Cam", 2)},
                          {family_role::vortelpp, std::make_shared<one_product>(7, 0x30, "Headset", 2)},
                          {family_role::drosk, std::make_shared<one_product>(18, 0x40, "Dock", 0)}});
}

device_detection::hid_info hid(std::int32_t pid, std::int32_t page = 0xff00) {
  device_detection::hid_info info;
  info.vendor_id = 1;
  info.product_id = pid;
  info.usage_page = page;
  info.usage = 1;
  return info;
}

TEST(product_catalog, hid_lookups_ask_the_webcams_first_and_unknown_devices_give_0) {
  const auto catalog = make_catalog();
  EXPECT_EQ(catalog.find_hid_interface(hid(0x30)), 1);  // the Vortel family lists it too
  EXPECT_EQ(catalog.find_hid_interface(hid(0x10)), 13);
  EXPECT_EQ(catalog.find_hid_interface(hid(0x40)), 18);
  EXPECT_EQ(catalog.find_hid_interface(hid(0x10, 1)), 0);
  EXPECT_EQ(catalog.find_hid_interface(hid(0x99)), 0);
}

TEST(product_catalog, usb_lookups_prefer_the_vortel_family_and_bluetooth_asks_only_it) {
  const auto catalog = make_catalog();
  device_detection::usb_info usb;
  usb.vendor_id = 1;
  usb.product_id = 0x30;
  EXPECT_EQ(catalog.find_usb_kind(usb), 7);
  device_detection::bt_info bt;
  bt.vendor_id = 1;
  bt.product_id = 0x10;  // a Vexo product, never looked up over Bluetooth
  EXPECT_EQ(catalog.find_bluetooth_kind(bt), 0);
  bt.product_id = 0x30;
  EXPECT_EQ(catalog.find_bluetooth_kind(bt), 7);
}

TEST(product_catalog, match_lists_are_gathered_in_the_catalog_order) {
  const auto catalog = make_catalog();
  std::vector<std::int32_t> pids;
  for (const auto& m : catalog.collect_hid_usages()) pids.push_back(m.product_id);
  EXPECT_THAT(pids, ElementsAre(0x30, 0x30, 0x40, 0x20, 0x10));
  EXPECT_EQ(catalog.camera_usb_ids(), (std::vector<usb_id>{{1, 0x30}}));
  EXPECT_EQ(catalog.camera_vendor_ids(), (std::vector<usb_id>{{1, 0}}));
  EXPECT_EQ(catalog.auxiliary_usb_ids(), (std::vector<usb_id>{{1, 0x30}}));
  EXPECT_EQ(catalog.bluetooth_filter().m_bt_devices.m_devices.size(), 1u);
}

TEST(product_catalog, the_portfolio_names_listed_products_under_their_kind) {
  const auto portfolio = make_catalog().portfolio().to_protocol();
  EXPECT_THAT(portfolio.webcams(), ElementsAre("Cam"));
  EXPECT_THAT(portfolio.headsets(), ElementsAre("Headset"));
  EXPECT_THAT(portfolio.mouses(), ElementsAre("Mouse"));
  EXPECT_TRUE(portfolio.docks().empty());  // visibility 0
}

TEST(product_catalog, a_catalog_without_families_knows_nothing) {
  const product_catalog empty({});
  EXPECT_EQ(empty.find_hid_interface(hid(0x30)), 0);
  EXPECT_TRUE(empty.collect_hid_usages().empty());
  EXPECT_EQ(empty.vexo(), nullptr);
}

}  // namespace
