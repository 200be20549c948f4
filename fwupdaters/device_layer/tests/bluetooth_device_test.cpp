// The Vortel build's RFCOMM transport against emulated Bluetooth devices in the emulator
// process: the candidate channels in turn, the lines of its log, writes in pieces of the
// channel's transfer unit, the read loop, and a new init after deinit.
#ifndef HARDWARE_DEVICE_DONGLE_BUILD
#include "hardware_device/bluetooth_device.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "emulator_process.hpp"
#include "platform/bluetooth/bluetooth_service.hpp"
#include "platform/bus/client.hpp"
#include "recording_logger.hpp"

namespace hardware_device {
namespace {

using hvx::testing::emulator_process;
using hvx::testing::eventually;

// Runs BluetoothDevice against one emulated echo device that offers only RFCOMM channel 3 with a
// transfer unit of 200 bytes. The fixture starts the emulator with this scenario, connects a
// classic service to its bus, and builds transports that differ in their candidate channels. Each
// test then compares what the transport returned with the requests the emulator recorded or the
// lines the attached log collected.
nlohmann::json scenario() {
  return {{"devices",
           {{{"id", "hs"}, {"kind", "bluetooth"}, {"address", "00-1B-66-AA-BB-CC"}, {"rfcomm_channels", {3}},
             {"rfcomm_mtu", 200}, {"personality", "echo"}}}}};
}

// Members are destroyed in reverse order, so the service goes before the log and the emulator
// process it talks to.
struct BluetoothTransport : ::testing::Test {
  emulator_process emulator{scenario()};
  testing::attached_log log;
  std::shared_ptr<hvx::platform::bluetooth::classic_service> service;

  void SetUp() override {
    ASSERT_TRUE(emulator.ready());
    service = hvx::platform::bluetooth::make_bus_bluetooth_system(hvx::platform::bus::client::connect(emulator.bus_path()))
                  ->classic();
  }
  std::shared_ptr<BluetoothDevice> device(std::vector<std::uint8_t> channels) {
    return std::make_shared<BluetoothDevice>("00-1B-66-AA-BB-CC", channels, 0, 0, service);
  }
  std::vector<int> opened_channels() {
    std::vector<int> channels;
    // A request without a channel shows up as -1 and so fails the comparison instead of vanishing
    // from the list.
    for (const auto& r : emulator.requests("rfcomm_open")) channels.push_back(r.value("channel", -1));
    return channels;
  }
};

TEST_F(BluetoothTransport, TriesTheCandidatesInTurnAndStopsAtTheFirstThatOpens) {
  auto bt = device({1, 3, 5});
  ASSERT_TRUE(bt->init());
  // Channel 1 is not offered and leaves the error line, channel 3 opens, and 5 must not be asked
  // for at all.
  EXPECT_EQ(opened_channels(), (std::vector<int>{1, 3}));
  EXPECT_EQ(log.lines->all(),
            (std::vector<std::string>{"E:Unable to establish a Bluetooth RFCOMM connection, error code [-536870212]\n\n",
                                      "I:[Bluetooth Device] RFCOMM connection established on channel [3]\n\n"}));
  EXPECT_EQ(bt->bus(), DeviceBus::BLUETOOTH);
  EXPECT_EQ(bt->max_write_len(), 512);
  EXPECT_EQ(bt->serial_number(), "00-1B-66-AA-BB-CC");
}

TEST_F(BluetoothTransport, NoCandidateThatOpensFailsTheInit) {
  // An empty list and a list whose only channel is not offered must end in the same line. The log
  // is cleared for each case, so the count of 1 holds per case.
  for (const auto& channels : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{4}}) {
    log.lines->clear();
    auto bt = device(channels);
    EXPECT_FALSE(bt->init());
    EXPECT_EQ(log.lines->count("E:[Bluetooth Device] RFCOMM connection failed\n\n"), 1u);
  }
}

TEST_F(BluetoothTransport, WritesGoOutInPiecesOfTheChannelsUnitAndAnswersAreRead) {
  auto bt = device({3});
  ASSERT_TRUE(bt->init());
  std::mutex mutex;
  std::vector<std::uint8_t> received;
  bt->start_reading(
      [&](const std::vector<std::uint8_t>& block) {
        // The blocks arrive while the test thread polls the size, hence the mutex on both sides.
        std::lock_guard lock(mutex);
        received.insert(received.end(), block.begin(), block.end());
        return true;
      },
      nullptr);
  // Longer than the transport's own write length: not refused, cut to the unit of 200.
  std::vector<std::uint8_t> bytes(600);
  // The pattern repeats only every 256 bytes, so the pieces differ: they begin with 0, 120 (1400
  // mod 256) and 240 (2800 mod 256). A lost or swapped piece would therefore show in the final
  // comparison.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_TRUE(bt->write(bytes));
  std::vector<std::size_t> pieces;
  // The recorded data is hexadecimal text with two digits per byte, so 400 characters are one
  // piece of 200 bytes.
  for (const auto& r : emulator.wait_requests("rfcomm_write", 3)) pieces.push_back(r.value("data", std::string()).size() / 2);
  EXPECT_EQ(pieces, (std::vector<std::size_t>{200, 200, 200}));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return received.size() == bytes.size();
  }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(received, bytes);
}

TEST_F(BluetoothTransport, InitAfterDeinitKeepsTheChannelObjectUntilCleanup) {
  auto bt = device({3});
  ASSERT_TRUE(bt->init());
  bt->start_reading([](const std::vector<std::uint8_t>&) { return true; }, nullptr);
  bt->deinit();
  EXPECT_EQ(log.lines->count("I:[Bluetooth Device] RFCOMM connection dropped\n\n"), 1u);
  // The channel object outlives deinit, so this init succeeds without a request to the bus;
  // cleanup drops the object, and the init after it opens the channel a second time.
  EXPECT_TRUE(bt->init());
  EXPECT_EQ(opened_channels().size(), 1u);  // nothing reconnected
  bt->cleanup();
  EXPECT_TRUE(bt->init());
  EXPECT_EQ(opened_channels().size(), 2u);
}

}  // namespace
}  // namespace hardware_device
#endif
