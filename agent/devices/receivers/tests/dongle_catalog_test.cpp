// The receiver catalogue: the HID interfaces of each kind, the rows and their relations, the
// lookups with their fall-backs, the dual-PID rule and the devices that can be paired.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "agent/devices/framework/core/tests/framework_test_support.h"
#include "agent/devices/receivers/dongle_catalog.h"
#include "common/util/features.h"

namespace hvx::devices {
namespace {

struct flags_scope {
  explicit flags_scope(const std::string& text) {
    hvx::features::release();
    hvx::features::create(text);
  }
  ~flags_scope() { hvx::features::release(); }
};

device_detection::hid_info hid(int pid, int page, int usage) {
  device_detection::hid_info info;
  info.vendor_id = 0x2B9A;
  info.product_id = pid;
  info.usage_page = page;
  info.usage = usage;
  return info;
}

class ReceiverCatalog : public hvx::framework_testing::logged_test {};

TEST_F(ReceiverCatalog, KindTableListsTheSixInterfaces) {
  std::set<std::tuple<int, int, int>> table;
  for (const auto& u : receiver_hid_usages()) table.insert({u.kind, u.usage_page, u.usage});
  EXPECT_EQ(table, (std::set<std::tuple<int, int, int>>{{3, 0xFFA0, 0x0001},
                                                         {3, 0xFF53, 0x0404},
                                                         {4, 0xFF00, 0x0001},
                                                         {5, 0xFF00, 0x0001},
                                                         {5, 0xFF00, 0x0002},
                                                         {6, 0xFF00, 0x0002}}));
}

TEST_F(ReceiverCatalog, RowsAndTheirRelations) {
  const dongle_catalog catalog(std::function<std::vector<receiver_device_entry>()>{});
  ASSERT_EQ(catalog.rows().size(), 23u);
  int halvo = 0, halvo_boot = 0, dual = 0, zintra = 0, dock = 0;
  for (const auto& row : catalog.rows()) {
    EXPECT_EQ(row.vendor_id, 0x2B9A);
    if (row.update_mode == 8) {
      row.kind == 3 ? ++halvo : ++halvo_boot;
      ASSERT_EQ(row.firmware_components.size(), 1u);
      EXPECT_EQ(row.firmware_components[0].key, "dongle");
      EXPECT_EQ(row.firmware_components[0].updater, "HalvoDongleUpdater");
      EXPECT_TRUE(row.firmware_components[0].image_kinds.empty());
      EXPECT_EQ(row.firmware_components[0].method, 2u);
      EXPECT_TRUE(catalog.is_halvo_receiver(row.vendor_id, row.product_id));
    }
    if (catalog.is_dual_pid(row.vendor_id, row.product_id)) {
      ++dual;
      EXPECT_EQ(row.kind, 3);
      EXPECT_EQ(row.update_mode, 6u);
      EXPECT_FALSE(row.min_firmware_version.empty());
    }
    if (row.codename == "ZubrikBrindle") {
      ++dock;
      EXPECT_EQ(row.update_mode, 10u);
      ASSERT_EQ(row.firmware_components.size(), 2u);
      EXPECT_EQ(row.firmware_components[0].key, "brindleMainFirmware");
      EXPECT_EQ(row.firmware_components[1].key, "brindleSoftFirmware");
      EXPECT_TRUE(catalog.is_dock_receiver(row.vendor_id, row.product_id));
    }
    if (row.kind == 5 || row.kind == 6) {
      EXPECT_TRUE(catalog.is_vexo_receiver(row.vendor_id, row.product_id));
      EXPECT_TRUE(row.pairing_slot_count == 6 || row.pairing_slot_count == 2 || row.pairing_slot_count == 1);
    }
    if (row.codename == "Zintra") ++zintra;
  }
  EXPECT_EQ(halvo, 6);
  EXPECT_EQ(halvo_boot, 6);
  EXPECT_EQ(dual, 2);
  EXPECT_EQ(zintra, 4);  // three editions and the bootloader
  EXPECT_EQ(dock, 2);
}

TEST_F(ReceiverCatalog, PresenterReceiversOnlyWithTheirFlag) {
  const dongle_catalog without(std::function<std::vector<receiver_device_entry>()>{});
  EXPECT_EQ(without.find_hid_interface(hid(0xA501, 0xFF00, 1)), 0);
  // The flag is read at the first lookup (after the agent has read its flags), not at construction.
  const dongle_catalog with(std::function<std::vector<receiver_device_entry>()>{});
  flags_scope on("presenters_support_enabled = true\n");
  ASSERT_EQ(with.rows().size(), 25u);
  int remotes = 0;
  for (const auto& row : with.rows()) {
    if (row.pairing_slot_count == 1) {
      ++remotes;
      EXPECT_EQ(row.kind, 5);
      EXPECT_EQ(row.update_mode, 0u);
      EXPECT_EQ(with.find_hid_interface(hid(row.product_id, 0xFF00, 1)), 5);
    }
  }
  EXPECT_EQ(remotes, 2);
  EXPECT_EQ(without.rows().size(), 23u);
}

TEST_F(ReceiverCatalog, InterfaceKinds) {
  const dongle_catalog catalog(std::function<std::vector<receiver_device_entry>()>{});
  struct row {
    int pid, page, usage, kind;
  };
  for (const auto& c : std::vector<row>{{0xA101, 0xFFA0, 1, 3},
                                        {0xA101, 0xFF53, 0x0404, 3},
                                        {0xA101, 0xFF00, 1, 0},  // a bootloader's pair on a normal row
                                        {0xA111, 0xFF00, 1, 4},
                                        {0xA301, 0xFF00, 1, 5},
                                        {0xA301, 0xFF00, 2, 5},
                                        {0xA301, 0xFFA0, 1, 0},
                                        {0xA311, 0xFF00, 2, 6},
                                        {0xA311, 0xFF00, 1, 0},
                                        {0xA202, 0xFFA0, 1, 3},
                                        {0x0999, 0xFFA0, 1, 0}}) {
    EXPECT_EQ(catalog.find_hid_interface(hid(c.pid, c.page, c.usage)), c.kind) << std::hex << c.pid;
  }
  std::vector<hid_usage_match> filters;
  catalog.collect_hid_usages(filters);
  int zintra = 0;
  for (const auto& f : filters)
    if (f.product_id == 0xA301) ++zintra;
  EXPECT_EQ(zintra, 6);  // three editions, two interfaces each
}

TEST_F(ReceiverCatalog, EditionsBootloadersAndTwins) {
  const dongle_catalog catalog(std::function<std::vector<receiver_device_entry>()>{});
  dongle_nameplate row;
  ASSERT_TRUE(catalog.find_nameplate(0x2B9A, 0xA301, 3, row));
  EXPECT_EQ(row.edition, 0);
  ASSERT_TRUE(catalog.find_nameplate(0x2B9A, 0xA301, 2, row));
  EXPECT_EQ(row.edition, 2);
  EXPECT_FALSE(catalog.find_nameplate(0x2B9A, 0x0999, 0, row));

  EXPECT_EQ(catalog.normal_mode_product_id(hid(0xA111, 0xFF00, 1)), 0xA101);
  EXPECT_EQ(catalog.normal_mode_product_id(hid(0xA311, 0xFF00, 2)), 0xA301);
  EXPECT_EQ(catalog.normal_mode_product_id(hid(0xA322, 0xFF00, 2)), 0xA321);
  EXPECT_EQ(catalog.normal_mode_product_id(hid(0x0999, 0xFF00, 2)), 0);

  std::uint16_t vid = 0, pid = 0;
  product_kind kind = 0;
  ASSERT_TRUE(catalog.find_twin(0x2B9A, 0xA101, vid, pid, kind));
  EXPECT_EQ(pid, 0xA111);
  EXPECT_EQ(kind, 4);
  ASSERT_TRUE(catalog.find_twin(0x2B9A, 0xA311, vid, pid, kind));
  EXPECT_EQ(pid, 0xA301);
  EXPECT_EQ(kind, 5);
  EXPECT_FALSE(catalog.find_twin(0x2B9A, 0xA201, vid, pid, kind));  // the Plenko receiver has no bootloader row

  // A bootloader row whose codename has no normal-mode row.
  dongle_nameplate orphan;
  orphan.vendor_id = 0x2B9A;
  orphan.product_id = 0x7001;
  orphan.kind = 6;
  orphan.codename = "Lonely";
  const dongle_catalog own({orphan}, {}, {});
  EXPECT_EQ(own.normal_mode_product_id(hid(0x7001, 0xFF00, 2)), 0);
}

TEST_F(ReceiverCatalog, DualPidSerialNumbers) {
  const dongle_catalog catalog(std::function<std::vector<receiver_device_entry>()>{});
  struct row {
    int pid;
    std::string serial, expected;
  };
  const std::string s28 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ01";
  for (const auto& c : std::vector<row>{{0xA202, s28.substr(0, 12), s28.substr(0, 12)},
                                        {0xA202, s28.substr(0, 16), s28.substr(0, 16)},
                                        {0xA202, s28.substr(0, 20), s28.substr(0, 16)},
                                        {0xA201, s28.substr(0, 24), s28.substr(0, 12)},
                                        {0xA202, s28, s28.substr(0, 16)},
                                        {0xA202, s28.substr(0, 13), s28.substr(0, 13)}}) {
    int pid = c.pid;
    std::string serial = c.serial;
    catalog.normalize_dual_pid(0x2B9A, pid, serial);
    EXPECT_EQ(pid, 0xA201);
    EXPECT_EQ(serial, c.expected) << c.serial.size();
  }
  EXPECT_EQ(count_log("Unexpected serial [ABCDEFGHIJKLM] [13]"), 1);
  // Other receivers keep their ids and serial numbers.
  int pid = 0xA301;
  std::string serial = s28;
  catalog.normalize_dual_pid(0x2B9A, pid, serial);
  EXPECT_EQ(pid, 0xA301);
  EXPECT_EQ(serial, s28);
}

TEST_F(ReceiverCatalog, PairedDeviceEntries) {
  const dongle_catalog catalog({}, {}, {{0x2B9A, 0xB001, 0, 0x4071, "Corvo", "Corvo Mouse", 0},
                                        {0x2B9A, 0xB001, 1, 0x4071, "CorvoL", "Corvo Left", 1},
                                        {0x2B9A, 0x0000, 0, 0x4080, "Nothing", "No product", 0},
                                        {0x2B9A, 0xB002, 0, 0x4080, "Pelk", "Pelk Keyboard", 0}});
  receiver_device_entry entry;
  ASSERT_TRUE(catalog.find_device_entry(0x2B9A, 0xB001, 1, entry));
  EXPECT_EQ(entry.name, "Corvo Left");
  ASSERT_TRUE(catalog.find_device_entry(0x2B9A, 0xB001, 7, entry));
  EXPECT_EQ(entry.name, "Corvo Mouse");
  EXPECT_FALSE(catalog.find_device_entry(0x2B9A, 0xB003, 0, entry));
  EXPECT_EQ(catalog.product_id_for_wireless_id(0x4071), 0xB001);
  EXPECT_EQ(catalog.product_id_for_wireless_id(0x4080), 0xB002);  // the entry without a product id is skipped
  EXPECT_EQ(catalog.product_id_for_wireless_id(0x1234), 0);
}

TEST_F(ReceiverCatalog, FirmwareNamesAndPortfolio) {
  const dongle_catalog catalog(std::function<std::vector<receiver_device_entry>()>{});
  std::set<int> named;
  for (const auto& [ids, name] : catalog.firmware_names()) {
    named.insert(ids.second);
    EXPECT_FALSE(name.empty());
  }
  EXPECT_TRUE(named.count(0xA101));
  EXPECT_TRUE(named.count(0xA201));
  EXPECT_TRUE(named.count(0xA321));
  EXPECT_FALSE(named.count(0xA401));  // a Plexor receiver is not updated
  dongle_nameplate plenko;
  ASSERT_TRUE(catalog.find_nameplate(0x2B9A, 0xA201, plenko));
  EXPECT_TRUE(dongle_nameplate_capabilities(plenko).color_code());
  dongle_nameplate plexor;
  ASSERT_TRUE(catalog.find_nameplate(0x2B9A, 0xA401, plexor));
  EXPECT_FALSE(dongle_nameplate_capabilities(plexor).color_code());
}

}  // namespace
}  // namespace hvx::devices
