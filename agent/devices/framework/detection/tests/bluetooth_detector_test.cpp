// The Bluetooth detector: against the emulator process for the SDP reads, retries and
// time-outs, and against an in-process fake of the Bluetooth layer for the notifications the
// system fails to deliver. Time is a manual clock throughout.
#include <gtest/gtest.h>

#include <algorithm>

#include "detection/bluetooth_detector.hpp"
#include "emulator_process.hpp"
#include "log_watch.hpp"
#include "manual_scheduler.hpp"
#include "platform/bus/client.hpp"
#include "recording_receiver.hpp"

namespace device_detection {
namespace {

using hvx::testing::emulator_process;
using testing::manual_scheduler;
using testing::recording_receiver;
using namespace std::chrono_literals;
namespace bt = hvx::platform::bluetooth;

// Checks the order of reads, retries, reports and removals in the Bluetooth detector. One fixture
// serves devices from an emulator process, whose notifications arrive on another thread, so those
// tests wait with run_until. The other uses an in-process service that can change its device list
// without notifying, which leaves the discovery to the detector's timer. In both, detector timers
// fire only when a test advances the manual clock, so read counts and log counts can be exact.
constexpr int vid = 0x46d;
constexpr int headset = 0x0a8f;  // reported once its ids are read
constexpr int serial_headset = 0x0a90;  // also needs its RFCOMM channel

nlohmann::json headset_entry(const std::string& id, const std::string& address, int pid, nlohmann::json extra) {
  nlohmann::json e{{"id", id}, {"kind", "bluetooth"}, {"address", address}, {"pnp", {{"vendor_id", vid}, {"product_id", pid}}}};
  // The update replaces whole top-level keys, so a test that passes its own "pnp" object must
  // repeat the vendor and product ids beside missing_reads.
  if (extra.is_object()) e.update(extra);
  return e;
}

// The receiver is declared before the configuration because the configuration's callbacks point
// into it. Detectors are locals of the tests and so are destroyed before any fixture member.
struct BluetoothDetection : ::testing::Test {
  manual_scheduler sched;
  recording_receiver receiver;
  detection_config config = receiver.config();
  hvx::testing::log_watch log;
  std::unique_ptr<emulator_process> emulator;
  std::shared_ptr<bt::classic_service> classic;

  BluetoothDetection() {
    config.bluetooth.filter.m_bt_devices.add(vid, headset);
    config.bluetooth.filter.m_bt_devices.add(vid, serial_headset);
    // The serial headset is on both lists: the first makes it a supported device, the second makes
    // its report wait for the channel.
    config.bluetooth.filter.m_dynamic_rfcomm_devices.add(vid, serial_headset);
  }
  // Must run before a test makes its detector, because it creates the service the detector takes.
  // The emulator starts first since the client connects to its bus path.
  void serve(nlohmann::json devices) {
    emulator = std::make_unique<emulator_process>(nlohmann::json{{"devices", std::move(devices)}});
    classic = bt::make_bus_bluetooth_system(hvx::platform::bus::client::connect(emulator->bus_path()))->classic();
  }
  // Counts the read requests the emulator received for one service, which shows retries that the
  // detector itself does not report.
  std::size_t sdp_reads(const std::string& service) {
    auto all = emulator->requests("bt_sdp_record");
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const auto& r) { return r["service"] == service; }));
  }
  // Moves the clock one retry period at a time, so each step gives a pending read one more
  // attempt.
  void tick(int times) {
    for (int i = 0; i < times; ++i) sched.advance(SdpProvider::retry_period);
  }
};

TEST_F(BluetoothDetection, IdsAreReadWithRetriesBeforeTheDeviceIsReported) {
  serve({headset_entry("hs", "00-1B-66-AA-BB-CC", headset, {{"pnp", {{"vendor_id", vid}, {"product_id", headset}, {"missing_reads", 3}}}})});
  BluetoothDetector detector(sched, classic);
  detector.start_notifying(config.bluetooth);
  // The first read happens within start_notifying, before the clock moves.
  EXPECT_EQ(sdp_reads("pnp"), 1u);
  // With three missing reads, the read at the start and these two ticks all fail; the third tick
  // makes the fourth read, which succeeds.
  tick(2);
  EXPECT_EQ(receiver.size(), 0u);
  tick(1);
  ASSERT_EQ(receiver.size(), 1u);
  EXPECT_EQ(sdp_reads("pnp"), 4u);
  auto record = receiver.bt().at(0);
  EXPECT_EQ(record.vendor_id, vid);
  EXPECT_EQ(record.product_id, headset);
  EXPECT_EQ(record.MAC_address, "00-1B-66-AA-BB-CC");
  // The container id is the address in lower case, while the record's address keeps its own case.
  EXPECT_EQ(record.container_id, "00-1b-66-aa-bb-cc");
  EXPECT_TRUE(record.initial_enumeration);
  EXPECT_EQ(record.bt_channel, 0);
  // Removal arrives on the bus thread and is handled on the scheduler, with the cached record.
  emulator->command({{"cmd", "unplug"}, {"device", "hs"}});
  // The clock stays still here; the wait is in real time because the removal comes from the
  // emulator.
  ASSERT_TRUE(sched.run_until([&] { return receiver.size() == 2; }));
  EXPECT_EQ(receiver.whats().back(), "-bt 00-1B-66-AA-BB-CC");
  EXPECT_EQ(log.count("[BluetoothDetector] disconnect notification in a worker thread"), 1u);
}

TEST_F(BluetoothDetection, PnpReadsGiveUpAfterSixtyAndResumeWithTheNextStart) {
  serve({headset_entry("hs", "00-1B-66-AA-BB-CC", headset, {{"pnp", {{"vendor_id", vid}, {"product_id", headset}, {"missing_reads", 70}}}})});
  BluetoothDetector detector(sched, classic);
  detector.start_notifying(config.bluetooth);
  tick(65);
  // One read at the start and 59 retries make the limit of 60; the remaining ticks of the 65 must
  // add none.
  EXPECT_EQ(sdp_reads("pnp"), 60u);
  EXPECT_EQ(log.count("Stop trying to obtain PNP info"), 1u);
  EXPECT_EQ(receiver.size(), 0u);
  detector.stop_notifying();
  detector.start_notifying(config.bluetooth);
  EXPECT_EQ(log.count("Another attempt to read PNP info"), 1u);
  // The restart makes read 61 at once and ten ticks bring the total to 71. Reads up to 70 are
  // missing, so the last tick is the one that succeeds.
  tick(10);
  ASSERT_EQ(receiver.size(), 1u);
  EXPECT_EQ(sdp_reads("pnp"), 71u);
}

// Device a misses two channel reads and is reported on the third, after two ticks. Device b never
// gets its channel within the attempts allowed, yet it is still reported, with channel 0 in place
// of the number.
TEST_F(BluetoothDetection, ChannelIsReadWithRetriesAndAGivenUpChannelIsZero) {
  serve({headset_entry("a", "00-00-00-00-00-0A", serial_headset, {{"serial_port", {{"channel", 5}, {"missing_reads", 2}}}}),
         headset_entry("b", "00-00-00-00-00-0B", serial_headset, {{"serial_port", {{"channel", 7}, {"missing_reads", -1}}}})});
  BluetoothDetector detector(sched, classic);
  detector.start_notifying(config.bluetooth);
  tick(2);
  ASSERT_EQ(receiver.size(), 1u);
  EXPECT_EQ(receiver.bt()[0].bt_channel, 5);
  // Enough further periods for the detector to give up on the second device.
  tick(10);
  ASSERT_EQ(receiver.size(), 2u);
  EXPECT_EQ(receiver.bt()[1].MAC_address, "00-00-00-00-00-0B");
  EXPECT_EQ(receiver.bt()[1].bt_channel, 0);
  EXPECT_EQ(log.count("Stop trying to obtain RFCOMM channel number"), 1u);
  // Only the first device handled during the registration is an initial enumeration.
  EXPECT_TRUE(receiver.bt()[0].initial_enumeration);
  EXPECT_FALSE(receiver.bt()[1].initial_enumeration);
}

TEST_F(BluetoothDetection, SdpQueryBeforeTheChannelOnOlderSystemsAndItsTimeOut) {
  serve({headset_entry("q", "00-00-00-00-00-01", serial_headset, {{"serial_port", {{"channel", 3}, {"needs_query", true}}}}),
         headset_entry("mute", "00-00-00-00-00-02", serial_headset,
                       {{"serial_port", {{"channel", 4}, {"needs_query", true}}}, {"query_delay_ms", -1}})});
  BluetoothDetector detector(sched, classic, {true, false});
  detector.start_notifying(config.bluetooth);
  EXPECT_EQ(log.count("Starting SDP query"), 2u);
  // Waiting without advancing the clock lets the first device's answer arrive while the other
  // query cannot time out yet.
  ASSERT_TRUE(sched.run_until([&] { return receiver.size() == 1; }));
  EXPECT_EQ(log.count("SDP query finished: 0"), 1u);
  EXPECT_EQ(receiver.bt()[0].bt_channel, 3);
  // One full time-out on the manual clock ends the unanswered query, and the device is then
  // reported with channel 0.
  sched.advance(SdpProvider::query_timeout);
  ASSERT_EQ(receiver.size(), 2u);
  EXPECT_EQ(log.count("SDP query timeout"), 1u);
  EXPECT_EQ(receiver.bt()[1].bt_channel, 0);
}

TEST_F(BluetoothDetection, RestartReplaysTheCacheWithoutNewSdpReadsAndUnsupportedStaysSilent) {
  serve({headset_entry("hs", "00-1B-66-AA-BB-CC", headset, nlohmann::json::object()), headset_entry("other", "00-00-00-00-00-99", 0x1111, nlohmann::json::object())});
  BluetoothDetector detector(sched, classic);
  detector.start_notifying(config.bluetooth);
  // The product 0x1111 is on no list, so only the headset is reported.
  ASSERT_EQ(receiver.size(), 1u);
  std::size_t reads = sdp_reads("pnp");
  detector.stop_notifying();
  recording_receiver second;
  auto config2 = second.config();
  // The second configuration brings callbacks only, so the filter has to be copied for the headset
  // to be accepted again.
  config2.bluetooth.filter = config.bluetooth.filter;
  detector.start_notifying(config2.bluetooth);
  EXPECT_EQ(second.whats(), (std::vector<std::string>{"+bt 00-1B-66-AA-BB-CC"}));
  EXPECT_EQ(log.count("Device found in notifier's cache [00-1B-66-AA-BB-CC]"), 1u);
  // An unchanged count shows that the ids came from the cache and not from a new read.
  EXPECT_EQ(sdp_reads("pnp"), reads);
  // The first receiver gets nothing from the restart, since its callbacks belonged to the earlier
  // start.
  EXPECT_EQ(receiver.size(), 1u);
}

TEST_F(BluetoothDetection, DeviceLeavingWhileItsIdsAreReadIsNeverReported) {
  serve({headset_entry("hs", "00-1B-66-AA-BB-CC", headset, {{"pnp", {{"vendor_id", vid}, {"product_id", headset}, {"missing_reads", 5}}}})});
  BluetoothDetector detector(sched, classic);
  detector.start_notifying(config.bluetooth);
  emulator->command({{"cmd", "unplug"}, {"device", "hs"}});
  // Waits until the removal has been handled; ticking earlier could let a retry complete while the
  // device still counts as present.
  ASSERT_TRUE(sched.run_until([&] { return log.count("[BluetoothDetector] removal of IOBluetoothDevice") == 1; }));
  // Twenty periods are well past the five missing reads, so a retry left running would have
  // reported the device by now.
  tick(20);
  EXPECT_EQ(receiver.size(), 0u);
}

// ---- notifications the system fails to deliver, on an in-process Bluetooth layer ----

class fake_device final : public bt::classic_device {
 public:
  // A device whose ids and channel are available at the first read, so presence tests need no
  // retries. Identity is the object, not the address: two instances may carry the same address.
  fake_device(std::string address, int pid) : m_address(std::move(address)), m_pid(pid) {}
  std::string address_string() const override { return m_address; }
  std::optional<bt::pnp_information> cached_pnp_information() override { return bt::pnp_information{vid, m_pid}; }
  std::optional<std::uint8_t> cached_serial_port_channel() override { return 1; }
  int perform_sdp_query(std::function<void(int)>) override { return -1; }
  std::string name() const override { return {}; }
  bool is_connected() const override { return true; }
  int open_connection() override { return 0; }
  int close_connection() override { return 0; }

 private:
  std::string m_address;
  int m_pid;
};

// Keeps a list of connected devices and a list of registrations, which a test changes through
// connect and disconnect. Callbacks run directly on the calling thread, so their effects can be
// checked as soon as the call returns.
class fake_classic_service final : public bt::classic_service {
 public:
  struct entry {
    device_callback callback;
    bt::classic_device_ptr device;  // null for connect registrations
  };
  // Stands for one registration: destroying it removes the entry and ends the callbacks. It refers
  // to the service, which must therefore outlive it.
  class token final : public hvx::platform::watch_token {
   public:
    token(fake_classic_service& s, std::shared_ptr<entry> e) : m_service(s), m_entry(std::move(e)) {}
    ~token() override { std::erase(m_service.m_entries, m_entry); }

   private:
    fake_classic_service& m_service;
    std::shared_ptr<entry> m_entry;
  };

  hvx::platform::watch_ptr register_connect(device_callback cb) override {
    // Devices already connected are reported during the registration itself, before the entry is
    // stored and the token returned. The callback must not change the connected list, which is
    // being iterated.
    for (const auto& d : connected) cb(d);
    auto e = std::make_shared<entry>(entry{std::move(cb), nullptr});
    m_entries.push_back(e);
    return std::make_unique<token>(*this, e);
  }
  hvx::platform::watch_ptr register_disconnect(const bt::classic_device_ptr& device, device_callback cb) override {
    auto e = std::make_shared<entry>(entry{std::move(cb), device});
    m_entries.push_back(e);
    return std::make_unique<token>(*this, e);
  }
  int open_rfcomm(const std::string&, std::uint8_t, bt::rfcomm_events, std::unique_ptr<bt::rfcomm_channel>&) override {
    return bt::general_error;
  }
  bt::classic_device_ptr device_with_address(const std::string&) override { return nullptr; }

  // With notify false the device is added to the list but no callback runs, as when the system
  // loses a notification.
  void connect(const bt::classic_device_ptr& d, bool notify = true) {
    connected.push_back(d);
    if (!notify) return;
    // The loop runs over a copy because a callback may add or drop registrations, which would
    // invalidate iterators into the member. The shared entries stay alive for the loop even if
    // their tokens are destroyed meanwhile.
    auto entries = m_entries;
    for (const auto& e : entries)
      if (!e->device) e->callback(d);
  }
  // Calls only the registrations made for this very object; another object with the same address
  // is not told.
  void disconnect(const bt::classic_device_ptr& d, bool notify = true) {
    std::erase(connected, d);
    if (!notify) return;
    auto entries = m_entries;
    for (const auto& e : entries)
      if (e->device == d) e->callback(d);
  }

  std::vector<bt::classic_device_ptr> connected;

 private:
  std::vector<std::shared_ptr<entry>> m_entries;
};

struct BluetoothPresence : ::testing::Test {
  manual_scheduler sched;
  recording_receiver receiver;
  detection_config config = receiver.config();
  hvx::testing::log_watch log;
  std::shared_ptr<fake_classic_service> classic = std::make_shared<fake_classic_service>();
  static constexpr int unreliable = 0x0b00;

  BluetoothPresence() {
    config.bluetooth.filter.m_bt_devices.add(vid, headset);
    config.bluetooth.filter.m_bt_devices.add(vid, unreliable);
    // The unreliable product is also on the supported list, so it is reported normally and differs
    // only in how its removal is found.
    config.bluetooth.filter.m_unreliable_enumeration_devices.add(vid, unreliable);
  }
  // Each call makes a new object, even for an address already used.
  bt::classic_device_ptr device(const std::string& address, int pid = headset) { return std::make_shared<fake_device>(address, pid); }
};

TEST_F(BluetoothPresence, TimerFindsMissedArrivalsAndRemovals) {
  BluetoothDetector detector(sched, classic);
  detector.start_notifying(config.bluetooth);
  auto a = device("AA");
  classic->connect(a, false);
  // No callback ran for the arrival, so one full presence period is needed before the timer's
  // check can find it.
  sched.advance(BluetoothDetector::presence_period);
  EXPECT_EQ(log.count("[BluetoothDetector] timer discovered arrival of IOBluetoothDevice"), 1u);
  EXPECT_EQ(receiver.whats(), (std::vector<std::string>{"+bt AA"}));
  classic->disconnect(a, false);
  sched.advance(BluetoothDetector::presence_period);
  EXPECT_EQ(log.count("[BluetoothDetector] timer discovered removal of IOBluetoothDevice [AA]"), 1u);
  EXPECT_EQ(receiver.whats().back(), "-bt AA");
}

// A notified arrival in each of four periods keeps the check from running, so the silent removal
// stays unnoticed until the periods become quiet.
TEST_F(BluetoothPresence, ActivityInEveryPeriodSkipsTheCheck) {
  BluetoothDetector detector(sched, classic);
  detector.start_notifying(config.bluetooth);
  auto gone = device("GONE");
  classic->connect(gone);
  classic->disconnect(gone, false);  // silently: only the check would find it
  for (int i = 0; i < 4; ++i) {
    classic->connect(device("N" + std::to_string(i)));
    sched.advance(BluetoothDetector::presence_period);
  }
  EXPECT_EQ(log.count("timer discovered removal"), 0u);
  // Two periods without activity follow; the count of one shows that the removal is found, and
  // found only once.
  sched.advance(BluetoothDetector::presence_period);
  sched.advance(BluetoothDetector::presence_period);
  EXPECT_EQ(log.count("timer discovered removal of IOBluetoothDevice [GONE]"), 1u);
}

TEST_F(BluetoothPresence, UnreliableProductsAreRemovedOnlyByTheirDisconnect) {
  BluetoothDetector detector(sched, classic);  // a system of the newer kind
  detector.start_notifying(config.bluetooth);
  auto u = device("UU", unreliable);
  classic->connect(u);
  classic->disconnect(u, false);
  // Three quiet periods would reveal the removal of an ordinary product, yet here the arrival must
  // remain the only report.
  sched.advance(BluetoothDetector::presence_period * 3);
  EXPECT_EQ(receiver.whats(), (std::vector<std::string>{"+bt UU"}));
  // Puts the device back on the list silently, so that the notified disconnect that follows is the
  // sole source of the removal report.
  classic->connect(u, false);
  classic->disconnect(u);
  EXPECT_EQ(receiver.whats().back(), "-bt UU");
}

TEST_F(BluetoothPresence, SecondObjectWithTheSameAddressIsTrackedButNotReported) {
  BluetoothDetector detector(sched, classic);
  detector.start_notifying(config.bluetooth);
  auto first = device("AA");
  auto second = device("AA");
  classic->connect(first);
  // The same object again is logged as a repeated arrival, whereas a different object with a known
  // address takes the other path below.
  classic->connect(first);
  EXPECT_EQ(log.count("repeated arrival of IOBluetoothDevice"), 1u);
  classic->connect(second);
  EXPECT_EQ(log.count("with the same MAC as a known device"), 1u);
  EXPECT_EQ(receiver.whats(), (std::vector<std::string>{"+bt AA"}));
  // The removal is reported under the shared address when the second object disconnects, although
  // the first is still on the connected list.
  classic->disconnect(second);
  EXPECT_EQ(receiver.whats().back(), "-bt AA");
}

}  // namespace
}  // namespace device_detection
