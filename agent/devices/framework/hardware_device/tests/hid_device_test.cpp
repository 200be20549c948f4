// The HID transport against an emulated HID device in the emulator process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

#include "detection/native_id.hpp"
#include "emulator_process.hpp"
#include "hardware_device/hid_device.hpp"
#include "log_watch.hpp"
#include "platform/bus/client.hpp"

namespace hardware_device {
namespace {

using hvx::testing::emulator_process;
using hvx::testing::eventually;

nlohmann::json scenario() {
  return {{"devices",
           {{{"id", "m"}, {"kind", "hid"}, {"vendor_id", 0x46d}, {"product_id", 0xc52b}, {"ports", {2}},
             {"usages", {{0xff00, 1}}}, {"serial", "S1"}},
            // A vendor collection without any input report.
            {{"id", "mute"}, {"kind", "hid"}, {"vendor_id", 0x46d}, {"product_id", 0xc52c}, {"ports", {3}},
             {"report_descriptor", "0600ff 0901 a101 7508 9504 0901 9102 c0"}}}}};
}

struct HidTransport : ::testing::Test {
  emulator_process emulator{scenario()};
  std::shared_ptr<hvx::platform::hid::hid_service> hid =
      hvx::platform::hid::make_bus_hid_service(hvx::platform::bus::client::connect(emulator.bus_path()));

  device_detection::hid_info info(const std::string& id) {
    for (const auto& node : hid->devices()) {
      if (node.path != "bus:hid/" + id) continue;
      std::vector<device_detection::hid_info> infos;
      device_detection::make_hid_infos(node, infos);
      return infos.at(0);
    }
    throw std::runtime_error("no device " + id);
  }
  std::vector<nlohmann::json> outputs() { return emulator.requests("hid_output"); }
};

TEST_F(HidTransport, ReportIdZeroIsNotSentAnyOtherIdIs) {
  auto device = std::make_shared<HIDDevice>(info("m"), 62, hid);
  ASSERT_TRUE(device->init());
  device->start_reading([](const std::vector<std::uint8_t>&) { return true; }, [] {});
  EXPECT_TRUE(device->write({0x00, 0x11, 0x22}));
  EXPECT_TRUE(device->write({0x05, 0x11}));
  auto sent = emulator.wait_requests("hid_output", 2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["report_id"], 0);
  EXPECT_EQ(sent[0]["data"], "1122");
  EXPECT_EQ(sent[1]["report_id"], 5);
  EXPECT_EQ(sent[1]["data"], "0511");
  device->deinit();
}

TEST_F(HidTransport, WritesUpToTheMaximumLengthOnly) {
  hvx::testing::log_watch log;
  auto device = std::make_shared<HIDDevice>(info("m"), 4, hid);
  ASSERT_TRUE(device->init());
  EXPECT_FALSE(device->write({1, 2}));  // not reading yet
  EXPECT_EQ(log.count("[HardwareDevice] Device is not ready for read and write"), 1u);
  device->start_reading([](const std::vector<std::uint8_t>&) { return true; }, [] {});
  EXPECT_TRUE(device->write({1, 2, 3, 4}));
  EXPECT_FALSE(device->write({1, 2, 3, 4, 5}));
  EXPECT_EQ(log.count("[HIDDevice] Request size exceeds the max value!"), 1u);
  EXPECT_FALSE(device->write({}));
  EXPECT_EQ(log.count("The write buffer is empty"), 1u);
  // The line carries the backend's own result: here the code the device bus answered with.
  emulator.command({{"cmd", "fault"}, {"device", "m"}, {"fault", "fail_next_write"}, {"code", -536870185}});
  EXPECT_FALSE(device->write({1, 2}));
  EXPECT_EQ(log.count("IOHIDDeviceSetReport failed [0xe00002d7]"), 1u);
  emulator.command({{"cmd", "fault"}, {"device", "m"}, {"fault", "fail_next_write"}});
  EXPECT_FALSE(device->write({1, 2}));
  EXPECT_EQ(log.count("IOHIDDeviceSetReport failed [0xe00002bc]"), 1u);
  EXPECT_EQ(outputs().size(), 3u);
}

TEST_F(HidTransport, InputReportsArriveInOrderOnTheReaderThreadIncludingEarlyOnes) {
  auto device = std::make_shared<HIDDevice>(info("m"), 62, hid);
  ASSERT_TRUE(device->init());
  // Sent after init, before reading starts: they wait in the queue.
  for (const char* data : {"0101", "0102"}) emulator.command({{"cmd", "input_report"}, {"device", "m"}, {"data", data}});
  std::mutex mutex;
  std::vector<std::vector<std::uint8_t>> got;
  std::thread::id reader;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  device->start_reading([&](const std::vector<std::uint8_t>& r) {
    std::lock_guard l(mutex);
    got.push_back(r);
    reader = std::this_thread::get_id();
    return false;  // the result is not used: reading goes on
  }, [] {});
  for (const char* data : {"0103", "0104"}) emulator.command({{"cmd", "input_report"}, {"device", "m"}, {"data", data}});
  ASSERT_TRUE(eventually([&] { std::lock_guard l(mutex); return got.size() == 4; }));
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(got[i], (std::vector<std::uint8_t>{1, static_cast<std::uint8_t>(i + 1)}));
  EXPECT_NE(reader, std::this_thread::get_id());
  device->deinit();
}

std::ptrdiff_t process_threads() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator());
}

// A device that sends nothing holds no reader thread; each report after a quiet time starts one
// again, and every report still arrives once, in order, off the caller's thread, however the
// reports fall around the reader's end.
TEST_F(HidTransport, TheReaderRunsOnlyWhileReportsCome) {
  hvx::testing::log_watch log;
  set_hid_reader_quiet_time(std::chrono::milliseconds(2));
  auto device = std::make_shared<HIDDevice>(info("m"), 62, hid);
  ASSERT_TRUE(device->init());
  const auto before = process_threads();
  std::mutex mutex;
  std::vector<std::uint8_t> got;
  std::set<pid_t> readers;  // kernel thread ids, which are not reused as soon as pthread ids
  int stops = 0;
  device->start_reading([&](const std::vector<std::uint8_t>& r) {
    std::lock_guard l(mutex);
    got.push_back(r.at(1));
    readers.insert(::gettid());
    return true;
  }, [&] { ++stops; });
  ASSERT_TRUE(eventually([&] { return process_threads() == before; }));
  constexpr int count = 200;
  for (int i = 0; i < count; ++i) {
    emulator.command({{"cmd", "input_report"}, {"device", "m"}, {"data", i % 2 ? "0100" : "0101"}});
    if (i % 50 == 49) {  // now and then the reader surely ends between two reports
      ASSERT_TRUE(eventually([&] { std::lock_guard l(mutex); return got.size() == static_cast<std::size_t>(i + 1); }));
      ASSERT_TRUE(eventually([&] { return process_threads() == before; }));
    }
  }
  ASSERT_TRUE(eventually([&] { std::lock_guard l(mutex); return got.size() == count; }));
  for (int i = 0; i < count; ++i) ASSERT_EQ(got[i], i % 2 ? 0 : 1) << i;
  EXPECT_GE(readers.size(), 4u);
  EXPECT_EQ(readers.count(::gettid()), 0u);
  ASSERT_TRUE(eventually([&] { return process_threads() == before; }));
  device->deinit();
  EXPECT_EQ(stops, 0);
  EXPECT_EQ(log.count("[HardwareDevice] Exiting thread"), 1u);
  EXPECT_EQ(log.count("Error while read"), 0u);
  EXPECT_EQ(device->state(), HardwareDevice::Closed);
  set_hid_reader_quiet_time(std::chrono::seconds(1));
}

TEST_F(HidTransport, DeinitWakesTheBlockedReadQuietly) {
  hvx::testing::log_watch log;
  auto device = std::make_shared<HIDDevice>(info("m"), 62, hid);
  ASSERT_TRUE(device->init());
  int stops = 0;
  device->start_reading([](const std::vector<std::uint8_t>&) { return true; }, [&] { ++stops; });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the reader is now waiting for a report
  device->deinit();
  EXPECT_EQ(stops, 0);
  EXPECT_EQ(log.count("[HardwareDevice] Exiting thread"), 1u);
  EXPECT_EQ(log.count("Error while read"), 0u);
  EXPECT_EQ(device->state(), HardwareDevice::Closed);
  EXPECT_EQ(emulator.wait_requests("hid_close", 1).size(), 1u);
  // A closed transport opens anew from the same record.
  EXPECT_TRUE(device->init());
  EXPECT_EQ(emulator.requests("hid_open").size(), 2u);
}

TEST_F(HidTransport, LifecycleRefusalsAndSecondInit) {
  hvx::testing::log_watch log;
  auto device = std::make_shared<HIDDevice>(info("m"), 62, hid);
  device->start_reading([](const std::vector<std::uint8_t>&) { return true; }, [] {});
  EXPECT_EQ(log.count("[HardwareDevice] Connection not established!"), 1u);
  EXPECT_FALSE(device->write({1}));
  ASSERT_TRUE(device->init());
  ASSERT_TRUE(device->init());
  EXPECT_EQ(emulator.requests("hid_open").size(), 1u);
  device->start_reading([](const std::vector<std::uint8_t>&) { return true; }, [] {});
  device->start_reading([](const std::vector<std::uint8_t>&) { return true; }, [] {});  // refused while reading
  EXPECT_EQ(log.count("[HardwareDevice] Connection not established!"), 2u);
  device->deinit();
  // Deinit of a transport that never read: nothing to join, state closed.
  auto idle = std::make_shared<HIDDevice>(info("m"), 62, hid);
  ASSERT_TRUE(idle->init());
  idle->deinit();
  EXPECT_EQ(idle->state(), HardwareDevice::Closed);
}

TEST_F(HidTransport, DeviceWithoutInputReportsDoesNotStayOpen) {
  hvx::testing::log_watch log;
  auto device = std::make_shared<HIDDevice>(info("mute"), 62, hid);
  EXPECT_FALSE(device->init());
  EXPECT_EQ(log.count("Failed to get kIOHIDMaxInputReportSizeKey"), 1u);
  EXPECT_EQ(emulator.wait_requests("hid_close", 1).size(), 1u);
  emulator.command({{"cmd", "fault"}, {"device", "m"}, {"fault", "fail_next_open"}, {"code", -536870203}});
  auto refused = std::make_shared<HIDDevice>(info("m"), 62, hid);
  EXPECT_FALSE(refused->init());
  EXPECT_EQ(log.count("IOHIDDeviceOpen failed [-536870203]"), 1u);
}

TEST_F(HidTransport, IdentityComesFromTheRecord) {
  auto record = info("m");
  HIDDevice device(record, 62, hid);
  EXPECT_EQ(device.vid(), 0x46d);
  EXPECT_EQ(device.usage_page(), 0xff00);
  EXPECT_EQ(device.serial_number(), "S1");
  EXPECT_EQ(device.native_id(), record.native_id);
  EXPECT_EQ(device.bus(), DeviceBus::USB);
  EXPECT_EQ(device.max_write_len(), 62);
}

}  // namespace
}  // namespace hardware_device
