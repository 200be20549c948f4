// The updaters' HID transport against emulated HID devices in the emulator process: lookups by
// identity and path, writes, input reports, removal and the read loop's ends.
#include "hardware_device/hid_device.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "emulator_process.hpp"
#include "hardware_device/base_device.hpp"
#include "platform/bus/client.hpp"
#include "recording_logger.hpp"

namespace hardware_device {
namespace {

using hvx::testing::emulator_process;
using hvx::testing::eventually;

// Drives HIDDevice and its lookup functions against five emulated devices that the emulator
// process serves over the device bus. The fixture installs a HID service for that bus before each
// test, so a transport built by open_a or by_identity finds its device there. A transport is
// looked up on construction, opened by init and made ready for writes by start_reading, and deinit
// closes it again. The tests provoke events with emulator commands and check results, recorded
// requests and logged lines. Input and removal arrive asynchronously, so the tests poll for their
// effects instead of expecting them at once.
nlohmann::json scenario() {
  return {{"devices",
           {{{"id", "a"}, {"kind", "hid"}, {"vendor_id", 0x1A2B}, {"product_id", 0x00C4}, {"bus", 0x1A}, {"ports", {2}},
             {"usages", {{0xFF00, 1}, {0xFF00, 2}}}, {"serial", "AbC123"}},
            // The same model without a serial number, named by its location 0x1A300000.
            {{"id", "b"}, {"kind", "hid"}, {"vendor_id", 0x1A2B}, {"product_id", 0x00C4}, {"bus", 0x1A}, {"ports", {3}},
             {"usages", {{0xFF00, 1}}}},
            {{"id", "le"}, {"kind", "hid"}, {"vendor_id", 0x1A2B}, {"product_id", 0x00D0}, {"usages", {{0xFF43, 0x202}}},
             {"transport", "BluetoothLowEnergy"}, {"physical_device_unique_id", "LE-Unique-1"}, {"serial", "le1"}},
            {{"id", "le_bare"}, {"kind", "hid"}, {"vendor_id", 0x1A2B}, {"product_id", 0x00D1},
             {"usages", {{0xFF43, 0x202}}}, {"transport", "BluetoothLowEnergy"}},
            // A vendor collection without any input report.
            {{"id", "mute"}, {"kind", "hid"}, {"vendor_id", 0x1A2B}, {"product_id", 0x00E0}, {"ports", {4}},
             {"report_descriptor", "0600ff 0901 a101 7508 9504 0901 9102 c0"}}}}};
}

#ifndef HARDWARE_DEVICE_DONGLE_BUILD
// In this build the limit is handed to the constructor, so the tests choose it and expect it back
// from max_write_len.
constexpr std::uint16_t max_write = 20;
// The default serial differs in case from the device's own AbC123, so the tests that use it also
// depend on the match ignoring case.
std::shared_ptr<HIDDevice> open_a(const std::string& serial = "abc123") {
  return std::make_shared<HIDDevice>(0x1A2B, 0x00C4, 0xFF00, 1, serial, max_write);
}
std::shared_ptr<HIDDevice> by_identity(int pid, int page, int usage, const std::string& serial) {
  return std::make_shared<HIDDevice>(0x1A2B, pid, page, usage, serial, max_write);
}
#else
// The constructors of this build take no limit, so 62 is what the transport has to report by
// itself.
constexpr std::uint16_t max_write = 62;
std::shared_ptr<HIDDevice> open_a(const std::string& serial = "abc123") {
  return std::make_shared<HIDDevice>(0x1A2B, 0x00C4, 0xFF00, 1, serial);
}
std::shared_ptr<HIDDevice> by_identity(int pid, int page, int usage, const std::string& serial) {
  return std::make_shared<HIDDevice>(0x1A2B, pid, page, usage, serial);
}
#endif

// Sets up and takes down the state that is shared across the process: the HID service and, in the
// dongle build, the variant switch. A test that leaves either changed would otherwise influence
// the next one.
struct HidTransport : ::testing::Test {
  emulator_process emulator{scenario()};
  testing::attached_log log;

  void SetUp() override {
    ASSERT_TRUE(emulator.ready());
    // This must come before any HIDDevice is constructed, because the constructor already performs
    // the lookup.
    util::set_hid_service(
        hvx::platform::hid::make_bus_hid_service(hvx::platform::bus::client::connect(emulator.bus_path())));
#ifdef HARDWARE_DEVICE_DONGLE_BUILD
    enable_halvo_variants(false);
#endif
  }
  void TearDown() override {
    // Gives the process its own service back, so later lookups do not go to the bus of an emulator
    // that has ended.
    util::set_hid_service(nullptr);
#ifdef HARDWARE_DEVICE_DONGLE_BUILD
    // Runs even when a failed assertion ended the test early, so the test that switches the
    // variants on need not switch them off.
    enable_halvo_variants(false);
#endif
  }
  std::size_t errors(const std::string& text) { return log.lines->count("E:" + text); }
};

TEST_F(HidTransport, LookupsByIdentity) {
  struct row {
    int pid, page, usage;
    std::string serial;
    std::string found;  // the node's path, empty for none
  };
  // Devices a and b share vendor, product and the usage pair ff00/1, so these rows show what tells
  // them apart: the serial, the location, or usage 2, which only a has.
  const std::vector<row> rows = {
      {0x00C4, 0xFF00, 1, "abc123", "bus:hid/a"},    // serial ignoring case
      {0x00C4, 0xFF00, 1, "ABC123", "bus:hid/a"},
      {0x00C4, 0xFF00, 2, "", "bus:hid/a"},          // the only one with that usage pair
      {0x00C4, 0xFF00, 1, "1a300000", "bus:hid/b"},  // the location in hexadecimal
      {0x00C4, 0xFF00, 1, "1A300000", "bus:hid/b"},
      {0x00C4, 0xFF00, 1, "1a200000", "bus:hid/a"},  // a's location names it too
      {0x00C4, 0xFF00, 1, "01a300000", ""},          // leading zeros are not part of it
      {0x00C4, 0xFF00, 2, "1a300000", ""},           // b has no such usage pair
      {0x00C4, 0xFF00, 3, "", ""},
      {0x00C5, 0xFF00, 1, "", ""},
      {0x00D0, 0xFF43, 0x202, "LE1", "LE-Unique-1"},  // a Bluetooth LE device's path is its unique id
      {0x00D1, 0xFF43, 0x202, "", ""},               // found, but without a unique id its path is empty
  };
  for (const auto& r : rows) {
    std::string path = "untouched";
    io_service_handle service;
    const bool found = util::find_device(0x1A2B, r.pid, r.page, r.usage, r.serial, path, service);
    SCOPED_TRACE(r.serial + " " + std::to_string(r.pid));
    // An empty expected path means "not found" in the table, so the one device that is found with
    // an empty path is checked apart.
    if (r.pid == 0x00D1) {
      EXPECT_TRUE(found);
      EXPECT_EQ(path, "");
      continue;
    }
    EXPECT_EQ(found, !r.found.empty());
    // The path is compared only after a successful lookup; what a failed one leaves in it is not
    // pinned.
    EXPECT_EQ(found ? path : std::string(), r.found);
    EXPECT_EQ(service.empty(), !found);
  }
}

TEST_F(HidTransport, LookupsByPathGiveTheIdentity) {
  int vid = 0, pid = 0, page = 0, usage = 0;
  std::string serial;
  io_service_handle service;
  ASSERT_TRUE(util::find_device("BUS:HID/A", vid, pid, page, usage, serial, service));
  // Device a has two usage pairs; the lookup by path reports the first one.
  EXPECT_EQ(std::vector<int>({vid, pid, page, usage}), std::vector<int>({0x1A2B, 0x00C4, 0xFF00, 1}));
  EXPECT_EQ(serial, "AbC123");
  // Location 1a200000, vendor 1a2b and product 00c4 in a row, without a usage part.
  EXPECT_EQ(util::get_native_id(*service.node()), "1a2000001a2b00c4");
  ASSERT_TRUE(util::find_device("le-unique-1", vid, pid, page, usage, serial, service));
  EXPECT_EQ(pid, 0x00D0);
  EXPECT_FALSE(util::find_device("bus:hid/none", vid, pid, page, usage, serial, service));
  EXPECT_EQ(util::get_native_id(0x1A2B, 0x00C4, 0x1A200000, 0xFF00, 1), "1a2000001a2b00c4ff000001");
  // The usage part needs both values above 0, so a page of 0 drops the usage of 1 as well.
  EXPECT_EQ(util::get_native_id(0x1A2B, 0x00C4, 0x1A200000, 0, 1), "1a2000001a2b00c4");
}

TEST_F(HidTransport, ADeviceNotFoundIsLoggedAndCannotBeOpened) {
  auto device = by_identity(0x00C4, 0xFF00, 1, "nope");
  // The constructor logs the failed lookup but still yields an object; the failure reaches the
  // caller only through init.
  EXPECT_EQ(errors("[HIDDevice] Device not found [vid: 1a2b, pid: 00c4, usage_page: ff00, usage: 0001, serial: nope]\n"),
            1u);
  EXPECT_FALSE(device->init());
  // The brackets are empty because there is no node to build a native id from.
  EXPECT_EQ(errors("[HIDDeviceOSX][] IOHIDDeviceCreate failed\n"), 1u);
#ifdef HARDWARE_DEVICE_DONGLE_BUILD
  HIDDevice by_path("bus:hid/none");
  EXPECT_EQ(errors("[HIDDevice] Device not found [path: bus:hid/none]\n"), 1u);
  HIDDevice found("BUS:HID/A");
  EXPECT_EQ(found.pid(), 0x00C4);
  EXPECT_EQ(found.serial_number(), "AbC123");
  EXPECT_TRUE(found.init());
#endif
}

TEST_F(HidTransport, OpenFailuresCarryTheirCodes) {
  // The fault hits the next open only, and the logged number is the signed form of 0xE00002BC.
  emulator.command({{"cmd", "fault"}, {"device", "a"}, {"fault", "fail_next_open"}});
  auto device = open_a();
  EXPECT_FALSE(device->init());
  EXPECT_EQ(errors("[HIDDeviceOSX][1a2000001a2b00c4] IOHIDDeviceOpen failed [-536870212]\n"), 1u);
  // This device can be looked up, but its descriptor declares only an output report, so init finds
  // no input report size and fails.
  auto mute = by_identity(0x00E0, 0xFF00, 1, "");
  EXPECT_FALSE(mute->init());
  // The scenario gives no bus for this device; its location comes out as 01400000, with port 4 in
  // the third digit.
  EXPECT_EQ(errors("[HIDDeviceOSX][01400000" "1a2b00e0] Failed to get kIOHIDMaxInputReportSizeKey\n"), 1u)
      << ::testing::PrintToString(log.lines->all());
}

TEST_F(HidTransport, WritesUpToTheMaximumLengthWithReportIdZeroLeftOut) {
  auto device = open_a();
  ASSERT_TRUE(device->init());
  ASSERT_TRUE(device->init()) << "a second init opens nothing";
  EXPECT_EQ(device->max_write_len(), max_write);
  // An opened device still refuses writes until start_reading has run.
  EXPECT_FALSE(device->write({5, 1}));
  EXPECT_EQ(errors("[HardwareDevice] Device is not ready for read and write\n"), 1u);
  device->start_reading([](const std::vector<std::uint8_t>&) { return true; }, [] {});
  // The limit counts the report id byte, so the longest write is an id of 0 and max_write - 1
  // bytes of payload.
  std::vector<std::uint8_t> longest(max_write, 0x11);
  longest[0] = 0;
  EXPECT_TRUE(device->write(longest));
  std::vector<std::uint8_t> too_long(max_write + 1, 0x22);
  EXPECT_FALSE(device->write(too_long));
  EXPECT_EQ(errors("[HIDDevice] Request size exceeds the max value!\n"), 1u);
  EXPECT_TRUE(device->write({0x05, 0xAA, 0xBB}));
  // An empty write passes the length check and is refused one layer down, which is why the line
  // carries the name of the platform part.
  EXPECT_FALSE(device->write({}));
  EXPECT_EQ(errors("[HIDDeviceOSX][1a2000001a2b00c4] The write buffer is empty\n"), 1u);
  // The code is 0xE00002D7 as a signed number, which the log line prints in hexadecimal.
  emulator.command({{"cmd", "fault"}, {"device", "a"}, {"fault", "fail_next_write"}, {"code", -536870185}});
  EXPECT_FALSE(device->write({0x05, 0x01}));
  EXPECT_EQ(errors("[HIDDeviceOSX][1a2000001a2b00c4] IOHIDDeviceSetReport failed [0xe00002d7]\n"), 1u);

  // The failed write reached the bus too and makes the third request; the early, the oversized and
  // the empty write never got there.
  const auto sent = emulator.wait_requests("hid_output", 3);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["report_id"], 0);
  // Id 0 is left out of the data: with a limit of 20 that leaves 19 bytes of 0x11, so 38
  // characters. A nonzero id stays in front, as the next request shows with 05aabb.
  EXPECT_EQ(sent[0]["data"], std::string((max_write - 1) * 2, '1'));
  EXPECT_EQ(sent[1]["report_id"], 5);
  EXPECT_EQ(sent[1]["data"], "05aabb");
  // Two calls of init, one open: the second call found the device open.
  EXPECT_EQ(emulator.requests("hid_open").size(), 1u);
  device->deinit();
}

// Records what a read loop delivers. The callbacks keep a pointer to this object, so it has to
// stay in place as long as a loop may call them. The reports need the mutex because the loop
// appends while the test counts; the stop counter is atomic for the same reason.
struct reading {
  std::mutex mutex;
  std::vector<std::vector<std::uint8_t>> reports;
  std::atomic<int> stops{0};
  IHardwareDevice::data_callback data() {
    return [this](const std::vector<std::uint8_t>& r) {
      std::lock_guard lock(mutex);
      reports.push_back(r);
      return true;
    };
  }
  IHardwareDevice::stop_callback stop() {
    return [this] { ++stops; };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return reports.size();
  }
};

TEST_F(HidTransport, InputReportsArriveInOrderAndAnUnplugEndsTheWaitingReadWithTheStopCallback) {
  auto device = open_a();
  ASSERT_TRUE(device->init());
  reading r;
  device->start_reading(r.data(), r.stop());
  for (const char* data : {"0101", "0102", "0103"}) {
    emulator.command({{"cmd", "input_report"}, {"device", "a"}, {"data", data}});
  }
  ASSERT_TRUE(eventually([&] { return r.count() == 3; }));
  // The emulator takes report data as hexadecimal text, so "0103" arrives as the bytes 1 and 3.
  EXPECT_EQ(r.reports[2], (std::vector<std::uint8_t>{1, 3}));
  EXPECT_EQ(r.stops, 0);
  emulator.command({{"cmd", "unplug"}, {"device", "a"}});
  // The removal wakes the waiting read, which fails; the loop then logs the error and calls the
  // stop callback.
  ASSERT_TRUE(eventually([&] { return r.stops == 1; }));
  EXPECT_EQ(errors("[HardwareDevice] Error while read!\n"), 1u);
  // Stopped for good: writes are refused without a word.
  log.lines->clear();
  EXPECT_FALSE(device->write({5, 1}));
  EXPECT_TRUE(log.lines->all().empty());
  device->deinit();
  // The callback has already run for the removal, and deinit must not cause a second call.
  EXPECT_EQ(r.stops, 1);
  EXPECT_EQ(device->state(), HardwareDevice::Closed);
}

TEST_F(HidTransport, DeinitEndsTheReadQuietly) {
  auto device = open_a();
  ASSERT_TRUE(device->init());
  reading r;
  device->start_reading(r.data(), r.stop());
  device->deinit();
  // An end of reading that deinit asked for is no failure: no stop callback and no error line,
  // only the note that the thread exits.
  EXPECT_EQ(r.stops, 0);
  EXPECT_EQ(log.lines->count("I:[HardwareDevice] Exiting thread\n"), 1u);
  EXPECT_EQ(errors("[HardwareDevice] Error while read!\n"), 0u);
  EXPECT_EQ(emulator.wait_requests("hid_close", 1).size(), 1u);
  // A later init opens the same device again.
  EXPECT_TRUE(device->init());
  // The second init goes to the bus again, unlike a repeated init on a device that is still open,
  // and it needs no new transport object.
  EXPECT_EQ(emulator.requests("hid_open").size(), 2u);
  device->start_reading(r.data(), r.stop());
  EXPECT_TRUE(device->write({5, 1}));
}

// The device unplugged while one write is on the bus (its answer held) and another waits
// behind it: the deinit that follows the removal lets both end before the device is closed and
// the platform part goes, and both fail as writes to a removed device do.
TEST_F(HidTransport, DeinitWaitsForTheWritesUnderWayOfADeviceRemoved) {
  auto device = open_a();
  ASSERT_TRUE(device->init());
  reading r;
  device->start_reading(r.data(), r.stop());
  // The emulator withholds its answer to output reports, so the first write stays inside its call
  // until the release.
  ASSERT_EQ(emulator.command({{"cmd", "hold"}, {"device", "a"}, {"op", "hid_output"}})["ok"], true);
  auto first = std::async(std::launch::async, [&] { return device->write({0x05, 0x01}); });
  // The second write may start only once the first is known to be held; otherwise the two could
  // change places.
  ASSERT_TRUE(emulator.wait_held("a"));
  auto second = std::async(std::launch::async, [&] { return device->write({0x05, 0x02}); });
  ASSERT_EQ(emulator.command({{"cmd", "unplug"}, {"device", "a"}})["ok"], true);
  // Has to be scheduled before deinit, which blocks this thread until the held write ends. It
  // reports the close requests seen up to the release, and there must be none.
  auto closed_meanwhile = emulator.release_after("a", std::chrono::milliseconds(300), "hid_close");
  device->deinit();
  EXPECT_EQ(closed_meanwhile.get().size(), 0u) << "the device closed under its write";
  EXPECT_FALSE(first.get());
  EXPECT_FALSE(second.get());
  EXPECT_EQ(device->state(), HardwareDevice::Closed);
  EXPECT_FALSE(device->write({0x05, 0x03}));
}

// Writers that go on writing while the transport is deinitialised: every write either went out
// before the transport went or was refused, and none runs into the platform part once it has gone
// (what ThreadSanitizer checks of this test).
TEST_F(HidTransport, WritesRacingADeinitEndBeforeThePlatformPartGoes) {
  // One round meets only one interleaving of writers and deinit; many rounds make the rare ones
  // likelier.
  for (int round = 0; round < 100; ++round) {
    auto device = open_a();
    ASSERT_TRUE(device->init());
    device->start_reading([](const std::vector<std::uint8_t>&) { return true; }, [] {});
    std::atomic<int> written{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w)
      writers.emplace_back([&] {
        while (device->write({0x05, 0x01})) ++written;
      });
    // Waits for three writes in total, not one from each thread, so that deinit meets writers that
    // are already at work.
    ASSERT_TRUE(eventually([&] { return written >= 3; }));
    device->deinit();
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(device->state(), HardwareDevice::Closed);
  }
}

// Reading needs the connection that init makes; without it the call only logs the error, and the
// state stays Closed.
TEST_F(HidTransport, StartReadingBeforeInitIsRefused) {
  auto device = open_a();
  reading r;
  device->start_reading(r.data(), r.stop());
  EXPECT_EQ(errors("[HardwareDevice] Connection not established!\n"), 1u);
  EXPECT_EQ(device->state(), HardwareDevice::Closed);
}

// A protocol device of the tests: what BaseDevice hands it.
class probe_device : public BaseDevice {
 public:
  using BaseDevice::BaseDevice;
#ifndef HARDWARE_DEVICE_DONGLE_BUILD
  ComponentsVersion componentsVersion() override { return {}; }
#else
  FirmwareVersion firmwareVersion() override { return FirmwareVersion(0, 0, 0, 0, 0); }
#endif
  reading r;

 protected:
  // Messages and the read failure both end up in r, so the test can look at the same kind of
  // record as the tests that use the transport directly.
  bool onRead(const std::vector<std::uint8_t>& message) override { return r.data()(message); }
  void onReadFail() override { r.stop()(); }
};

TEST_F(HidTransport, ABaseDeviceReadsThroughItsTransportAndNamesItByItsIds) {
  // The text matches the location of device a, not its serial number. The transport keeps the text
  // it was given, so the ids below show 1A200000 and not AbC123.
  auto transport = open_a("1A200000");
  ASSERT_TRUE(transport->init());
  probe_device device(transport);
  EXPECT_EQ(device.debugId(), "1a2b:00c4:ff00:1A200000");
  EXPECT_EQ(device.serialNumber(), "1A200000");
  EXPECT_EQ(device.usagePage(), 0xFF00);
  // This init also starts the reading: the report below arrives without a call of start_reading.
  EXPECT_TRUE(device.init());
  emulator.command({{"cmd", "input_report"}, {"device", "a"}, {"data", "0a0b"}});
  ASSERT_TRUE(eventually([&] { return device.r.count() == 1; }));
  emulator.command({{"cmd", "unplug"}, {"device", "a"}});
  ASSERT_TRUE(eventually([&] { return device.r.stops == 1; }));
#ifndef HARDWARE_DEVICE_DONGLE_BUILD
  // The new ids reach the transport as well, while the usage page and the serial text stay as they
  // were.
  device.assignVidPid(0x1A2C, 0x0101);
  EXPECT_EQ(device.debugId(), "1a2c:0101:ff00:1A200000");
  EXPECT_EQ(transport->pid(), 0x0101);
#else
  EXPECT_EQ(device.maxWriteLen(), 62);
#endif
  device.deinit();
}

#ifdef HARDWARE_DEVICE_DONGLE_BUILD
TEST_F(HidTransport, HalvoReadsEndQuietlyAfterDeinitAndLoudlyOnAnUnplug) {
  // Switched on before the transports are built; TearDown switches it off again.
  enable_halvo_variants();
  {
    auto device = open_a();
    ASSERT_TRUE(device->init());
    probe_device named(device);
    EXPECT_EQ(named.debugId(), "1A2B_00C4:ff00:1_abc123");
    reading r;
    device->start_reading(r.data(), r.stop());
    device->deinit();
    EXPECT_EQ(r.stops, 0);
    // With the variants on, deinit logs nothing at all, not even the note about the exiting thread
    // that the plain transport leaves.
    EXPECT_TRUE(log.lines->all().empty()) << ::testing::PrintToString(log.lines->all());
  }
  auto device = open_a();
  ASSERT_TRUE(device->init());
  reading r;
  device->start_reading(r.data(), r.stop());
  emulator.command({{"cmd", "unplug"}, {"device", "a"}});
  ASSERT_TRUE(eventually([&] { return r.stops == 1; }));
  // An unplug is still an error here and still calls the stop callback, but the line has a wording
  // of its own.
  EXPECT_EQ(errors("[HardwareDevice] Error while read! Exiting read thread.\n"), 1u);
  device->deinit();
}
#endif

}  // namespace
}  // namespace hardware_device
