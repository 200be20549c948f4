// The RFCOMM transport against an emulated classic Bluetooth device.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>

#include "emulator_process.hpp"
#include "hardware_device/bluetooth_device.hpp"
#include "log_watch.hpp"
#include "platform/bus/client.hpp"

namespace hardware_device {
namespace {

using hvx::testing::emulator_process;
using hvx::testing::eventually;

constexpr const char* address = "00-1b-66-aa-bb-cc";

nlohmann::json scenario() {
  return {{"devices",
           {{{"id", "hs"}, {"kind", "bluetooth"}, {"address", address}, {"rfcomm_channels", {5}}, {"rfcomm_mtu", 200},
             {"personality", "echo"}}}}};
}

struct Rfcomm : ::testing::Test {
  emulator_process emulator{scenario()};
  std::shared_ptr<hvx::platform::bluetooth::classic_service> classic =
      hvx::platform::bluetooth::make_bus_bluetooth_system(hvx::platform::bus::client::connect(emulator.bus_path()))->classic();
  hvx::testing::log_watch log;

  std::mutex mutex;
  std::vector<std::vector<std::uint8_t>> chunks;
  int stops = 0;
  void start(BluetoothDevice& device) {
    device.start_reading([this](const std::vector<std::uint8_t>& c) { std::lock_guard l(mutex); chunks.push_back(c); return true; },
                         [this] { std::lock_guard l(mutex); ++stops; });
  }
  std::size_t received() {
    std::lock_guard l(mutex);
    std::size_t n = 0;
    for (const auto& c : chunks) n += c.size();
    return n;
  }
};

TEST_F(Rfcomm, FallsBackToTheNextChannel) {
  BluetoothDevice device(address, {3, 5}, 0x46d, 0x0a8f, classic);
  ASSERT_TRUE(device.init());
  EXPECT_EQ(log.count("Unable to establish a Bluetooth RFCOMM connection, error code [-536870212]"), 1u);
  EXPECT_EQ(log.count("[Bluetooth Device] RFCOMM connection established on channel [5]"), 1u);
  auto opens = emulator.requests("rfcomm_open");
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0]["channel"], 3);
  EXPECT_EQ(opens[1]["channel"], 5);
  EXPECT_EQ(device.serial_number(), address);
  EXPECT_EQ(device.bus(), DeviceBus::BLUETOOTH);
}

TEST_F(Rfcomm, NoChannelThatWorks) {
  BluetoothDevice none(address, {}, 1, 2, classic);
  EXPECT_FALSE(none.init());
  BluetoothDevice refused(address, {1, 2}, 1, 2, classic);
  EXPECT_FALSE(refused.init());
  BluetoothDevice unknown("11-22-33-44-55-66", {5}, 1, 2, classic);
  EXPECT_FALSE(unknown.init());
  EXPECT_EQ(log.count("[Bluetooth Device] RFCOMM connection failed"), 3u);
}

TEST_F(Rfcomm, WritesGoOutInPiecesOfTheChannelMtu) {
  BluetoothDevice device(address, {5}, 1, 2, classic);
  ASSERT_TRUE(device.init());
  start(device);
  std::vector<std::uint8_t> bytes(500);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  ASSERT_TRUE(device.write(bytes));
  auto writes = emulator.wait_requests("rfcomm_write", 3);
  ASSERT_EQ(writes.size(), 3u);
  std::vector<std::size_t> sizes;
  for (const auto& w : writes) sizes.push_back(w["data"].get<std::string>().size() / 2);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{200, 200, 100}));
  // The echo comes back as three blocks, in order.
  ASSERT_TRUE(eventually([&] { return received() == 500; }));
  std::vector<std::uint8_t> joined;
  for (const auto& c : chunks) joined.insert(joined.end(), c.begin(), c.end());
  EXPECT_EQ(joined, bytes);
  emulator.command({{"cmd", "fault"}, {"device", "hs"}, {"fault", "fail_next_write"}});
  EXPECT_FALSE(device.write({1, 2, 3}));
  EXPECT_EQ(log.count("The write attempt was unsuccessful, error code [-536870212]"), 1u);
}

// A write that the device holds, given up once its owner no longer waits for the device (it
// went, or the process is leaving): the write fails then, its other pieces stay unsent, and the
// answer the device gives later is dropped. Before, the write waited out the bus's 5 s, and the
// release let it go on.
TEST_F(Rfcomm, AWriteTheDeviceHoldsIsGivenUpOnceItsOwnerNoLongerWaits) {
  BluetoothDevice device(address, {5}, 1, 2, classic);
  ASSERT_TRUE(device.init());
  start(device);
  ASSERT_EQ(emulator.command({{"cmd", "hold"}, {"device", "hs"}})["ok"], true);
  std::atomic<bool> ending{false};
  auto written = std::async(std::launch::async, [&] {
    return device.write_or_abandon(std::vector<std::uint8_t>(500, 0x07), [&] { return ending.load(); });
  });
  ASSERT_TRUE(emulator.wait_held("hs"));
  ending = true;
  const bool returned = written.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  ASSERT_EQ(emulator.command({{"cmd", "release"}, {"device", "hs"}})["ok"], true);
  EXPECT_TRUE(returned) << "the write waited for the held answer";
  EXPECT_FALSE(written.get());
  EXPECT_EQ(emulator.requests("rfcomm_write").size(), 1u) << "the pieces after the held one went out";
  EXPECT_EQ(log.count("The write was given up: its owner no longer waits for the device"), 1u);
  EXPECT_TRUE(device.write({1, 2, 3})) << "the channel's next write gets its own answer";
}

TEST_F(Rfcomm, BlockLongerThanOneReadKeepsItsTail) {
  BluetoothDevice device(address, {5}, 1, 2, classic);
  ASSERT_TRUE(device.init());
  start(device);
  std::string data;
  for (int i = 0; i < 1200; ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", i & 0xff);
    data += hex;
  }
  emulator.command({{"cmd", "rfcomm_data"}, {"device", "hs"}, {"data", data}});
  ASSERT_TRUE(eventually([&] { return received() == 1200; }));
  std::lock_guard l(mutex);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].size(), 1017u);
  EXPECT_EQ(chunks[1].size(), 183u);
  EXPECT_EQ(chunks[1][0], static_cast<std::uint8_t>(1017 & 0xff));
}

TEST_F(Rfcomm, DeviceClosingTheChannelStopsReadingOnce) {
  BluetoothDevice device(address, {5}, 1, 2, classic);
  ASSERT_TRUE(device.init());
  start(device);
  emulator.command({{"cmd", "fault"}, {"device", "hs"}, {"fault", "close"}});
  ASSERT_TRUE(eventually([&] { std::lock_guard l(mutex); return stops == 1; }));
  EXPECT_EQ(log.count("[HardwareDevice] Error while read!"), 1u);
  EXPECT_EQ(device.state(), HardwareDevice::Reading);
  device.deinit();
  std::lock_guard l(mutex);
  EXPECT_EQ(stops, 1);
}

TEST_F(Rfcomm, DeinitKeepsTheChannelUntilCleanup) {
  BluetoothDevice device(address, {5}, 1, 2, classic);
  ASSERT_TRUE(device.init());
  start(device);
  device.deinit();
  EXPECT_EQ(log.count("[Bluetooth Device] RFCOMM connection dropped"), 1u);
  EXPECT_EQ(log.count("[HardwareDevice] Exiting thread"), 1u);
  EXPECT_EQ(stops, 0);
  EXPECT_TRUE(emulator.requests("rfcomm_close").empty());
  // Without cleanup the transport stays closed: init says yes, reading is refused.
  EXPECT_TRUE(device.init());
  start(device);
  EXPECT_EQ(log.count("[HardwareDevice] Connection not established!"), 1u);
  device.cleanup();
  EXPECT_EQ(emulator.wait_requests("rfcomm_close", 1).size(), 1u);
  ASSERT_TRUE(device.init());
  start(device);
  EXPECT_TRUE(device.write({9}));
}

// The classic service of a device that never reads: the channel is the native backend's over a
// stream socket whose other end the device holds and never reads, its sending buffer small so
// that one write fills it.
class never_reading_service final : public hvx::platform::bluetooth::classic_service {
 public:
  static constexpr std::chrono::milliseconds write_bound{300};
  ~never_reading_service() override {
    for (int fd : {host_end, device_end})
      if (fd >= 0) ::close(fd);
  }
  hvx::platform::watch_ptr register_connect(device_callback) override { return std::make_unique<hvx::platform::watch_token>(); }
  hvx::platform::watch_ptr register_disconnect(const hvx::platform::bluetooth::classic_device_ptr&, device_callback) override {
    return std::make_unique<hvx::platform::watch_token>();
  }
  hvx::platform::bluetooth::classic_device_ptr device_with_address(const std::string&) override { return nullptr; }
  int open_rfcomm(const std::string&, std::uint8_t, hvx::platform::bluetooth::rfcomm_events events,
                  std::unique_ptr<hvx::platform::bluetooth::rfcomm_channel>& channel) override {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return hvx::platform::bluetooth::general_error;
    const int small = 4096;
    ::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    host_end = ::dup(ends[0]);  // to see, apart from the channel, when the buffer is full
    device_end = ends[1];
    channel = hvx::platform::bluetooth::make_socket_channel(ends[0], std::move(events), write_bound);
    return 0;
  }
  // The host's side of the socket takes nothing more: a write under way waits for the device.
  bool full() const {
    pollfd p{host_end, POLLOUT, 0};
    return ::poll(&p, 1, 0) == 0;
  }
  int host_end = -1;
  int device_end = -1;
};

// A headset that stops taking data while its link stays up, and is removed while a write waits
// for it: the deinit, which waits for the write under way, ends once the write has failed within
// the channel's bound, instead of waiting with it for as long as the link lasts.
TEST(RfcommToADeviceThatNeverReads, TheDeinitDuringAWriteEndsOnceTheWriteFailsWithinItsBound) {
  hvx::testing::log_watch log;
  auto service = std::make_shared<never_reading_service>();
  BluetoothDevice device(address, {5}, 1, 2, service);
  ASSERT_TRUE(device.init());
  device.start_reading([](const std::vector<std::uint8_t>&) { return true; }, [] {});
  auto written = std::async(std::launch::async, [&] { return device.write(std::vector<std::uint8_t>(60000, 0x33)); });
  ASSERT_TRUE(eventually([&] { return service->full(); }));
  auto deinit = std::async(std::launch::async, [&] { device.deinit(); });
  const bool ended = deinit.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!ended) ::shutdown(service->host_end, SHUT_RDWR);  // ends the write, so that the test can end
  EXPECT_TRUE(ended) << "the deinit still waits for the write";
  deinit.get();
  EXPECT_FALSE(written.get());
  EXPECT_EQ(log.count("The write attempt was unsuccessful, error code [-536870212]"), 1u);
  EXPECT_EQ(log.count("[Bluetooth Device] RFCOMM connection dropped"), 1u);
  EXPECT_EQ(device.state(), HardwareDevice::Closed);
}

}  // namespace
}  // namespace hardware_device
