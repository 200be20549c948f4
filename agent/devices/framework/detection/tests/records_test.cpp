// Detection records from device node properties: native ids, serial normalisation, release
// text, ancestors and the per-collection HID records.
#include <gtest/gtest.h>

#include "detection/native_id.hpp"

namespace device_detection {
namespace {

using hvx::platform::device_node;

// Feeds hand-made device nodes and plain numbers to the functions that build detection records,
// with no emulator or scheduler involved. Native ids come first, then USB records, release text,
// the list of parent hubs and HID records, which reuse the same id format. The last tests cover
// the filters and the service handle that the records carry. Each case sets only the properties it
// needs, so an absent property is itself a tested input.
TEST(NativeId, TextForms) {
  struct row { std::int32_t vid, pid, location, page, usage; const char* expected; };
  const row rows[] = {
      {0x46d, 0x85e, 0x01320000, -1, -1, "01320000046d085e"},
      {0x46d, 0x85e, 0x01320000, 0xff00, 1, "01320000046d085eff000001"},
      {0x46d, 0x85e, 0x01320000, 0, 2, "01320000046d085e"},   // usage page 0: no usage part
      {0x46d, 0x85e, 0x01320000, 1, 0, "01320000046d085e"},
      {-1, 2, 0x1a, -1, -1, "0000001affffffff0002"},             // widths are minimums
  };
  // Location takes at least eight hex digits and the other parts four, so 0x1a becomes 0000001a
  // while a vendor of -1 spreads to ffffffff. The usage part is added only when page and usage are
  // both above zero.
  for (const auto& r : rows) EXPECT_EQ(get_native_id(r.vid, r.pid, r.location, r.page, r.usage), r.expected);
}

device_node usb_node(nlohmann::json properties) {
  device_node node;
  node.id = 7;
  node.path = "bus:usb/x";
  node.properties = std::move(properties);
  return node;
}

// The prefix is removed before upper-casing and only at the very start: 0x00ab12 gives 00AB12,
// while ab0x12 keeps its inner 0X. A device without any serial still yields a record, with an
// empty text.
TEST(FillUsbInfo, SerialIsUpperCasedAndLosesALeadingHexPrefixOnly) {
  struct row { nlohmann::json serial_properties; const char* expected; };
  const row rows[] = {
      {{{"kUSBSerialNumberString", "0x00ab12"}}, "00AB12"},
      {{{"kUSBSerialNumberString", "ab0x12"}}, "AB0X12"},
      {{{"kUSBSerialNumberString", ""}, {"USB Serial Number", "s1"}}, "S1"},  // first non-empty
      {nlohmann::json::object(), ""},
  };
  for (const auto& r : rows) {
    nlohmann::json p{{"idVendor", 1}, {"idProduct", 2}, {"locationID", 3}};
    // Merges the row's serial keys into the three properties that fill_usb_info() cannot do
    // without.
    p.update(r.serial_properties);
    usb_info info;
    ASSERT_TRUE(fill_usb_info(usb_node(p), info));
    EXPECT_EQ(info.serial_number, r.expected);
  }
}

TEST(FillUsbInfo, FieldsFallbacksAndFailures) {
  usb_info info;
  // Uses the alternative property names throughout; the failing cases below use idVendor,
  // idProduct and locationID.
  ASSERT_TRUE(fill_usb_info(usb_node({{"VendorID", 0x46d}, {"ProductID", 0x85e}, {"LocationID", 0x01320000},
                                      {"bcdDevice", 0x0110}, {"USB Product Name", "Cam"}}), info));
  EXPECT_EQ(info.vendor_id, 0x46d);
  EXPECT_EQ(info.location_id, 0x01320000);
  EXPECT_EQ(info.native_id, "01320000046d085e");
  EXPECT_EQ(info.bcd_device, "01.10");
  EXPECT_EQ(info.product_name, "Cam");
  EXPECT_EQ(info.path, "bus:usb/x");
  usb_info missing;
  // In turn: no vendor, no location, a vendor given as text, and a number too large for an
  // integer. Each one refuses the whole record.
  EXPECT_FALSE(fill_usb_info(usb_node({{"idProduct", 2}, {"locationID", 3}}), missing));
  EXPECT_FALSE(fill_usb_info(usb_node({{"idVendor", 1}, {"idProduct", 2}}), missing));
  EXPECT_FALSE(fill_usb_info(usb_node({{"idVendor", "1"}, {"idProduct", 2}, {"locationID", 3}}), missing));
  EXPECT_FALSE(fill_usb_info(usb_node({{"idVendor", 1e300}, {"idProduct", 2}, {"locationID", 3}}), missing));
  usb_info from_floats;
  // A floating-point number is accepted when it fits: 1133.0 is 0x46d.
  ASSERT_TRUE(fill_usb_info(usb_node({{"idVendor", 1133.0}, {"idProduct", 2}, {"locationID", 3}}), from_floats));
  EXPECT_EQ(from_floats.vendor_id, 1133);
}

// Each byte becomes two upper-case hex digits: 0x0110 splits into 01 and 10. A value that is not a
// number, or is absent, gives an empty text, not an error.
TEST(ReleaseText, FourNibblesAsTwoDigitsPointTwoDigits) {
  EXPECT_EQ(release_text({{"bcdDevice", 0x0110}}), "01.10");
  EXPECT_EQ(release_text({{"bcdDevice", 0xabcd}}), "AB.CD");
  EXPECT_EQ(release_text({{"bcdDevice", "1.10"}}), "");
  EXPECT_EQ(release_text(nlohmann::json::object()), "");
}

TEST(UsbParents, NearestFirstAndSharedLocationsListedOnce) {
  // A HID node: its USB device shares its location and is not listed; two hubs follow.
  device_node node;
  node.properties = {{"VendorID", 1}, {"ProductID", 2}, {"LocationID", 0x01320000}};
  node.ancestors = {{{"idVendor", 1}, {"idProduct", 2}, {"locationID", 0x01320000}},
                    {{"idVendor", 0x2109}, {"idProduct", 0x2817}, {"locationID", 0x01300000}, {"bcdDevice", 0x0110}},
                    {{"idVendor", 0x2109}, {"idProduct", 0x0817}, {"locationID", 0x01000000}},
                    {{"idVendor", 0x2109}, {"idProduct", 0x0817}}};  // no location: not listed
  std::vector<usb_parent> parents;
  // The last argument is the node's own location. The first ancestor matches it and is skipped,
  // and the fourth has no location, so two of four remain. The call still returns true.
  EXPECT_TRUE(collect_usb_parents(node, parents, 0x01320000));
  ASSERT_EQ(parents.size(), 2u);
  EXPECT_EQ(parents[0].native_id, "0130000021092817");
  EXPECT_EQ(parents[0].bcd_device, "01.10");
  EXPECT_EQ(parents[1].product_id, 0x0817);
  EXPECT_EQ(parents[1].bcd_device, "");
}

// The second pair carries two page properties. PrimaryUsagePage wins over DeviceUsagePage, so the
// id ends in ff000001 and not in 00050001.
TEST(MakeHidInfos, OneRecordPerUsagePair) {
  device_node node;
  node.id = 11;
  node.path = "bus:hid/m";
  node.properties = {{"VendorID", 0x46d}, {"ProductID", 0xc52b}, {"LocationID", 0x01320000}, {"Transport", "USB"},
                     {"DeviceUsagePairs", {{{"DeviceUsagePage", 1}, {"DeviceUsage", 2}},
                                           {{"PrimaryUsagePage", 0xff00}, {"DeviceUsagePage", 5}, {"DeviceUsage", 1}}}}};
  std::vector<hid_info> infos;
  make_hid_infos(node, infos);
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].native_id, "01320000046dc52b00010002");
  EXPECT_EQ(infos[1].native_id, "01320000046dc52bff000001");
  EXPECT_EQ(infos[0].container_id, "1320000");
  EXPECT_EQ(infos[0].serial_number, "");
  EXPECT_EQ(infos[0].path, "bus:hid/m");
  EXPECT_FALSE(infos[0].is_ble);
  // The handle gives back the id of the node the record was made from.
  EXPECT_EQ(infos[1].service.service(), 11u);
}

TEST(MakeHidInfos, BluetoothLowEnergyTakesThePeripheralIdAsPath) {
  device_node node;
  node.path = "bus:hid/b";
  node.properties = {{"VendorID", 1}, {"ProductID", 2}, {"Transport", "Bluetooth Low Energy"},
                     {"PhysicalDeviceUniqueID", "7F1C-UUID"}, {"DeviceUsagePairs", {{{"DeviceUsagePage", 1}, {"DeviceUsage", 2}}}}};
  std::vector<hid_info> infos;
  make_hid_infos(node, infos);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_TRUE(infos[0].is_ble);
  EXPECT_EQ(infos[0].path, "7F1C-UUID");
  // Unlike a USB record, a HID record does not need a location; an absent one counts as zero.
  EXPECT_EQ(infos[0].container_id, "0");
  std::vector<hid_info> none;
  // Records are made per usage pair, so a node without the list produces none.
  node.properties.erase("DeviceUsagePairs");
  make_hid_infos(node, none);
  EXPECT_TRUE(none.empty());
}

TEST(Filters, WildcardsAndExactLists) {
  usb_filter usb;
  // Product 0 matches every product of the vendor here. The Bluetooth list below has no such
  // wildcard: with (1, 2) listed, (1, 0) is refused.
  usb.add(0x46d, 0);
  EXPECT_TRUE(usb.contains(0x46d, 0x1234));
  EXPECT_FALSE(usb.contains(0x46e, 0x1234));
  bt_filter bt;
  bt.m_bt_devices.add(1, 2);
  EXPECT_TRUE(bt.is_supported(1, 2));
  EXPECT_FALSE(bt.is_supported(1, 0));
  hid_filter hid;
  hid.add(1, 2, 0xff00, 1);
  // Usage page 0 is not kept as a listed usage, and the repeated entry after it collapses into the
  // first. That leaves one pair for product (1, 2) and two products in all.
  hid.add(1, 2, 0, 5);
  hid.add(1, 2, 0xff00, 1);
  hid.add(3, 1, 1, 2);
  EXPECT_EQ(hid.products().size(), 2u);
  EXPECT_EQ(hid.listed_usages(1, 2), (std::set<std::pair<int, int>>{{0xff00, 1}}));
}

TEST(ServiceHandle, EmptyOrdersFirstAndCopiesShareTheNode) {
  device_node node;
  node.id = 5;
  io_service_handle a(node);
  io_service_handle copy = a;
  io_service_handle empty;
  // Compares node pointers: copying a handle shares the node and does not duplicate it.
  EXPECT_EQ(copy.node(), a.node());
  EXPECT_LT(empty, a);
  EXPECT_EQ(empty.service(), 0u);
}

}  // namespace
}  // namespace device_detection
