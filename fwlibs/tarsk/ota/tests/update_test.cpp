// Updates and version reads through libtarsk.so's exported functions, in the test's own
// process (so that they also run under the thread sanitizer), against the emulated headset
// behind a class A dongle and over Bluetooth.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "common/testing/cadro_root_test.h"
#include "emulator_process.hpp"
#include "tarsk/libtarsk.h"

namespace {

std::mutex events_mutex;
std::vector<std::pair<int, int>> events;

void on_event(int event, void* data) {
  std::lock_guard lock(events_mutex);
  events.emplace_back(event, data ? *static_cast<int*>(data) : -1);
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct TarskUpdate : hvx::testing::cadro_root_test {
  void SetUp() override {
    cadro_root_test::SetUp();
    hvx::testing::write_file(local() / "cadro-features.cfg", "fwu_time_percent = 2\n");
    std::filesystem::current_path(root());
    std::lock_guard lock(events_mutex);
    events.clear();
    aw_set_event_callback_via_dongle(on_event);
  }
  void TearDown() override {
    ::unsetenv("CADRO_DEVICE_BUS");
    emulator.reset();
    std::filesystem::current_path("/");
    cadro_root_test::TearDown();
  }
  void serve(nlohmann::json device) {
    emulator = std::make_unique<hvx::testing::emulator_process>(nlohmann::json{{"devices", {device}}});
    ASSERT_TRUE(emulator->ready());
    ::setenv("CADRO_DEVICE_BUS", emulator->bus_path().c_str(), 1);
  }
  std::string image() { return read_all(std::string(TARSK_FIXTURE_DIR) + "/full_update.bin"); }
  std::vector<std::pair<int, int>> seen() {
    std::lock_guard lock(events_mutex);
    return events;
  }
  std::unique_ptr<hvx::testing::emulator_process> emulator;
};

TEST_F(TarskUpdate, DongleUpdateReportsRisingProgressAndOneSuccess) {
  serve({{"id", "dongle"}, {"kind", "hid"}, {"vendor_id", 0x1A7C}, {"product_id", 0xA101}, {"serial", "SN1"}, {"ports", {1}},
         {"report_descriptor", "0600ff0901a1018508150026ff007508963f0009018102967e0009019102c0"}, {"personality", "tarsk_headset"},
         {"reboot_ms", 200}, {"tarsk_headset", {{"front", "a"}, {"versions", {{"MC", 0x01020304}}}}}});
  std::string bytes = image();
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(aw_start_fwu_via_dongle("1A7C_A101_SN1", bytes.data(), bytes.size()), 0);
  auto got = seen();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), std::make_pair(2, -1));
  int last = -1;
  for (std::size_t i = 0; i + 1 < got.size(); ++i) {
    EXPECT_EQ(got[i].first, 1);
    EXPECT_GT(got[i].second, last);
    last = got[i].second;
  }
  unsigned char major = 7, minor = 7;
  unsigned short build = 7;
  EXPECT_EQ(aw_get_firmware_version_via_dongle("1A7C_A101_SN1", &major, &minor, &build), 0);
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 2);
  EXPECT_EQ(build, 0x0304);
}

TEST_F(TarskUpdate, BluetoothUpdateAndVersion) {
  serve({{"id", "headset"}, {"kind", "bluetooth"}, {"address", "00-11-22-33-44-55"}, {"name", "Tarsk Buds"},
         {"serial_port", {{"channel", 4}}}, {"personality", "tarsk_headset"}, {"reboot_ms", 200},
         {"tarsk_headset", {{"versions", {{"MC", 0x01020304}, {"D2", 0x01010000}}}}}});
  aw_set_event_callback_via_bt(on_event);
  std::string bytes = image();
  EXPECT_EQ(aw_start_fwu_via_bt("00:11:22:33:44:55", bytes.data(), bytes.size()), 0);
  auto got = seen();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), std::make_pair(2, -1));
  unsigned char major = 7, minor = 7;
  unsigned short build = 7;
  EXPECT_EQ(aw_get_firmware_version_via_bt("00:11:22:33:44:55", &major, &minor, &build), 0);
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 1);
  EXPECT_EQ(build, 0);
}

// The headset drops its Bluetooth link as soon as it takes the power-off; update after update,
// that is never reported as a lost link.
TEST_F(TarskUpdate, ThePowerOffIsNeverTakenForALostLink) {
  serve({{"id", "headset"}, {"kind", "bluetooth"}, {"address", "00-11-22-33-44-55"}, {"name", "Tarsk Buds"},
         {"serial_port", {{"channel", 4}}}, {"personality", "tarsk_headset"}, {"reboot_ms", 50},
         {"tarsk_headset", {{"versions", {{"MC", 0x01020304}}}}}});
  aw_set_event_callback_via_bt(on_event);
  std::string bytes = image();
  constexpr int runs = 16;
  for (int run = 0; run < runs; ++run) ASSERT_EQ(aw_start_fwu_via_bt("00:11:22:33:44:55", bytes.data(), bytes.size()), 0) << run;
  std::string log;
  for (const auto& f : std::filesystem::directory_iterator(root()))
    if (f.path().filename().string().rfind("zv_", 0) == 0) log += read_all(f.path());
  std::size_t completed = 0;
  for (std::size_t at = 0; (at = log.find("]   Headset update completed\n", at)) != std::string::npos; ++at) ++completed;
  EXPECT_EQ(completed, static_cast<std::size_t>(runs));
  EXPECT_EQ(log.find("]   BT Disconnected\n"), std::string::npos);
  EXPECT_EQ(log.find("BT disconnected."), std::string::npos) << "the link stopped watching before the power-off";
  EXPECT_EQ(log.find("fwu_retcode: -3"), std::string::npos);
}

// A sparse file of 256 MiB mapped without access: any read or copy of its bytes would end the
// test with a fault. Through both ways, the library refuses it by its length alone.
TEST_F(TarskUpdate, AFileLargerThanAnyFlashIsRefusedUnread) {
  const auto path = root() / "huge.bin";
  constexpr std::size_t size = std::size_t{256} << 20;
  {
    std::ofstream(path, std::ios::binary).close();
    std::filesystem::resize_file(path, size);
  }
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  void* unreadable = ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE, fd, 0);
  ::close(fd);
  ASSERT_NE(unreadable, MAP_FAILED);
  EXPECT_EQ(aw_start_fwu_via_dongle("1A7C_A101_SN1", unreadable, size), -1);
  aw_set_event_callback_via_bt(on_event);
  EXPECT_EQ(aw_start_fwu_via_bt("00:11:22:33:44:55", unreadable, size), -1);
  // One byte more than the largest flash is enough.
  EXPECT_EQ(aw_start_fwu_via_dongle("1A7C_A101_SN1", unreadable, aw_largest_image_file + 1), -1);
  ::munmap(unreadable, size);
  std::string log;
  for (const auto& f : std::filesystem::directory_iterator(root()))
    if (f.path().filename().string().rfind("zv_", 0) == 0) log += read_all(f.path());
  EXPECT_NE(log.find("error: image_error image file of 268435456 bytes is larger than a flash of 8388608 bytes"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("error: image_error image file of 8388609 bytes is larger than a flash of 8388608 bytes"),
            std::string::npos);
  EXPECT_NE(log.find("-headset_file:no file"), std::string::npos);
  for (const auto& [event, value] : seen()) EXPECT_NE(event, 2);
}

}  // namespace
