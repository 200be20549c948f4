// The GATT transport against emulated Bluetooth LE peripherals.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "emulator_process.hpp"
#include "hardware_device/gatt_device.hpp"
#include "log_watch.hpp"
#include "platform/bus/client.hpp"

namespace hardware_device {
namespace {

using hvx::testing::emulator_process;
using hvx::testing::eventually;

// The emulated peripherals and the devices under test both take their UUIDs from this one object,
// so the tests show that the two sides agree, not that a UUID has a particular value.
const gatt_identifiers ids;

// The unrelated 180F service is listed first, so a device has to pass over it to find its own.
// Emulator commands address a peripheral by `id` ("one"), while GattDevice is opened by
// `identifier` ("AAAA-0001").
nlohmann::json peripheral(const std::string& id, const std::string& identifier, bool second_service) {
  std::string service = second_service ? ids.service2 : ids.service1;
  std::string characteristic = second_service ? ids.characteristic2 : ids.characteristic1;
  return {{"id", id}, {"kind", "ble"}, {"identifier", identifier}, {"personality", "echo"},
          {"services", {{{"uuid", "180F"}, {"characteristics", {"2A19"}}},
                        {{"uuid", service}, {"characteristics", {characteristic}}}}}};
}

nlohmann::json scenario(nlohmann::json bluetooth = nlohmann::json::object()) {
  return {{"bluetooth", bluetooth},
          {"devices", {peripheral("one", "AAAA-0001", false), peripheral("two", "AAAA-0002", true)}}};
}

// Tests whose init must fail pass their own set with a shorter last value, 50 or 500 ms instead of
// 1000.
const gatt_timings quick{std::chrono::milliseconds(5), 30, std::chrono::milliseconds(1000)};

// Member order matters: `system` connects to the emulator's bus path in its initializer, so
// `emulator` has to be declared first. Each test's device is a local, so it is gone before the
// members its callbacks use.
struct Gatt : ::testing::Test {
  emulator_process emulator{scenario()};
  std::shared_ptr<hvx::platform::bluetooth::bluetooth_system> system =
      hvx::platform::bluetooth::make_bus_bluetooth_system(hvx::platform::bus::client::connect(emulator.bus_path()));
  hvx::testing::log_watch log;
  // Guards `values` and `stops`, which the reading callbacks change while the test's own thread
  // polls them.
  std::mutex mutex;
  std::vector<std::vector<std::uint8_t>> values;
  int stops = 0;

  // Returns null when init fails, so callers assert the result before using it. The callbacks
  // capture the fixture, so a device must not outlive it.
  std::unique_ptr<GattDevice> open(const std::string& identifier) {
    auto device = std::make_unique<GattDevice>(identifier, "SN", 0x46d, 0xb023, system, ids, quick);
    if (!device->init()) return nullptr;
    device->start_reading([this](const std::vector<std::uint8_t>& v) { std::lock_guard l(mutex); values.push_back(v); return true; },
                          [this] { std::lock_guard l(mutex); ++stops; });
    return device;
  }
};

TEST_F(Gatt, WritesUpTo512BytesGoOutWithoutResponse) {
  auto device = open("AAAA-0001");
  ASSERT_TRUE(device);
  EXPECT_EQ(log.count("[Gatt Device] Connection established"), 1u);
  // 512 bytes is the largest write accepted. The 513-byte one fails with its own log lines and
  // never becomes a request, which is why one write is recorded below.
  EXPECT_TRUE(device->write(std::vector<std::uint8_t>(512, 0x5a)));
  EXPECT_FALSE(device->write(std::vector<std::uint8_t>(513, 0x5a)));
  EXPECT_EQ(log.count("[Gatt Service] writeBuffer parameters error!"), 1u);
  EXPECT_EQ(log.count("[Gatt Device] Write failed"), 1u);
  auto writes = emulator.wait_requests("gatt_write", 1);
  ASSERT_EQ(writes.size(), 1u);
  // The emulator records data as hex text, two characters a byte: 512 * 2 = 1024.
  EXPECT_EQ(writes[0]["data"].get<std::string>().size(), 1024u);
  EXPECT_EQ(writes[0]["characteristic"], ids.characteristic1);
  // Notifications were switched on, so the echo comes back as a value.
  ASSERT_TRUE(eventually([&] { std::lock_guard l(mutex); return values.size() == 1; }));
  EXPECT_EQ(values[0].size(), 512u);
}

TEST_F(Gatt, SecondServiceIsUsedTheSameWay) {
  // This peripheral carries only the second service, so init succeeds only if the device looks for
  // that one too.
  auto device = open("AAAA-0002");
  ASSERT_TRUE(device);
  EXPECT_TRUE(device->write({1, 2, 3}));
  auto writes = emulator.wait_requests("gatt_write", 1);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]["characteristic"], ids.characteristic2);
}

// A write that the peripheral holds, given up once its owner no longer waits for the device:
// the hand-over returns at once instead of after the bus's 5 s, and the channel's next write gets
// its own answer.
TEST_F(Gatt, AWriteThePeripheralHoldsIsGivenUpOnceItsOwnerNoLongerWaits) {
  auto device = open("AAAA-0001");
  ASSERT_TRUE(device);
  ASSERT_EQ(emulator.command({{"cmd", "hold"}, {"device", "one"}})["ok"], true);
  std::atomic<bool> ending{false};
  auto written = std::async(std::launch::async, [&] {
    return device->write_or_abandon({1, 2, 3}, [&] { return ending.load(); });
  });
  // Without this wait `ending` could be set before the write reached the peripheral, and no held
  // write would be given up.
  ASSERT_TRUE(emulator.wait_held("one"));
  ending = true;
  // The outcome is kept and judged only after the release. A failed assertion here would leave the
  // test early, and the destructor of a future from std::async blocks until its write ends.
  const bool returned = written.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  ASSERT_EQ(emulator.command({{"cmd", "release"}, {"device", "one"}})["ok"], true);
  EXPECT_TRUE(returned) << "the write waited for the held answer";
  written.get();
  EXPECT_TRUE(device->write({4, 5, 6}));
  // The abandoned write had already gone out, so it counts as well.
  EXPECT_EQ(emulator.wait_requests("gatt_write", 2).size(), 2u);
}

TEST_F(Gatt, LongNotificationIsCutTo512Bytes) {
  auto device = open("AAAA-0001");
  ASSERT_TRUE(device);
  // 1200 hex characters make 600 bytes, 88 more than the 512 that are kept.
  emulator.command({{"cmd", "gatt_notify"}, {"device", "one"}, {"characteristic", ids.characteristic1},
                    {"data", std::string(1200, 'a')}});
  ASSERT_TRUE(eventually([&] { std::lock_guard l(mutex); return values.size() == 1; }));
  EXPECT_EQ(values[0].size(), 512u);
}

TEST_F(Gatt, DeinitWhileReadingIsQuiet) {
  auto device = open("AAAA-0001");
  ASSERT_TRUE(device);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the reader is (almost surely) waiting for a value
  device->deinit();
  // The woken read fails once; a reader that had not reached its read yet ends without it.
  EXPECT_LE(log.count("[Gatt Device] Read failed"), 1u);
  EXPECT_EQ(log.count("[HardwareDevice] Error while read!"), 0u);
  EXPECT_EQ(log.count("[HardwareDevice] Exiting thread"), 1u);
  EXPECT_EQ(log.count("[Gatt Device] Connection dropped"), 1u);
  // A close by the owner does not call the stop callback; only a lost connection does, as the next
  // test shows.
  EXPECT_EQ(stops, 0);
}

TEST_F(Gatt, DisconnectionWhileReadingStopsOnce) {
  auto device = open("AAAA-0001");
  ASSERT_TRUE(device);
  emulator.command({{"cmd", "fault"}, {"device", "one"}, {"fault", "close"}});
  ASSERT_TRUE(eventually([&] { std::lock_guard l(mutex); return stops == 1; }));
  // Both lines are checked without waiting, so they have to be logged before the stop callback
  // runs.
  EXPECT_EQ(log.count("[Gatt Service] didDisconnectPeripheral lost connection!"), 1u);
  EXPECT_EQ(log.count("[HardwareDevice] Error while read!"), 1u);
}

TEST_F(Gatt, PeripheralNotConnectedTimesOut) {
  // No peripheral in the scenario has this identifier. The central still retrieves both of the
  // others, hence the count of 2 in the expected line.
  GattDevice device("AAAA-9999", "SN", 1, 2, system, ids, {std::chrono::milliseconds(5), 30, std::chrono::milliseconds(50)});
  EXPECT_FALSE(device.init());
  // The central's state may come after the short wait for the connection has passed.
  EXPECT_TRUE(eventually(
      [&] { return log.count("[Gatt Service] centralManagerDidUpdateState peripheral not found, retrieved count: 2") == 1; }));
  EXPECT_EQ(log.count("[Gatt Service] connection timeout!"), 1u);
  EXPECT_EQ(log.count("[Gatt Device] Connection failed"), 1u);
}

TEST(GattSystem, UnansweredAuthorizationAndPoweredOffCentral) {
  struct row { nlohmann::json bluetooth; const char* expected; };
  const row rows[] = {
      {{{"authorization", 0}}, "[Gatt Service] authorization timeout!"},
      {{{"state", 4}}, "[Gatt Service] centralManagerDidUpdateState lost connection, state code: 4"},
  };
  for (const auto& r : rows) {
    // Each row gets its own emulator and log watch, so a count of 1 belongs to that row alone. The
    // peripheral does exist here, so init fails because of the Bluetooth settings.
    emulator_process emulator(scenario(r.bluetooth));
    auto system = hvx::platform::bluetooth::make_bus_bluetooth_system(hvx::platform::bus::client::connect(emulator.bus_path()));
    hvx::testing::log_watch log;
    GattDevice device("AAAA-0001", "SN", 1, 2, system, ids, {std::chrono::milliseconds(1), 30, std::chrono::milliseconds(500)});
    EXPECT_FALSE(device.init());
    EXPECT_EQ(log.count(r.expected), 1u) << r.expected;
  }
}

}  // namespace
}  // namespace hardware_device
