// The bridge library's parts without a device: image records, location ids, the log and its
// normal-log file, the scaler's CRC, and the billboard driver service's call format through a
// recording stand-in of the service.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "billboard_driver.h"
#include "bridge_log.h"
#include "bridge_state.h"
#include "common/testing/cadro_root_test.h"
#include "common/util/paths.h"
#include "emulator_process.hpp"
#include "fw_image.h"
#include "iUsbI2cBridge.h"
#include "update_flows.h"

namespace rts::bridge {
namespace {

using bytes = std::vector<std::uint8_t>;

TEST(image_record_test, finds_the_tail_block_its_strings_and_container_id) {
  bytes image(0x1000, 0);
  const std::size_t tail = 0x1000 - 512;  // the last block does not carry a marker
  image[tail + 16] = 0x55;
  image[tail + 17] = 0xAA;
  const std::uint8_t details[] = {5, 3, 'a', 'b', 'c', 4, 3, 'X', 'Y', 0};
  std::copy(std::begin(details), std::end(details), image.begin() + static_cast<long>(tail + 43));
  for (int i = 0; i < 16; ++i) image[tail + 78 + i] = static_cast<std::uint8_t>(0x10 + i);
  FwImageInfo record;
  record.find_tail = true;
  ASSERT_TRUE(FwInitFromBuffer(record, true, image.data(), static_cast<long long>(image.size())));
  ASSERT_TRUE(record.tail);
  EXPECT_EQ(*record.tail, tail);
  EXPECT_EQ(record.detail_strings[0], "abc");
  EXPECT_EQ(record.detail_strings[1], "XY");
  EXPECT_EQ(record.detail_strings[2], "");
  EXPECT_EQ(record.container_id_text, "{10111213-1415-1617-1819-1a1b1c1d1e1f}");

  EXPECT_TRUE(FwSetContainerID(record, "{A0B1C2D3-0000-0000-0000-000000000001}"));
  EXPECT_EQ(record.image[tail + 78], 0xA0);
  EXPECT_EQ(record.image[tail + 93], 0x01);
  EXPECT_TRUE(FwSetDetailStrInfo(record, "one", "two", "three"));
  EXPECT_EQ(record.image[tail + 43], 5);
  EXPECT_EQ(record.image[tail + 44], 3);
  EXPECT_FALSE(FwSetDetailStrInfo(record, std::string(10, 'a'), std::string(10, 'b'), std::string(10, 'c')))
      << "30 characters together are too many";
}

TEST(image_record_test, refuses_empty_and_short_images) {
  struct row {
    long long length;
    bool ok;
    int error;
  };
  bytes image(300, 0x11);
  for (const row& r : {row{0, false, err_image_empty}, row{-1, false, err_image_empty}, row{255, false, err_image_short},
                       row{256, true, 0}}) {
    state().g_ErrCode = 0;
    FwImageInfo record;
    record.find_tail = true;
    EXPECT_EQ(FwInitFromBuffer(record, false, image.data(), r.length), r.ok) << r.length;
    EXPECT_EQ(state().g_ErrCode, r.error) << r.length;
  }
  FwImageInfo required;
  required.find_tail = true;
  EXPECT_FALSE(FwInitFromBuffer(required, true, image.data(), 300)) << "no tail block where one is required";
}

TEST(image_record_test, a_pd_images_vendor_tag_counts_only_when_it_reads_55_aa) {
  bytes image(0x8000, 0);
  image[0x8000 - 512] = 0x3C;
  image[0x8000 - 511] = 0xC3;
  EXPECT_FALSE(Flash_GetVendorConfigAddr(image.data(), image.size()));
  image[0x8000 - 528] = 0x55;
  image[0x8000 - 527] = 0xAA;
  auto tag = Flash_GetVendorConfigAddr(image.data(), image.size());
  ASSERT_TRUE(tag);
  EXPECT_EQ(*tag, 0x8000u - 528);
}

TEST(location_test, level_and_port_from_the_port_nibbles) {
  struct row {
    std::uint32_t location;
    int level, port;
  };
  for (const row& r : {row{0x01200000, 1, 2}, row{0x01213000, 3, 3}, row{0x02123456, 6, 6}, row{0x01400000, 1, 4}}) {
    const auto lp = level_and_port(r.location);
    EXPECT_EQ(lp.level, r.level) << std::hex << r.location;
    EXPECT_EQ(lp.port, r.port) << std::hex << r.location;
  }
}

TEST(scalar_crc_test, is_crc8_smbus) {
  const std::string check = "123456789";
  EXPECT_EQ(crc8_smbus(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0xF4);
  const bytes blank(0x10000, 0xFF);
  EXPECT_EQ(crc8_smbus(blank.data(), blank.size()), 0xDE);
}

class log_test : public hvx::testing::cadro_root_test {};

TEST_F(log_test, a_folder_path_leads_to_the_file_in_it_and_level_filters) {
  set_log_target(root().c_str(), 1);
  Logger(1, "first %d\n", 1);
  Logger(2, "detail\n");
  Logger(1, "no line feed");
  Logger(1, "hub %s\n", "a\nforged\tline");  // what a message carries stays on its line
  EXPECT_EQ(hvx::testing::read_file(root() / "iUsbI2cBridgelog.txt"),
            "first 1\nno line feed\nhub a\\nforged\\tline\n");
  EXPECT_EQ(log_path(), (root() / "iUsbI2cBridgelog.txt").string());
  set_log_target("", 0);
}

TEST_F(log_test, the_normal_log_never_follows_a_link) {
  const auto target = root() / "victim";
  hvx::testing::write_file(target, "kept\n");
  const auto link = root() / "iUsbI2cBridge.log";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_FALSE(append_normal_log(link.c_str(), "planted"));
  EXPECT_EQ(hvx::testing::read_file(target), "kept\n");
  const auto fifo = root() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(append_normal_log(fifo.c_str(), "not a file"));
  const auto plain = root() / "plain.log";
  EXPECT_TRUE(append_normal_log(plain.c_str(), "one"));
  EXPECT_TRUE(append_normal_log(plain.c_str(), "two"));
  EXPECT_TRUE(append_normal_log(plain.c_str(), "three\nfour"));
  EXPECT_EQ(hvx::testing::read_file(plain), "one\ntwo\nthree\\nfour\n");
}

TEST(system_version_test, reads_the_product_version) {
  EXPECT_EQ(product_version_of("<dict><key>ProductName</key><string>macOS</string>"
                               "<key>ProductVersion</key>\n\t<string>13.4.1</string></dict>"),
            "13.4.1");
  EXPECT_EQ(product_version_of("<dict></dict>"), "");
}

// The billboard driver service, recording each call: a billboard of Realtek's vendor id at one
// location with a flash of its own.
class recording_driver final : public billboard_driver {
 public:
  struct call_record {
    std::uint8_t type, request;
    std::uint16_t value, index, length;
    std::uint32_t timeout;
    bytes data;
  };
  std::uint8_t flags = 0x08;
  std::vector<call_record> calls;
  std::map<std::uint32_t, std::uint8_t> flash;
  std::mutex mutex;

  std::vector<billboard_service> services() override { return {{7, 0x01700000}, {8, 0x01800000}}; }

  std::unique_ptr<billboard_connection> open(const billboard_service& service, std::uint32_t&) override {
    return std::make_unique<connection>(*this, service.parent_location);
  }

 private:
  struct connection final : billboard_connection {
    connection(recording_driver& d, std::uint32_t location) : driver(d), location(location) {}
    std::uint32_t call(const driver_input& in, driver_output& out) override {
      std::lock_guard lock(driver.mutex);
      call_record c{in[0], in[1], static_cast<std::uint16_t>(in[2] | in[3] << 8),
                    static_cast<std::uint16_t>(in[4] | in[5] << 8), static_cast<std::uint16_t>(in[6] | in[7] << 8),
                    static_cast<std::uint32_t>(in[8] | in[9] << 8 | in[10] << 16 | in[11] << 24), {}};
      c.data.assign(in.begin() + 12, in.begin() + 12 + c.length);
      driver.calls.push_back(c);
      const std::uint32_t address = c.value | static_cast<std::uint32_t>(c.index) << 16;
      std::uint8_t* answer = out.data() + 2;
      if (c.type == 0x80 && c.request == 0x06) {
        answer[8] = 0xDA;
        answer[9] = 0x0B;
        answer[10] = location == 0x01700000 ? 0x50 : 0x51;
        answer[11] = 0x54;
      } else if (c.type == 0xC0 && (c.request == 0x0C || c.request == 0x09)) {
        answer[3] = 4;
        answer[4] = 1;
        answer[13] = driver.flags;
      } else if (c.type == 0x40 && c.request == 0xC8) {
        for (std::size_t i = 0; i < c.length; ++i) driver.flash[address + static_cast<std::uint32_t>(i)] = c.data[i];
      } else if (c.type == 0xC0 && c.request == 0xD8) {
        for (std::size_t i = 0; i < c.length; ++i) {
          auto it = driver.flash.find(address + static_cast<std::uint32_t>(i));
          answer[i] = it == driver.flash.end() ? 0xFF : it->second;
        }
      }
      return 0;
    }
    recording_driver& driver;
    std::uint32_t location;
  };
};

class billboard_driver_test : public hvx::testing::cadro_root_test {
 protected:
  void SetUp() override {
    cadro_root_test::SetUp();
    hvx::testing::write_file(hvx::util::paths::features_file(), "fwu_time_percent = 5\n");
    // A bus without devices, so that nothing of the machine is listed beside the service's.
    emulator = std::make_unique<hvx::testing::emulator_process>(nlohmann::json{{"devices", nlohmann::json::array()}});
    ASSERT_TRUE(emulator->ready());
    ::setenv("CADRO_DEVICE_BUS", emulator->bus_path().c_str(), 1);
    hvx::testing::write_file(root() / "SystemVersion.plist",
                             "<plist><dict><key>ProductVersion</key><string>13.6</string></dict></plist>");
    set_system_version_file((root() / "SystemVersion.plist").string());
    driver = std::make_shared<recording_driver>();
    set_billboard_driver(driver);
    ASSERT_EQ(Init(), 1);
    ASSERT_TRUE(state().bbdriver) << "the system version begins with 13";
  }
  void TearDown() override {
    Deinit();
    set_billboard_driver(nullptr);
    set_system_version_file(system_version_file);
    emulator.reset();
    ::unsetenv("CADRO_DEVICE_BUS");
    cadro_root_test::TearDown();
  }
  std::unique_ptr<hvx::testing::emulator_process> emulator;
  std::shared_ptr<recording_driver> driver;
};

TEST_F(billboard_driver_test, lists_opens_and_updates_a_billboard_through_the_service) {
  int types[48] = {}, locations[48] = {}, pids[48] = {}, vids[48] = {};
  ASSERT_EQ(ListAvailableDevices(types, locations, pids, vids), 2);
  EXPECT_EQ(types[0], 4);
  EXPECT_EQ(locations[1], 0x01800000);
  EXPECT_EQ(pids[0], 0x5450);
  EXPECT_EQ(vids[0], 0x0BDA);
  ASSERT_EQ(OpenDevice(4, 0x01700000), 1);
  EXPECT_EQ(GetBBPDfwVersion(), 0x0401);
  std::uint32_t location = 0;
  EXPECT_EQ(GetLocationID(&location), 0) << "no location of a billboard opened through the service";

  bytes image(0x2000);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13);
  std::vector<int> progress;
  auto record = [](void* context, std::uint8_t p) { static_cast<std::vector<int>*>(context)->push_back(p); };
  driver->calls.clear();
  EXPECT_EQ(UpdateBBPDFw(image.data(), image.size(), record, &progress), 0u);
  EXPECT_EQ(progress.back(), 100);
  for (std::uint32_t i = 0; i < image.size(); ++i) ASSERT_EQ(driver->flash[i], image[i]) << i;

  bool validated = false;
  for (const auto& c : driver->calls) {
    if (c.type == 0x40 && c.request == 0xD9) {
      validated = true;
      EXPECT_EQ(c.timeout, 50000u);
    } else {
      EXPECT_EQ(c.timeout, 10000u);
    }
    if (c.type == 0x40 && c.request == 0xC8) {
      EXPECT_EQ(c.length, 4096);
    }
  }
  EXPECT_TRUE(validated) << "byte 13 bit 3: the controller validates";
  EXPECT_TRUE(std::none_of(driver->calls.begin(), driver->calls.end(),
                           [](const auto& c) { return c.type == 0xC0 && c.request == 0xD8; }))
      << "no read-back after a validation";
}

TEST_F(billboard_driver_test, a_refused_validation_fails_the_update) {
  ASSERT_EQ(OpenDevice(4, 0x01700000), 1);
  struct refusing final : billboard_driver {
    std::shared_ptr<recording_driver> inner;
    std::vector<billboard_service> services() override { return inner->services(); }
    std::unique_ptr<billboard_connection> open(const billboard_service& s, std::uint32_t& status) override {
      struct c final : billboard_connection {
        std::unique_ptr<billboard_connection> inner;
        std::uint32_t call(const driver_input& in, driver_output& out) override {
          if (in[0] == 0x40 && in[1] == 0xD9) return 0xE00002BC;
          return inner->call(in, out);
        }
      };
      auto connection = std::make_unique<c>();
      connection->inner = inner->open(s, status);
      return connection;
    }
  };
  auto wrapper = std::make_shared<refusing>();
  wrapper->inner = driver;
  set_billboard_driver(wrapper);
  ASSERT_EQ(OpenDevice(4, 0x01700000), 1);
  bytes image(0x1000, 0x42);
  EXPECT_EQ(UpdateBBPDFw(image.data(), image.size(), [](void*, std::uint8_t) {}, nullptr), 0xA22Cu);
}

}  // namespace
}  // namespace rts::bridge
