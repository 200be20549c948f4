// The tunnel of a Vexo receiver's paired devices: reports routed by slot with device index
// 0xFF on the paired device's side, the rest to the receiver's callback, writes marked with the
// slot, the item's identity, and callbacks that are never called after deinit.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "agent/devices/receivers/vexo/tunnel_device.h"
#include "detection/native_id.hpp"
#include "emulator_process.hpp"
#include "hardware_device/hid_device.hpp"
#include "platform/bus/client.hpp"

namespace hvx::devices {
namespace {

using bytes = std::vector<std::uint8_t>;

class fake_transport : public hardware_device::IHardwareDevice {
 public:
  bool init() override { return true; }
  void deinit() override {
    std::lock_guard<std::mutex> guard(mutex);
    data = nullptr;
    stop = nullptr;
    ++deinits;
  }
  void cleanup() override {}
  void start_reading(data_callback d, stop_callback s) override {
    std::lock_guard<std::mutex> guard(mutex);
    data = std::move(d);
    stop = std::move(s);
  }
  bool write(const bytes& report) override {
    std::lock_guard<std::mutex> guard(mutex);
    written.push_back(report);
    return true;
  }
  hardware_device::DeviceBus bus() const override { return hardware_device::DeviceBus::USB; }
  std::string path() const override { return "/dev/hidraw7"; }
  std::string serial_number() const override { return "ZN01"; }
  std::int32_t vid() const override { return 0x2B9A; }
  std::int32_t pid() const override { return 0xA301; }
  std::int32_t usage_page() const override { return 0xFF00; }
  std::int32_t usage() const override { return 2; }
  std::uint16_t max_write_len() const override { return 20; }
  std::string native_id() const override { return "00123456"; }
  void assign_native_id(const std::string&) override {}
  void assign_vid_pid(std::int32_t, std::int32_t) override {}

  bool push(const bytes& report) {
    data_callback d;
    {
      std::lock_guard<std::mutex> guard(mutex);
      d = data;
    }
    return d && d(report);
  }

  std::mutex mutex;
  data_callback data;
  stop_callback stop;
  std::vector<bytes> written;
  int deinits = 0;
};

bytes long_report(std::uint8_t index, std::uint8_t first = 0x05) {
  bytes r(20, 0);
  r[0] = 0x11;
  r[1] = index;
  r[2] = first;
  return r;
}

TEST(TunnelDevice, RoutesReportsBySlotAndTheRestToTheReceiver) {
  auto transport = std::make_shared<fake_transport>();
  auto tunnel = std::make_shared<TunnelDevice>(transport, 3);
  std::vector<bytes> to_receiver;
  ASSERT_TRUE(tunnel->startReading([&](const bytes& r) {
    to_receiver.push_back(r);
    return true;
  }));
  auto item = tunnel->createItem(1, 0xB019);
  ASSERT_TRUE(item);
  std::vector<bytes> to_item;
  item->start_reading([&](const bytes& r) {
    to_item.push_back(r);
    return true;
  },
                      nullptr);
  // Index 2 is slot 1; 0, 1, 4 and 0xFF are not the item's.
  for (std::uint8_t index : {std::uint8_t{2}, std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{4}, std::uint8_t{0xFF}})
    EXPECT_TRUE(transport->push(long_report(index)));
  ASSERT_EQ(to_item.size(), 1u);
  EXPECT_EQ(to_item[0], long_report(0xFF));
  ASSERT_EQ(to_receiver.size(), 4u);
  EXPECT_EQ(to_receiver[0][1], 0);
  EXPECT_EQ(to_receiver[3][1], 0xFF);
  // A report for a slot whose item has gone goes to the receiver too, and so after deinit.
  item->deinit();
  EXPECT_TRUE(transport->push(long_report(2)));
  EXPECT_EQ(to_item.size(), 1u);
  EXPECT_EQ(to_receiver.size(), 5u);
  item.reset();
  EXPECT_FALSE(tunnel->getItem(1));
  EXPECT_TRUE(transport->push(long_report(2)));
  EXPECT_EQ(to_receiver.size(), 6u);
  EXPECT_FALSE(tunnel->getItem(3));
  EXPECT_FALSE(tunnel->createItem(3, 0xB019));
}

TEST(TunnelDevice, WritesCarryTheSlotsDeviceIndex) {
  auto transport = std::make_shared<fake_transport>();
  auto tunnel = std::make_shared<TunnelDevice>(transport, 6);
  auto item = tunnel->createItem(2, 0xB019);
  EXPECT_TRUE(item->write(long_report(0xFF, 0x07)));
  EXPECT_FALSE(item->write(long_report(0x01)));  // not the device index of a direct connection
  EXPECT_FALSE(item->write({0x11}));
  EXPECT_TRUE(tunnel->write(long_report(0xFF, 0x83)));
  ASSERT_EQ(transport->written.size(), 2u);
  EXPECT_EQ(transport->written[0], long_report(3, 0x07));
  EXPECT_EQ(transport->written[1], long_report(0xFF, 0x83));
}

TEST(TunnelDevice, ItemIdentity) {
  auto transport = std::make_shared<fake_transport>();
  auto tunnel = std::make_shared<TunnelDevice>(transport, 6);
  auto item = tunnel->createItem(2, 0xB019);
  EXPECT_EQ(item->path(), "/dev/hidraw7:2");
  EXPECT_EQ(item->native_id(), "A301_B019_2");
  EXPECT_EQ(item->serial_number(), "ZN01");
  EXPECT_EQ(item->vid(), 0x2B9A);
  EXPECT_EQ(item->pid(), 0xB019);
  item->assign_vid_pid(0x1234, 0xB020);
  EXPECT_EQ(item->pid(), 0xB020);
  EXPECT_EQ(item->vid(), 0x2B9A);
  item->assign_native_id("x");
  EXPECT_EQ(item->native_id(), "x");
  // Without a transport: the neutral answers.
  auto empty = std::make_shared<TunnelDevice>(nullptr, 2);
  EXPECT_FALSE(empty->startReading(nullptr));
  auto orphan = empty->createItem(0, 1);
  EXPECT_EQ(static_cast<int>(orphan->bus()), 3);
  EXPECT_EQ(orphan->vid(), 0);
  EXPECT_EQ(orphan->serial_number(), "");
  EXPECT_FALSE(orphan->write(long_report(0xFF)));
}

TEST(TunnelDevice, DeinitWaitsForACallbackThatRuns) {
  auto transport = std::make_shared<fake_transport>();
  auto tunnel = std::make_shared<TunnelDevice>(transport, 2);
  ASSERT_TRUE(tunnel->startReading(nullptr));
  auto item = tunnel->createItem(0, 1);
  std::promise<void> entered, leave;
  auto left = leave.get_future().share();
  std::atomic<bool> done{false};
  item->start_reading([&](const bytes&) {
    entered.set_value();
    left.wait();
    done = true;
    return true;
  },
                      nullptr);
  std::thread reader([&] { transport->push(long_report(1)); });
  entered.get_future().wait();
  auto deinit = std::async(std::launch::async, [&] { item->deinit(); });
  EXPECT_EQ(deinit.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  leave.set_value();
  deinit.wait();
  EXPECT_TRUE(done);
  reader.join();
  // The stop fan-out reaches the live items.
  int stops = 0;
  item->start_reading(nullptr, [&] { ++stops; });
  transport->stop();
  EXPECT_EQ(stops, 1);
  tunnel->stop();
  EXPECT_GE(transport->deinits, 1);
}

// A transport without a gate of its own: a write stays inside until the test lets it go, and a
// deinit that comes meanwhile is noted. What keeps the deinit behind the write here is the
// tunnel's own order alone.
class gateless_transport : public fake_transport {
 public:
  bool write(const bytes& report) override {
    {
      std::lock_guard<std::mutex> guard(inside_mutex);
      ++inside;
    }
    entered.notify_all();
    std::unique_lock<std::mutex> guard(inside_mutex);
    go_on.wait(guard, [&] { return let_go; });
    --inside;
    return true;
  }
  void deinit() override {
    {
      std::lock_guard<std::mutex> guard(inside_mutex);
      if (inside > 0) deinit_under_a_write = true;
    }
    fake_transport::deinit();
  }
  bool wait_entered() {
    std::unique_lock<std::mutex> guard(inside_mutex);
    return entered.wait_for(guard, std::chrono::seconds(10), [&] { return inside > 0; });
  }
  void let_writes_go() {
    {
      std::lock_guard<std::mutex> guard(inside_mutex);
      let_go = true;
    }
    go_on.notify_all();
  }

  std::mutex inside_mutex;
  std::condition_variable entered, go_on;
  int inside = 0;
  bool let_go = false;
  bool deinit_under_a_write = false;
};

TEST(TunnelDevice, StopDeinitsTheTransportOnlyOnceAPairedDevicesWriteHasEnded) {
  auto transport = std::make_shared<gateless_transport>();
  auto tunnel = std::make_shared<TunnelDevice>(transport, 6);
  ASSERT_TRUE(tunnel->startReading(nullptr));
  auto item = tunnel->createItem(0, 0xB019);
  auto write = std::async(std::launch::async, [&] { return item->write(long_report(0xFF, 0x07)); });
  ASSERT_TRUE(transport->wait_entered());
  auto stop = std::async(std::launch::async, [&] { tunnel->stop(); });
  // A stop that does not wait for the write deinitialises the transport at once.
  EXPECT_EQ(stop.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  transport->let_writes_go();
  stop.get();
  EXPECT_TRUE(write.get());
  EXPECT_FALSE(transport->deinit_under_a_write);
  EXPECT_EQ(transport->deinits, 1);
  EXPECT_FALSE(item->write(long_report(0xFF, 0x07)));
}

// The receiver's parent interface went and came back while a paired device's item was still
// held: the receiver's next protocol object opens the same child transport anew. The old
// tunnel writes nothing into it any more, and its end leaves it open.
TEST(TunnelDevice, AStoppedTunnelLeavesItsTransportToTheNextReceiverThatSharesIt) {
  auto transport = std::make_shared<fake_transport>();
  auto stale = std::make_shared<TunnelDevice>(transport, 6);
  ASSERT_TRUE(stale->startReading(nullptr));
  auto stale_item = stale->createItem(0, 0xB019);
  int stale_stops = 0;
  stale_item->start_reading(nullptr, [&] { ++stale_stops; });
  stale->stop();
  EXPECT_EQ(transport->deinits, 1);
  EXPECT_EQ(stale_stops, 1) << "the item's reader is told that nothing more comes";

  auto next = std::make_shared<TunnelDevice>(transport, 6);
  ASSERT_TRUE(next->startReading(nullptr));
  auto item = next->createItem(0, 0xB019);
  EXPECT_FALSE(stale_item->write(long_report(0xFF, 0x07)));
  EXPECT_FALSE(stale->write(long_report(0xFF, 0x83)));
  EXPECT_TRUE(item->write(long_report(0xFF, 0x09)));
  ASSERT_EQ(transport->written.size(), 1u);
  EXPECT_EQ(transport->written[0], long_report(1, 0x09));

  stale_item.reset();
  stale.reset();
  EXPECT_EQ(transport->deinits, 1);
  {
    std::lock_guard<std::mutex> guard(transport->mutex);
    EXPECT_TRUE(transport->data) << "the next receiver's reading goes on";
  }
  EXPECT_TRUE(item->write(long_report(0xFF, 0x0A)));
}

// The receiver reports the slot's device gone, or connected anew: whoever still holds the old
// item (a paired device still opening) neither writes into the slot nor waits for its answers.
TEST(TunnelDevice, AReleasedItemWritesNothingAndItsReaderIsToldThatNothingMoreComes) {
  auto transport = std::make_shared<fake_transport>();
  auto tunnel = std::make_shared<TunnelDevice>(transport, 6);
  ASSERT_TRUE(tunnel->startReading(nullptr));
  for (bool by_reconnection : {false, true}) {
    SCOPED_TRACE(by_reconnection ? "connected anew" : "removed");
    auto item = tunnel->createItem(2, 0xB019);
    int stops = 0, reports = 0;
    // The reader hears of it while the item still takes writes: a writer whose write is refused
    // for the release finds its reader told already.
    bool refusing_when_told = false;
    item->start_reading([&](const bytes&) { return ++reports > 0; },
                        [&] {
                          ++stops;
                          refusing_when_told = item->released();
                        });
    std::shared_ptr<TunnelDeviceItem> next;
    if (by_reconnection) {
      next = tunnel->createItem(2, 0xB019);
    } else {
      EXPECT_EQ(tunnel->releaseItem(2), item);
      EXPECT_FALSE(tunnel->getItem(2));
      EXPECT_FALSE(tunnel->releaseItem(2));
    }
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(refusing_when_told);
    EXPECT_TRUE(item->released());
    const auto before = transport->written.size();
    EXPECT_FALSE(item->write(long_report(0xFF, 0x07)));
    EXPECT_EQ(transport->written.size(), before);
    transport->push(long_report(3));
    EXPECT_EQ(reports, 0);
    // A reader that starts on the released item learns it at once; a read failure tells no one twice.
    int late_stops = 0;
    item->start_reading(nullptr, [&] { ++late_stops; });
    EXPECT_EQ(late_stops, 1);
    transport->stop();
    EXPECT_EQ(late_stops, 1);
    if (next) {
      EXPECT_FALSE(next->released());
      EXPECT_TRUE(next->write(long_report(0xFF, 0x07)));
    }
  }
}

// The receiver removed while a paired device's request is on the bus (the child interface holds
// its answer): the tunnel's stop lets that write end before the shared HID transport closes its
// connection and goes, and the write fails as one to a removed device.
TEST(TunnelDevice, StopWaitsForAPairedDevicesWriteUnderWay) {
  hvx::testing::emulator_process emulator(nlohmann::json{
      {"devices",
       {{{"id", "child"}, {"kind", "hid"}, {"vendor_id", 0x2B9A}, {"product_id", 0xA301}, {"ports", {4}},
         {"usages", {{0xFF00, 2}}}}}}});
  ASSERT_TRUE(emulator.ready());
  auto hid = hvx::platform::hid::make_bus_hid_service(hvx::platform::bus::client::connect(emulator.bus_path()));
  std::shared_ptr<hardware_device::HIDDevice> transport;
  for (const auto& node : hid->devices()) {
    std::vector<device_detection::hid_info> infos;
    device_detection::make_hid_infos(node, infos);
    if (!infos.empty()) transport = std::make_shared<hardware_device::HIDDevice>(infos.front(), 62, hid);
  }
  ASSERT_TRUE(transport && transport->init());
  auto tunnel = std::make_shared<TunnelDevice>(transport, 6);
  ASSERT_TRUE(tunnel->startReading(nullptr));
  auto item = tunnel->createItem(0, 0xB019);
  ASSERT_EQ(emulator.command({{"cmd", "hold"}, {"device", "child"}, {"op", "hid_output"}})["ok"], true);
  auto write = std::async(std::launch::async, [&] { return item->write(long_report(0xFF, 0x07)); });
  ASSERT_TRUE(emulator.wait_held("child"));
  ASSERT_EQ(emulator.command({{"cmd", "unplug"}, {"device", "child"}})["ok"], true);
  auto closed_meanwhile = emulator.release_after("child", std::chrono::milliseconds(300), "hid_close");
  tunnel->stop();
  EXPECT_EQ(closed_meanwhile.get().size(), 0u) << "the shared transport closed under the write";
  EXPECT_FALSE(write.get());
  EXPECT_FALSE(item->write(long_report(0xFF, 0x07)));
}

}  // namespace
}  // namespace hvx::devices
