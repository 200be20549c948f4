// The two features with threads of their own: the speakerphone, which keeps the bridged
// peripherals in step with its connected slots, and the earbuds' role switching.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "agent/devices/vortel/protocol/earbud_features.h"
#include "agent/devices/vortel/protocol/speakerphone_feature.h"
#include "common/testing/cadro_root_test.h"
#include "common/util/async_job.h"
#include "common/util/thread_start.h"
#include "log_watch.hpp"
#include "scripted_device.h"

namespace vortelpp {
namespace {

using hvx::testing::eventually;
using testing::bytes;
using testing::reply;
using testing::scripted_device;

bytes state(std::uint32_t connected, std::uint32_t changed) {
  bytes b;
  for (std::uint32_t word : {connected, changed})
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(word >> shift));
  return b;
}

// A paired slot's record: address 00:1B:66:00:00:<n>, ids 0x2B9A and 0x0A00 + n, and a name.
bytes record(std::uint8_t n, const std::string& name = "") {
  bytes b{0x00, 0x1B, 0x66, 0x00, 0x00, n, 0x2B, 0x9A, 0x0A, n};
  if (!name.empty()) {
    b.push_back(static_cast<std::uint8_t>(name.size()));
    b.insert(b.end(), name.begin(), name.end());
  }
  return b;
}

// A latch a scripted request or role switch can wait on.
struct gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool entered = false;
  bool open = false;
  void pass() {
    std::unique_lock lock(mutex);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [this] { return open; });
  }
  bool wait_entered() {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10), [this] { return entered; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

// The jobs' timers have their thread, as in the agent, before the system refuses threads: the
// loops' retries tick on it.
void start_the_jobs_timers() { hvx::util::timer_retry started(std::chrono::milliseconds(1), [] { return true; }); }

struct Speakerphone : ::testing::Test {
  scripted_device device;
  hvx::testing::log_watch log;
  std::mutex mutex;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> connection_callbacks;
  // Declared last, so ended first: its loop logs and calls back into the members above until
  // it has ended, and a test may end before the loop's last callback.
  std::unique_ptr<Feature0306iBTSpeakerPhone> phone = std::make_unique<Feature0306iBTSpeakerPhone>(device, 8);
  void listen() {
    phone->subscribe(nullptr, nullptr,
                     [this](std::uint32_t c, std::uint32_t ch) {
                       std::lock_guard lock(mutex);
                       connection_callbacks.emplace_back(c, ch);
                     },
                     nullptr);
  }
  std::size_t callbacks() {
    std::lock_guard lock(mutex);
    return connection_callbacks.size();
  }
};

TEST_F(Speakerphone, SlotsConnectedAtTheStartBecomePeripheralsOnce) {
  listen();
  device.expect(reply::ok(state(0x05, 0x05)));
  device.expect(reply::ok(record(0, "Phone")));
  device.expect(reply::ok(record(2)));
  phone->init();
  ASSERT_TRUE(device.wait_peripheral_calls(2));
  ASSERT_TRUE(eventually([&] { return callbacks() == 1; }));
  EXPECT_EQ(device.peripheral_calls(),
            (std::vector<std::string>{"info 0 00:1B:66:00:00:00 Phone", "info 2 00:1B:66:00:00:02 "}));
  const auto sent = device.sent();
  EXPECT_EQ(sent[0].header & 0xF0, 0x20);
  EXPECT_EQ(sent[1].params(), bytes{0x00});
  EXPECT_EQ(sent[2].params(), bytes{0x02});
  EXPECT_EQ(sent[2].header & 0xF0, 0xC0);
  std::lock_guard lock(mutex);
  EXPECT_EQ(connection_callbacks[0], std::make_pair(0x05u, 0x05u));
}

// Started while the system refuses threads, the loop is asked for again on the timer: the slots
// connected at the start become peripherals once a thread can be had, with no event after it.
// Before, they waited for a connection event that a dock whose headset stays connected never
// sends, and the headset behind it was never listed.
TEST_F(Speakerphone, SlotsConnectedAtAStartWhileNoThreadCanBeHadBecomePeripheralsOnceOneCanBe) {
  listen();
  device.expect(reply::ok(state(0x04, 0x04)));
  device.expect(reply::ok(record(2)));
  start_the_jobs_timers();
  hvx::util::refuse_thread_starts_for_testing(true);
  phone->init();
  EXPECT_TRUE(device.sent().empty());
  hvx::util::refuse_thread_starts_for_testing(false);
  ASSERT_TRUE(device.wait_peripheral_calls(1));
  EXPECT_EQ(device.peripheral_calls(), std::vector<std::string>{"info 2 00:1B:66:00:00:02 "});
  EXPECT_EQ(log.count("[Vortel++][Feature0306iBTSpeakerPhone] No thread for the connection loop (thread constructor "
                      "failed: Resource temporarily unavailable): the connection events wait for one"),
            1u);
  ASSERT_TRUE(eventually(
      [&] { return log.count("[Vortel++][Feature0306iBTSpeakerPhone] The connection loop has its thread") == 1; }));
}

TEST_F(Speakerphone, AnEventBeforeTheFirstReadWinsOverIt) {
  device.on_request = [this](const testing::sent_fragment& f) {
    if ((f.header & 0xF0) == 0x20) phone->onEvent(2, state(0x02, 0x02));
  };
  device.expect(reply::ok(state(0x01, 0x01)));
  device.expect(reply::ok(record(1)));
  phone->init();
  ASSERT_TRUE(device.wait_peripheral_calls(1));
  EXPECT_EQ(device.peripheral_calls(), std::vector<std::string>{"info 1 00:1B:66:00:00:01 "});
  ASSERT_TRUE(eventually([&] { return log.count("Connect update [0x00000000][0x00000002]") == 1; }));
  EXPECT_EQ(log.count("[Vortel++][Feature0306iBTSpeakerPhone::loop] Early connection event"), 1u);
  device.on_request = nullptr;
}

TEST_F(Speakerphone, ConnectionEventsChangeThePeripheralsInSlotOrder) {
  listen();
  device.expect(reply::error(1));  // no first read
  phone->init();
  ASSERT_TRUE(eventually([&] { return log.count("[Vortel++][Feature0306iBTSpeakerPhone::getConnectionState] Failure") == 1; }));
  device.expect(reply::ok(record(2)));
  phone->onEvent(2, state(0x04, 0x04));
  ASSERT_TRUE(eventually([&] { return callbacks() == 1; }));
  // Slot 5 connects and slot 2 disconnects in one event.
  device.expect(reply::ok(record(5)));
  phone->onEvent(2, state(0x20, 0x24));
  ASSERT_TRUE(eventually([&] { return callbacks() == 2; }));
  EXPECT_EQ(device.peripheral_calls(),
            (std::vector<std::string>{"info 2 00:1B:66:00:00:02 ", "forget 2", "info 5 00:1B:66:00:00:05 "}));
  // The same state again: logged, nothing else.
  phone->onEvent(2, state(0x20, 0x24));
  // Only the changed slots differ: no peripheral change, but the callback.
  phone->onEvent(2, state(0x20, 0x00));
  ASSERT_TRUE(eventually([&] { return callbacks() == 3; }));
  EXPECT_EQ(log.count("Connect update [0x00000020][0x00000020]"), 2u);
  EXPECT_EQ(device.peripheral_calls().size(), 3u);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(connection_callbacks[2], std::make_pair(0x20u, 0x00u));
  }
  // A slot whose record cannot be read is not registered.
  device.expect(reply::ok({0x01, 0x02}));
  phone->onEvent(2, state(0x21, 0x01));
  ASSERT_TRUE(eventually([&] { return callbacks() == 4; }));
  EXPECT_EQ(log.count("[Vortel++][Feature0306iBTSpeakerPhone::getPairedDeviceInfo] Failure"), 1u);
  EXPECT_EQ(device.peripheral_calls().size(), 3u);
  phone->onEvent(2, bytes(7, 0));
  EXPECT_EQ(log.count("[Vortel++][Feature0306iBTSpeakerPhone::onConnectStateChangeEvent] Payload error"), 1u);
  EXPECT_EQ(log.count("[Vortel++][Feature0306iBTSpeakerPhone::onEvent] [2]"), 6u);
}

TEST_F(Speakerphone, DestructionWaitsForTheRunningPass) {
  gate blocked;
  device.on_request = [&](const testing::sent_fragment& f) {
    if ((f.header & 0xF0) == 0xC0) blocked.pass();
  };
  device.expect(reply::error(1));
  phone->init();
  // States reported before the loop's first read are dropped: wait for it.
  ASSERT_TRUE(eventually([&] { return log.count("getConnectionState] Failure") == 1; }));
  device.expect(reply::ok(record(0)));
  device.expect(reply::ok(record(1)));
  phone->onEvent(2, state(0x01, 0x01));
  ASSERT_TRUE(blocked.wait_entered());
  phone->onEvent(2, state(0x03, 0x02));
  auto destroyed = std::async(std::launch::async, [this] { phone.reset(); });
  EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  blocked.release();
  destroyed.get();
  EXPECT_EQ(device.peripheral_calls().front(), "info 0 00:1B:66:00:00:00 ");
  device.on_request = nullptr;
}

TEST_F(Speakerphone, ScanPairingAndAudioEvents) {
  device.expect(reply::error(1));
  phone->init();
  ASSERT_TRUE(eventually([&] { return log.count("getConnectionState] Failure") == 1; }));
  std::vector<std::string> seen;
  std::mutex m;
  phone->subscribe([&](const BluetoothInfo& i) { std::lock_guard l(m); seen.push_back("scan " + i.address.to_string() + " [" + i.name + "] " + std::to_string(i.scanValue)); },
                   [&](const AudioStateInfo& a) { std::lock_guard l(m); seen.push_back("audio " + std::to_string(a.byte0) + std::to_string(a.byte1)); },
                   nullptr,
                   [&](PairingState s, std::uint32_t p, std::uint32_t c) {
                     std::lock_guard l(m);
                     seen.push_back("pairing " + std::to_string(static_cast<int>(s)) + " " + std::to_string(p) + " " + std::to_string(c));
                   });
  bytes scan14{0x00, 0x1B, 0x66, 0x00, 0x00, 0x09, 0x2B, 0x9A, 0x0A, 0x09, 0x01, 0x00, 0x01, 0x02};
  bytes scan20 = scan14;
  scan20.push_back(10);
  scan20.resize(20, 'x');
  bytes named = scan14;
  named.push_back(1);
  named.push_back('Z');
  phone->onEvent(1, scan14);
  phone->onEvent(1, scan20);
  phone->onEvent(1, named);
  phone->onEvent(1, bytes(13, 0));
  phone->onEvent(3, bytes(8, 0));
  phone->onEvent(3, {0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01});
  phone->onEvent(0, {0x01});
  phone->onEvent(0, {0x01, 0x02});
  std::lock_guard l(m);
  EXPECT_EQ(seen, (std::vector<std::string>{"scan 00:1B:66:00:00:09 [] 258", "scan 00:1B:66:00:00:09 [] 258",
                                            "scan 00:1B:66:00:00:09 [Z] 258", "pairing 2 1 1", "audio 12"}));
  EXPECT_EQ(log.count("[Vortel++][Feature0306iBTSpeakerPhone::onScanResultEvent] Failed to read Bluetooth info"), 1u);
  EXPECT_EQ(log.error_lines().size(), 2u);  // the failed first read and the short scan result
}

TEST_F(Speakerphone, Requests) {
  device.expect(reply::error(1));
  phone->init();
  ASSERT_TRUE(eventually([&] { return device.sent().size() == 1; }));
  for (int i = 0; i < 9; ++i) device.expect(reply::ok());
  EXPECT_TRUE(phone->cancel());
  EXPECT_TRUE(phone->unpair(0, 5));
  EXPECT_TRUE(phone->unpair(1, 5));
  EXPECT_TRUE(phone->connect(0, 3));
  EXPECT_TRUE(phone->disconnect(0, 3));
  EXPECT_TRUE(phone->scan(120));
  EXPECT_TRUE(phone->goDiscoverable(0x0102));
  EXPECT_TRUE(phone->pair({0x00, 0x1B, 0x66, 0x00, 0x00, 0x09}));
  EXPECT_TRUE(phone->setAudio(static_cast<SwitchMode>(3)));
  const std::vector<std::pair<int, bytes>> expected = {
      {8, {0x00}}, {11, {0x05}}, {11, {0x85}}, {9, {0x03}}, {10, {0x03}}, {5, {0x00, 0x78}},
      {7, {0x01, 0x02}}, {6, {0x00, 0x1B, 0x66, 0x00, 0x00, 0x09}}, {4, {0x03}}};
  const auto sent = device.sent();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((sent[1 + i].header >> 4) & 0x0F, expected[i].first) << i;
    EXPECT_EQ(sent[1 + i].params(), expected[i].second) << i;
  }
  device.expect(reply::ok({0x07, 0x08, 0x02}));
  device.expect(reply::ok({0x01}));
  device.expect(reply::ok({0x02, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00}));
  SpeakerPhoneCapability capability;
  EXPECT_TRUE(phone->getInfo(capability));
  EXPECT_EQ(capability.flagBit1, 1);
  EXPECT_EQ(capability.flagBit0, 0);
  AudioStateInfo audio;
  EXPECT_FALSE(phone->getAudioState(audio));
  PairingState pairing;
  std::uint32_t paired = 0, changed = 0;
  EXPECT_FALSE(phone->getPairingState(pairing, paired, changed));
  EXPECT_EQ(log.count("[Vortel++][Feature0306iBTSpeakerPhone::getPairingState] Failure"), 1u);
}

struct RoleSwitch : ::testing::Test {
  scripted_device device;
  hvx::testing::log_watch log;
  std::mutex mutex;
  std::vector<std::string> switches;
  // Ended first, as the speakerphone is: its loop calls back into the members above.
  std::unique_ptr<Feature0614iTWBudsRoleSwitching> buds;
  void start(std::uint32_t right_primary) {
    device.info.rightPrimary = right_primary;
    device.expect(reply::ok());
    buds = std::make_unique<Feature0614iTWBudsRoleSwitching>(device, 9);
    buds->init();
    buds->subscribe([this](const TwsInfo& info) {
      std::lock_guard lock(mutex);
      switches.push_back(info.primary.serialNumber + (info.secondary ? "+" + info.secondary->serialNumber : ""));
    });
  }
  std::size_t seen() {
    std::lock_guard lock(mutex);
    return switches.size();
  }
};

TEST_F(RoleSwitch, InitTurnsReportsOnAndEachSwitchReadsBothEarbuds) {
  TwsInfo both;
  both.primary.serialNumber = "L";
  both.secondary = DeviceInfo{{}, "R", {}};
  device.role_switch_results.push_back({true, both});
  start(1);
  EXPECT_EQ(device.sent().at(0).params(), bytes{0x01});
  EXPECT_EQ(device.sent().at(0).header, 0x092D);
  buds->onEvent(0, {0x01});
  EXPECT_EQ(log.count("[Vortel++][Feature0614iTWBudsRoleSwitching::onEvent] Role switch: unnecessary event [1]"), 1u);
  buds->onEvent(0, {0x00});
  EXPECT_EQ(log.count("[Vortel++][Feature0614iTWBudsRoleSwitching::onEvent] Role switch: [left] earbud becomes primary"), 1u);
  ASSERT_TRUE(eventually([&] { return seen() == 1; }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(switches[0], "L+R");
  EXPECT_EQ(device.role_switch_calls, 1);
}

// Started while the system refuses threads, the earbuds' loop is asked for again on the timer:
// the switch met meanwhile is taken up once a thread can be had, with no switch after it. The
// refusal is logged once, the start that ends it once more.
TEST_F(RoleSwitch, ASwitchWhileNoThreadCanBeHadIsTakenUpOnceOneCanBe) {
  TwsInfo both;
  both.primary.serialNumber = "L";
  both.secondary = DeviceInfo{{}, "R", {}};
  device.role_switch_results.push_back({true, both});
  start_the_jobs_timers();
  hvx::util::refuse_thread_starts_for_testing(true);
  start(1);
  buds->onEvent(0, {0x00});
  buds->onEvent(0, {0x01});
  buds->onEvent(0, {0x00});
  EXPECT_EQ(seen(), 0u);
  hvx::util::refuse_thread_starts_for_testing(false);
  ASSERT_TRUE(eventually([&] { return seen() == 1; }));
  EXPECT_EQ(log.count("[Vortel++][Feature0614iTWBudsRoleSwitching] No thread for the role-switch loop (thread "
                      "constructor failed: Resource temporarily unavailable): the role switches wait for one"),
            1u);
  ASSERT_TRUE(eventually(
      [&] { return log.count("[Vortel++][Feature0614iTWBudsRoleSwitching] The role-switch loop has its thread") == 1; }));
  EXPECT_EQ(device.role_switch_calls, 1);
}

TEST_F(RoleSwitch, EventsWhileAPassRunsCollapseIntoOneMore) {
  gate first;
  int passes = 0;
  device.during_role_switch = [&] {
    if (passes++ == 0) first.pass();
  };
  start(1);
  buds->onEvent(0, {0x00});
  ASSERT_TRUE(first.wait_entered());
  buds->onEvent(0, {0x01});
  buds->onEvent(0, {0x00});
  first.release();
  ASSERT_TRUE(eventually([&] { return device.peripheral_calls().size() == 2; }));
  // The last event left the right side secondary: another left is unnecessary.
  buds->onEvent(0, {0x00});
  EXPECT_EQ(log.count("Role switch: unnecessary event [0]"), 1u);
  buds.reset();
  EXPECT_EQ(passes, 2);
  EXPECT_EQ(seen(), 0u);  // no read succeeded
}

TEST_F(RoleSwitch, MalformedEventsAndAFailedInit) {
  device.info.rightPrimary = 0;
  device.expect(reply::error(3));
  Feature0614iTWBudsRoleSwitching failing(device, 9);
  failing.init();
  EXPECT_EQ(log.count("[Vortel++][Feature0614iTWBudsRoleSwitching::init] Role switch: init failed"), 1u);
  failing.onEvent(1, {0x01});
  EXPECT_EQ(log.count("[Vortel++][Feature0614iTWBudsRoleSwitching::onEvent] Role switch: unknown event [1]"), 1u);
  failing.onEvent(0, {});
  EXPECT_EQ(log.count("[Vortel++][Feature0614iTWBudsRoleSwitching::onEvent] Role switch: no data"), 1u);
  EXPECT_EQ(device.role_switch_calls, 0);
  device.expect(reply::ok());
  EXPECT_TRUE(failing.setRoleSwitch(0x02));
  EXPECT_EQ(device.sent().back().params(), bytes{0x02});
}

TEST_F(RoleSwitch, DestructionWaitsForTheRunningPass) {
  gate running;
  device.during_role_switch = [&] { running.pass(); };
  start(0);
  buds->onEvent(0, {0x01});
  ASSERT_TRUE(running.wait_entered());
  auto destroyed = std::async(std::launch::async, [this] { buds.reset(); });
  EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  running.release();
  destroyed.get();
  EXPECT_EQ(device.role_switch_calls, 1);
}

}  // namespace
}  // namespace vortelpp
