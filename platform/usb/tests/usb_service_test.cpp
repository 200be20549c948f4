// Both USB backends through the one interface.
#include <gtest/gtest.h>

#include <malloc.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "common/testing/cadro_root_test.h"
#include "common/testing/thread_gate/thread_gate.h"
#include "common/util/async_job.h"
#include "emulator_process.hpp"
#include "log_watch.hpp"
#include "platform/bus/client.hpp"
#include "platform/usb/usb_service.hpp"

namespace hvx::platform::usb {
namespace {

using hvx::testing::emulator_process;
using hvx::testing::eventually;

nlohmann::json scenario() {
  return {{"devices",
           {{{"id", "hub"}, {"kind", "usb"}, {"vendor_id", 0x2109}, {"product_id", 0x2817}, {"ports", {3}},
             {"bcd_device", 0x0110}, {"interfaces", {{{"class", 9}}}}},
            {{"id", "cam"}, {"kind", "usb"}, {"vendor_id", 0x46d}, {"product_id", 0x85e}, {"ports", {3, 2}},
             {"serial", "0x00ab12"}, {"product", "Cam"}, {"speed", 2},
             {"interfaces", {{{"class", 14}, {"subclass", 1}}, {{"class", 14}, {"subclass", 2}}}},
             {"control_responses",
              {{{"request_type", 0xa1}, {"request", 0x81}, {"value", 0x0200}, {"data", "2a00"}},
               {{"request_type", 0x21}, {"request", 0x01}, {"value", 0x0200}},
               {{"request_type", 0xa1}, {"request", 0x86}, {"stall", true}}}}},
            {{"id", "liar"}, {"kind", "usb"}, {"vendor_id", 1}, {"product_id", 1}, {"ports", {4}},
             {"configuration_descriptor", "09024000010100801e"}}}}};
}

struct UsbBus : ::testing::Test {
  emulator_process emulator{scenario()};
  std::shared_ptr<usb_service> service = make_bus_usb_service(bus::client::connect(emulator.bus_path()));
  usb_device device(const std::string& id) {
    for (auto& d : service->devices())
      if (d.node.path == "bus:usb/" + id) return d;
    throw std::runtime_error("no " + id);
  }
};

TEST_F(UsbBus, DevicesCarryTopologyAndInterfaces) {
  auto cam = device("cam");
  EXPECT_EQ(cam.node.properties["locationID"], 0x01320000);
  ASSERT_EQ(cam.node.ancestors.size(), 1u);
  EXPECT_EQ(cam.node.ancestors[0]["locationID"], 0x01300000);
  ASSERT_EQ(cam.interfaces.size(), 2u);
  EXPECT_EQ(cam.interfaces[0].properties["bInterfaceClass"], 14);
  EXPECT_EQ(cam.interfaces[0].properties["locationID"], 0x01320000);
  EXPECT_EQ(cam.interfaces[0].owner_path, cam.node.path);
  EXPECT_EQ(cam.speed, usb_speed::high);
}

TEST_F(UsbBus, LyingConfigurationIsSkippedWithALogLine) {
  hvx::testing::log_watch log;
  auto liar = device("liar");
  EXPECT_TRUE(liar.interfaces.empty());
  EXPECT_EQ(log.count("[USB] configuration descriptor of [bus:usb/liar] skipped: configuration claims 64 bytes, 9 given"), 1u);
}

TEST_F(UsbBus, ControlTransfersGiveDataStallOrError) {
  auto cam = device("cam");
  std::string error;
  auto handle = service->open(cam.interfaces[0], error);
  ASSERT_TRUE(handle) << error;
  std::vector<std::uint8_t> buffer(64, 0);
  // Standard descriptor request answered from the scenario entry.
  auto r = handle->control_transfer({0x80, 6, 0x0100, 0, 18}, buffer);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.length, 18u);
  EXPECT_EQ(buffer[8] | buffer[9] << 8, 0x46d);
  // Class request from the table, GET_CUR of 2 bytes.
  r = handle->control_transfer({0xa1, 0x81, 0x0200, 0x0100, 2}, buffer);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.length, 2u);
  EXPECT_EQ(buffer[0], 0x2a);
  std::vector<std::uint8_t> out{0x10, 0x00};
  EXPECT_TRUE(handle->control_transfer({0x21, 0x01, 0x0200, 0x0100, 2}, out).ok());
  EXPECT_EQ(handle->control_transfer({0xa1, 0x86, 0x0200, 0x0100, 1}, buffer).status, transfer_status::stall);
  EXPECT_EQ(handle->control_transfer({0xa1, 0x99, 0, 0, 1}, buffer).status, transfer_status::stall);  // unknown
  emulator.command({{"cmd", "fault"}, {"device", "cam"}, {"fault", "error_next_control"}});
  EXPECT_EQ(handle->control_transfer({0xa1, 0x81, 0x0200, 0x0100, 2}, buffer).status, transfer_status::error);
  auto sets = emulator.requests("usb_control");
  ASSERT_GE(sets.size(), 3u);
  EXPECT_EQ(sets[2]["data"], "1000");
  EXPECT_EQ(sets[2]["index"], 0x0100);
}

TEST_F(UsbBus, BulkOutComesBackOnBulkIn) {
  std::string error;
  auto handle = service->open(device("cam").node, error);
  ASSERT_TRUE(handle);
  std::vector<std::uint8_t> out{1, 2, 3, 4, 5};
  EXPECT_TRUE(handle->bulk_transfer(0x02, out).ok());
  std::vector<std::uint8_t> in(3);
  auto r = handle->bulk_transfer(0x82, in);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(in, (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_F(UsbBus, HotPlugKeepsTheArrivalRecordForRemoval) {
  std::mutex mutex;
  std::vector<std::uint64_t> arrived, removed;
  auto watch = service->watch([&](const usb_device& d) { std::lock_guard l(mutex); arrived.push_back(d.interfaces.at(0).id); },
                              [&](const usb_device& d) { std::lock_guard l(mutex); removed.push_back(d.interfaces.at(0).id); });
  emulator.command({{"cmd", "unplug"}, {"device", "cam"}});
  emulator.command({{"cmd", "plug"}, {"device", "cam"}});
  emulator.command({{"cmd", "unplug"}, {"device", "cam"}});
  ASSERT_TRUE(eventually([&] { std::lock_guard l(mutex); return arrived.size() == 1 && removed.size() == 2; }));
  EXPECT_EQ(removed[1], arrived[0]);
}

// A service that only lists, as a library that opens a device by listing does, sees each return
// of a device as a device of its own (new node ids); what it kept of the ones that left must go
// with them, or a device that came and went a few times a second grew the process without end.
TEST_F(UsbBus, AServiceWithoutAWatchKeepsNothingOfTheDevicesThatLeft) {
  auto cam_node = [&]() -> std::uint64_t {
    for (auto& d : service->devices())
      if (d.node.path == "bus:usb/cam") return d.interfaces.at(0).id;
    return 0;
  };
  auto come_back = [&](std::uint64_t& node) {
    const std::uint64_t before = node;
    if (emulator.command({{"cmd", "unplug"}, {"device", "cam"}}).value("ok", false) != true) return false;
    if (emulator.command({{"cmd", "plug"}, {"device", "cam"}}).value("ok", false) != true) return false;
    return eventually([&] { return (node = cam_node()) != 0 && node != before; });
  };
  std::uint64_t node = cam_node();
  ASSERT_NE(node, 0u);
  EXPECT_EQ(cam_node(), node) << "the same device object while it stays";
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(come_back(node));
  const std::size_t in_use = mallinfo2().uordblks;
  constexpr int kReturns = 300;
  for (int i = 0; i < kReturns; ++i) ASSERT_TRUE(come_back(node)) << "return " << i;
  const auto grown = static_cast<long long>(mallinfo2().uordblks) - static_cast<long long>(in_use);
  // Each return kept some 6 kB before (the device, its descriptors and interface nodes).
  EXPECT_LT(grown, 128 * 1024) << kReturns << " returns left " << grown << " bytes in use";
}

// Whether sysfs lists a USB device other than a root hub ("usbN") or an interface ("1-2:1.0").
bool sysfs_has_usb_devices() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/bus/usb/devices", ec)) {
    std::string name = entry.path().filename();
    if (name.rfind("usb", 0) != 0 && name.find(':') == std::string::npos) return true;
  }
  return false;
}

TEST(UsbNative, EnumerationWithoutDevicesIsEmptyAndQuiet) {
  hvx::testing::log_watch log;
  auto service = make_native_usb_service();
  auto devices = service->devices();
  auto watch = service->watch([](const usb_device&) {}, [](const usb_device&) {});
  EXPECT_TRUE(watch);
  // No USB in sysfs, or none libusb can reach (a container without usbfs).
  if (!sysfs_has_usb_devices() || log.count("libusb unavailable") > 0) {
    EXPECT_TRUE(devices.empty()) << devices.size() << " devices, the first at " << devices.front().node.path;
    EXPECT_EQ(log.error_lines(), std::vector<std::string>{});
  }
  for (const auto& d : devices) {
    EXPECT_TRUE(d.node.properties.contains("locationID"));
    EXPECT_FALSE(d.node.path.empty());
  }
  std::string error;
  device_node missing;
  missing.path = "/sys/bus/usb/devices/99-9";
  EXPECT_FALSE(service->open(missing, error));
  EXPECT_FALSE(error.empty());
}

// How many threads of this process carry the name.
int threads_named(const std::string& name) {
  int found = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++found;
  }
  return found;
}

// Whether libusb works on this machine at all (a container without netlink or usbfs may not).
bool libusb_works() {
  hvx::testing::log_watch log;
  auto service = make_native_usb_service();
  return log.count("libusb unavailable") == 0;
}

// The jobs' timer thread stands, as in a program that has run for a while.
void start_the_timers() {
  ASSERT_TRUE(hvx::testing::jobs_have_their_threads());
}

// libusb_init starts libusb's own event thread and fails while the system refuses it (a task
// limit reached): the layer says why it lists nothing, the context is made once threads can be
// had, and the watch asked for meanwhile runs then. The waiting is told once at its start and
// once at its end.
TEST(UsbNative, ALayerWhoseLibusbIsRefusedItsThreadStandsOnceThreadsCanBeHad) {
  if (!libusb_works()) GTEST_SKIP() << "libusb does not work on this machine";
  start_the_timers();
  hvx::testing::log_watch log;
  const int before = threads_named("hvx.usb.watch");
  hvx::testing::ThreadGate gate;
  gate.Close();
  auto service = make_native_usb_service();
  auto watch = service->watch([](const usb_device&) {}, [](const usb_device&) {});
  EXPECT_EQ(service->unreachable(), "no thread for libusb's event thread (Resource temporarily unavailable)");
  EXPECT_EQ(log.count("libusb unavailable"), 0u) << "a want of a thread is no machine without libusb";
  gate.Open();
  ASSERT_TRUE(hvx::testing::eventually([&] { return service->unreachable().empty(); }));
  ASSERT_TRUE(hvx::testing::eventually([&] { return threads_named("hvx.usb.watch") == before + 1; }))
      << "the watch asked for while libusb waited";
  EXPECT_EQ(log.count("No thread for libusb's event thread (Resource temporarily unavailable): the USB devices and "
                      "their watches wait for one"),
            1u);
  // Told by the retry once the thread it started runs: it may come a little after.
  EXPECT_TRUE(hvx::testing::eventually(
      [&] { return log.count("libusb's event thread has its thread: what waited for it is taken up") == 1u; }));
  watch.reset();
  EXPECT_EQ(threads_named("hvx.usb.watch"), before) << "the watch's thread ends with it";
}

// The thread that handles libusb's hot-plug events, refused, is asked for again on the jobs'
// timer instead of leaving the layer without hot-plug for good.
TEST(UsbNative, AHotPlugWatchRefusedItsThreadRunsOnceThreadsCanBeHad) {
  if (!libusb_works()) GTEST_SKIP() << "libusb does not work on this machine";
  start_the_timers();
  hvx::testing::log_watch log;
  auto service = make_native_usb_service();
  const int before = threads_named("hvx.usb.watch");
  hvx::testing::ThreadGate gate;
  gate.Close();
  auto watch = service->watch([](const usb_device&) {}, [](const usb_device&) {});
  EXPECT_EQ(threads_named("hvx.usb.watch"), before);
  gate.Open();
  ASSERT_TRUE(hvx::testing::eventually([&] { return threads_named("hvx.usb.watch") == before + 1; }));
  EXPECT_EQ(log.count("No thread for the USB hot-plug watch (Resource temporarily unavailable): its arrivals and "
                      "removals wait for one"),
            1u);
  // Told by the retry once the thread it started runs: it may come a little after.
  EXPECT_TRUE(hvx::testing::eventually(
      [&] { return log.count("the USB hot-plug watch has its thread: what waited for it is taken up") == 1u; }));
}

}  // namespace
}  // namespace hvx::platform::usb
