// The LE side through a small driver: the packet builder's process-wide sequence, and the
// central and LE engine against the emulated headset over the device bus (B511 writes, B512
// notifications, frames split over two notifications), its reports, pairing by the echoed
// sequence number and the worker threads across a power-off and a new connection.
#include <gtest/gtest.h>

#include <dirent.h>

#include <filesystem>
#include <mutex>

#include "common/testing/cadro_root_test.h"
#include "common/testing/fresh_process.h"
#include "common/util/fwu_clock.h"
#include "emulator_process.hpp"
#include "platform/bluetooth/bluetooth_service.hpp"
#include "platform/bus/client.hpp"
#include "tarsk/ble.hpp"
#include "tarsk/ota.hpp"

namespace tarsk {
namespace {

using hvx::testing::eventually;

TEST(TarskBlePackets, SequenceRunsOneTo127ThenZero) {
  hvx::testing::InFreshProcess([] {
    EXPECT_EQ(make_command_packet(0x12), (Bytes{0x50, 0x41, 0x06, 0x01, 0x01, 0x00, 0x12}));
    for (int i = 2; i < 128; ++i) make_command_packet(0x12);
    EXPECT_EQ((*make_command_packet(0x12))[3], 0x00) << "the 128th";
    auto with_payload = make_command_packet(0x23, Bytes{1, 2, 3});
    EXPECT_EQ((*with_payload)[3], 0x01);
    EXPECT_EQ((*with_payload)[4], 0x04);
    EXPECT_EQ(with_payload->size(), 10u);
    EXPECT_EQ((*make_command_packet(0x37, Bytes(65534, 0)))[4], 0xFF);
    EXPECT_FALSE(make_command_packet(0x37, Bytes(65535, 0)));
  });
}

int thread_count() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (auto* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

struct recorder final : DevObjBLEDelegate {
  std::mutex m;
  std::vector<std::string> versions;
  std::vector<int> parts;
  std::vector<int> modes;
  int deliveries = 0;
  void receiveDataWithTargUUID(const std::string&, const Bytes&) override {
    std::lock_guard lock(m);
    ++deliveries;
  }
  void receiveCodeVersionWithTargUUID(const std::string&, std::uint8_t, const Bytes& target, const std::string& v) override {
    std::lock_guard lock(m);
    versions.push_back(v + "/" + std::string(target.begin(), target.end()));
  }
  void receivePartNoWithTargUUID(const std::string&, std::uint8_t, std::uint8_t part) override {
    std::lock_guard lock(m);
    parts.push_back(part);
  }
  void receiveGRSStatusWithTargUUID(const std::string&, std::uint8_t status, std::uint8_t mode) override {
    std::lock_guard lock(m);
    modes.push_back(status * 256 + mode);
  }
  template <class F>
  bool wait(F f) {
    return eventually([&] {
      std::lock_guard lock(m);
      return f();
    });
  }
};

const char* headset_id = "7F1C0A2E-0001";

nlohmann::json scenario(bool level_bit) {
  return {{"devices",
           {{{"id", "le"}, {"kind", "ble"}, {"identifier", headset_id}, {"personality", "tarsk_headset"},
             {"services", {{{"uuid", "0000B510-0000-1000-8000-00805F9B34FB"},
                            {"characteristics", {"0000B511-0000-1000-8000-00805F9B34FB", "0000B512-0000-1000-8000-00805F9B34FB"}}}}},
             {"tarsk_headset", {{"split", true}, {"level_bit", level_bit}, {"ble_version", "020100050007"}}}}}}};
}

// The platform's central is the process's first one: every case runs in a process of its own,
// which ends what it started before it exits.
struct TarskBle : hvx::testing::cadro_root_test {
  template <class F>
  void in_own_process(F body) {
    hvx::testing::InFreshProcess([&] {
      struct ending {
        TarskBle* t;
        ~ending() {
          t->finish();
          t->cadro_root_test::TearDown();
        }
      } guard{this};
      body();
    });
  }
  void serve(const nlohmann::json& s) {
    hvx::fwu::clock::set_percent_for_testing(5);
    previous = std::filesystem::current_path();
    std::filesystem::current_path(root());  // the library's log goes there
    emulator = std::make_unique<hvx::testing::emulator_process>(s);
    ASSERT_TRUE(emulator->ready());
    client = hvx::platform::bus::client::connect(emulator->bus_path());
    center = std::make_shared<BLECenter>(hvx::platform::bluetooth::make_bus_bluetooth_system(client));
    ASSERT_TRUE(center->has_central());
  }
  void start(bool level_bit) {
    serve(scenario(level_bit));
    engine = DevObjBLE::make(center);
    engine->delegate = reports;
    center->connect(headset_id);
    ASSERT_TRUE(eventually([&] { return center->has_write_characteristic(headset_id) && engine->running_threads() == 2; }));
    ASSERT_TRUE(notifying(1));
  }
  // The headset's notifications are on (the central asks after it has found the write side).
  bool notifying(std::size_t times) {
    return eventually([&] { return emulator->requests("gatt_notify").size() >= times; });
  }
  std::string log() {
    for (const auto& f : std::filesystem::directory_iterator(root()))
      if (f.path().filename().string().rfind("zv_", 0) == 0) return hvx::testing::read_file(f.path());
    return {};
  }
  void finish() {
    if (engine) engine->stop();
    engine.reset();
    center.reset();
    client.reset();
    emulator.reset();
    if (!previous.empty()) std::filesystem::current_path(previous);
    previous.clear();
    hvx::fwu::clock::reset_for_testing();
  }
  void TearDown() override {
    finish();
    cadro_root_test::TearDown();
  }
  std::filesystem::path previous;
  std::unique_ptr<hvx::testing::emulator_process> emulator;
  std::shared_ptr<hvx::platform::bus::client> client;
  std::shared_ptr<BLECenter> center;
  std::shared_ptr<DevObjBLE> engine;
  std::shared_ptr<recorder> reports = std::make_shared<recorder>();
};

TEST_F(TarskBle, VersionFromSplitFramesThenThePartNumber) {
  in_own_process([&] {
    start(false);
    engine->send_package(headset_id, *make_command_packet(0x34, Bytes{0x01, 'M', 'C'}), "GET_IMAGE_VERSION");
    ASSERT_TRUE(reports->wait([&] { return !reports->versions.empty() && !reports->parts.empty(); }));
    EXPECT_EQ(reports->versions, std::vector<std::string>{"2.1.0.5.0.7/MC"});
    EXPECT_TRUE(engine->is279);
    EXPECT_FALSE(engine->is281);
    // The storage read of 0x4001CEE0, then the more-frame request: 0x20 >> 5 is part number 1.
    EXPECT_EQ(reports->parts, std::vector<int>{1});
    const auto writes = emulator->requests("gatt_write");
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[1]["data"].get<std::string>().substr(12), "2300e0ce014004000000");
    // Each answer came in two notifications and made one frame.
    EXPECT_EQ(reports->deliveries, 6);
  });
}

TEST_F(TarskBle, AnAnswerPairsByItsSequenceWithoutTheFlagBit) {
  in_own_process([&] {
    start(true);
    // A request numbered 5: its answer carries 0x85 in byte 11.
    engine->send_package(headset_id, Bytes{0x50, 0x41, 0x06, 0x05, 0x01, 0x00, 0x33}, "GRS_STATUS");
    ASSERT_TRUE(reports->wait([&] { return !reports->modes.empty(); }));
    EXPECT_EQ(reports->modes, std::vector<int>{4}) << "status 0, no data: mode 4";
    EXPECT_EQ(engine->sentQueue.size(), 0u);
  });
}

TEST_F(TarskBle, PowerOffAndReconnectionKeepOnePairOfThreads) {
  in_own_process([&] {
    start(false);
    const int threads = thread_count();
    NotificationCenter::shared().post("bt_state_change", Bytes{0});
    NotificationCenter::shared().post("bt_connect_change", Bytes{1});
    NotificationCenter::shared().post("bt_connect_change", Bytes{1});
    EXPECT_EQ(engine->running_threads(), 2);
    EXPECT_EQ(thread_count(), threads);
    // The headset leaves and comes back: the loops end and one new pair starts.
    ASSERT_EQ(emulator->command({{"cmd", "unplug"}, {"device", "le"}})["ok"], true);
    ASSERT_TRUE(eventually([&] { return engine->running_threads() == 0; }));
    ASSERT_EQ(emulator->command({{"cmd", "plug"}, {"device", "le"}})["ok"], true);
    ASSERT_TRUE(eventually([&] { return client->find("le").has_value(); })) << "the arrival seen before connecting";
    center->connect(headset_id);
    ASSERT_TRUE(eventually([&] { return engine->running_threads() == 2 && center->has_write_characteristic(headset_id); }));
    ASSERT_TRUE(notifying(2));
    EXPECT_LE(thread_count(), threads);
    engine->send_package(headset_id, *make_command_packet(0x34, Bytes{0x01, 'M', 'C'}), "GET_IMAGE_VERSION");
    ASSERT_TRUE(reports->wait([&] { return reports->versions.size() == 1; }));
  });
}

// The notifications of one name that the central posts, as texts of their data.
struct posted {
  explicit posted(const std::string& name) {
    NotificationCenter::shared().add(name, this, [this](const Bytes& data) {
      std::lock_guard lock(m);
      seen.emplace_back(data.begin(), data.end());
    });
  }
  ~posted() { NotificationCenter::shared().remove(this); }
  std::vector<std::string> all() {
    std::lock_guard lock(m);
    return seen;
  }
  std::mutex m;
  std::vector<std::string> seen;
};

nlohmann::json headset(const std::string& id, const std::string& identifier) {
  return {{"id", id}, {"kind", "ble"}, {"identifier", identifier}, {"name", "Tarsk Buds " + id}, {"personality", "tarsk_headset"},
          {"services", {{{"uuid", "0000B510-0000-1000-8000-00805F9B34FB"},
                         {"characteristics", {"0000B511-0000-1000-8000-00805F9B34FB", "0000B512-0000-1000-8000-00805F9B34FB"}}}}}};
}

const std::string service = "0000B510-0000-1000-8000-00805F9B34FB";

TEST_F(TarskBle, AScanFindsTheHeadsetsAndTheSecondConnectedEndsIt) {
  in_own_process([&] {
    nlohmann::json devices = nlohmann::json::array({headset("a", "AAAA-1"), headset("b", "BBBB-2"), headset("c", "CCCC-3")});
    devices.push_back({{"id", "kb"}, {"kind", "ble"}, {"identifier", "DDDD-4"}, {"services", {{{"uuid", "1812"}}}}});
    serve({{"devices", devices}});
    posted found("find_device"), connections("bt_connect_change");
    center->scan({service});
    ASSERT_TRUE(eventually([&] { return found.all().size() == 3; }));
    EXPECT_EQ(found.all(), (std::vector<std::string>{"AAAA-1", "BBBB-2", "CCCC-3"}));
    EXPECT_EQ(center->discovered(), (std::vector<std::string>{"AAAA-1", "BBBB-2", "CCCC-3"}));
    // Heard again by a second scan: posted again, listed once.
    center->scan({service});
    ASSERT_TRUE(eventually([&] { return found.all().size() == 6; }));
    EXPECT_EQ(center->discovered().size(), 3u);
    EXPECT_NE(log().find("didDiscover : AAAA-1 (Tarsk Buds a)"), std::string::npos);
    // The first connected headset leaves the scan running, the second ends it, the third does
    // not end it again.
    for (const auto& id : center->discovered()) {
      const std::size_t before = connections.all().size();
      center->connect(id);
      ASSERT_TRUE(eventually([&] { return connections.all().size() == before + 1 && center->has_write_characteristic(id); })) << id;
      EXPECT_EQ(connections.all().back(), std::string(1, '\x01'));
      EXPECT_EQ(emulator->requests("ble_stop_scan").size(), id == "AAAA-1" ? 0u : 1u) << id;
    }
    EXPECT_EQ(center->active_count(), 3u);
    const auto scans = emulator->requests("ble_scan");
    ASSERT_EQ(scans.size(), 2u);
    EXPECT_EQ(scans[0]["services"], nlohmann::json::array({service}));
  });
}

// A headset that reports its connection again while it is active: no new discovery (so no
// further notify switch), the report still posted, and with two headsets active the scan that
// runs by then ends again.
TEST_F(TarskBle, AConnectionReportedAgainWithTwoActiveEndsTheScanAgain) {
  in_own_process([&] {
    serve({{"devices", nlohmann::json::array({headset("a", "AAAA-1"), headset("b", "BBBB-2")})}});
    posted connections("bt_connect_change");
    for (const char* id : {"AAAA-1", "BBBB-2"}) {
      const std::size_t before = connections.all().size();
      center->connect(id);
      ASSERT_TRUE(eventually([&] { return connections.all().size() == before + 1 && center->has_write_characteristic(id); })) << id;
    }
    ASSERT_TRUE(notifying(2));
    ASSERT_EQ(emulator->requests("ble_stop_scan").size(), 1u);
    center->scan({service});
    center->connect("BBBB-2");
    ASSERT_TRUE(eventually([&] { return connections.all().size() == 3; }));
    EXPECT_EQ(connections.all().back(), std::string(1, '\x01'));
    EXPECT_EQ(center->active_count(), 2u);
    EXPECT_EQ(emulator->requests("ble_stop_scan").size(), 2u);
    EXPECT_EQ(emulator->requests("gatt_notify").size(), 2u) << "no new discovery for an active headset";
  });
}

TEST_F(TarskBle, TheScanStopTimerEndsTheScan) {
  in_own_process([&] {
    serve({{"devices", nlohmann::json::array({headset("a", "AAAA-1")})}});
    center->scan({}, std::chrono::milliseconds(1000));
    ASSERT_TRUE(eventually([&] { return emulator->requests("ble_stop_scan").size() == 1; }));
    EXPECT_NE(log().find("stopScan"), std::string::npos);
    // A scan whose timer a new scan replaced is not ended by it.
    center->scan({}, std::chrono::milliseconds(3600000));
    center->scan({});
    center->timerStopScanBLEProc();
    EXPECT_EQ(emulator->requests("ble_stop_scan").size(), 2u);
  });
}

TEST_F(TarskBle, APoweredOffReportReplacesTheCentralOnce) {
  in_own_process([&] {
    posted power("bt_state_change"), connections("bt_connect_change");
    serve({{"bluetooth", {{"state", 4}}}, {"devices", nlohmann::json::array({headset("a", "AAAA-1")})}});
    // The first central's report and the one of the central made in its place: the adapter is
    // still off, so that one stays.
    ASSERT_TRUE(eventually([&] { return power.all().size() == 2; }));
    center->connect("AAAA-1");
    ASSERT_TRUE(eventually([&] { return connections.all().size() == 1 && center->has_write_characteristic("AAAA-1"); }));
    EXPECT_EQ(power.all(), (std::vector<std::string>{std::string(1, '\0'), std::string(1, '\0')}));
    const std::string text = log();
    std::size_t reports = 0;
    for (std::size_t at = 0; (at = text.find("CBCentralManagerStatePoweredOff", at)) != std::string::npos; ++at) ++reports;
    EXPECT_EQ(reports, 2u);
  });
}

TEST_F(TarskBle, OneCentralOfThePlatformPerProcess) {
  in_own_process([&] {
    serve({{"devices", nlohmann::json::array({headset("a", "AAAA-1")})}});
    BLECenter second(hvx::platform::bluetooth::make_bus_bluetooth_system(client));
    EXPECT_FALSE(second.has_central());
    second.scan({service});
    second.connect("AAAA-1");
    EXPECT_FALSE(BLECenter::shared()->has_central());
    center->connect("AAAA-1");
    ASSERT_TRUE(eventually([&] { return center->has_write_characteristic("AAAA-1"); }));
    EXPECT_EQ(emulator->requests("ble_scan").size(), 0u);
    EXPECT_EQ(emulator->requests("gatt_connect").size(), 1u);
  });
}

}  // namespace
}  // namespace tarsk
