// The Vexo connection against emulated Vexo devices in the device emulator: the bytes on the
// bus, validation and its attempts, the identity read at init, replies matched or not, error
// reports, events and other programs' responses, and the ends of the command machinery.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "agent/devices/vexo/protocol/battery_features.h"
#include "agent/devices/vexo/protocol/feature.h"
#include "agent/devices/vexo/protocol/hid_device.h"
#include "agent/devices/vexo/protocol/pointer_features.h"
#include "emulator_process.hpp"
#include "log_watch.hpp"
#include "platform/bus/client.hpp"
#include "vexo_emulation.h"

namespace vexo {
namespace {

using hvx::testing::emulator_process;
using hvx::testing::eventually;
using nlohmann::json;
using namespace std::chrono_literals;
using bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t usb_sw_id = 0x0D;
constexpr std::uint8_t ble_sw_id = 0x0C;

std::string zeros(int n) { return std::string(2 * static_cast<std::size_t>(n), '0'); }

json mouse() {
  return {{"features", {"0003", "0005", {{"id", "1004"}, {"index", 7}}, {{"id", "2205"}, {"index", 8}}}},
          {"info",
           {{"unit_id", "a1b2c3d4"},
            {"extended_model_id", 42},
            {"serial", "2203LZ0ABC"},
            {"entities",
             {{{"type", 0}, {"prefix", "U1 "}, {"number", "0502"}, {"build", "0027"}, {"flag", true}},
              {{"type", 5}, {"prefix", "SD "}, {"number", "0700"}, {"build", "0001"}}}}}},
          {"name", "Vexo Wireless Mouse!"},
          {"functions",
           {{{"feature", "2205"}, {"function", 0}, {"value", "0100"}},
            {{"feature", "2205"}, {"function", 1}, {"stores", 0}}}}};
}

class VexoHidDevice : public ::testing::Test {
 protected:
  void start(const json& vexo, bool ble = false) {
    emulator = std::make_unique<emulator_process>(
        json{{"devices", {ble ? testing::vexo_ble_entry("m", "AAAA-0001", vexo) : testing::vexo_hid_entry("m", vexo)}}});
    ASSERT_TRUE(emulator->ready());
    auto client = hvx::platform::bus::client::connect(emulator->bus_path());
    if (ble) {
      system = hvx::platform::bluetooth::make_bus_bluetooth_system(client);
      transport = testing::open_ble(system, "AAAA-0001");
    } else {
      hid = hvx::platform::hid::make_bus_hid_service(client);
      transport = testing::open_hid(hid, "m");
    }
    ASSERT_TRUE(transport);
    device = std::make_shared<HidDevice>(transport, ble ? ble_sw_id : usb_sw_id, ble ? 4 : 1, timings);
  }
  void TearDown() override {
    device.reset();
    transport.reset();
  }
  std::vector<std::string> written() {
    std::vector<std::string> data;
    for (const auto& r : emulator->requests(hid ? "hid_output" : "gatt_write")) data.push_back(r["data"]);
    return data;
  }
  json personality(json command) {
    command["cmd"] = "personality";
    command["device"] = "m";
    return emulator->command(command);
  }
  // A request (function 0 of the feature at index 8, with this connection's software id) that the
  // worker writes, or its caller itself, held on the bus; then the device unplugged.
  void send_a_held_request_and_unplug(bool callers_own, std::future<std::shared_ptr<Command>>& sent) {
    ASSERT_EQ(emulator->command({{"cmd", "hold"}, {"device", "m"}, {"op", "hid_output"}})["ok"], true);
    sent = std::async(std::launch::async, [this, callers_own] {
      const bytes request{0x08, usb_sw_id};
      return callers_own ? device->sendCommandAndWait(request, 10000, nullptr) : device->sendCommand(request, 10000, nullptr);
    });
    ASSERT_TRUE(emulator->wait_held("m"));
    ASSERT_EQ(emulator->command({{"cmd", "unplug"}, {"device", "m"}})["ok"], true);
  }
  static void expect_failed(std::future<std::shared_ptr<Command>>& sent) {
    const auto command = sent.get();
    command->wait_until_complete();
    EXPECT_EQ(command->get_status(), CommandStatus::Failed);
  }

  hvx::testing::log_watch log;
  HidDeviceTimings timings;  // the device's own 300 ms unless a test waits through the attempts
  std::unique_ptr<emulator_process> emulator;
  std::shared_ptr<hvx::platform::hid::hid_service> hid;
  std::shared_ptr<hvx::platform::bluetooth::bluetooth_system> system;
  std::shared_ptr<hardware_device::IHardwareDevice> transport;
  std::shared_ptr<HidDevice> device;
};

TEST_F(VexoHidDevice, UsbInitPingsAndReadsTheIdentity) {
  start(mouse());
  ASSERT_TRUE(device->init());
  const auto sent = written();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0], "11ff001d000001" + zeros(13));
  EXPECT_EQ(sent[1], "11ff000d0003" + zeros(14));
  EXPECT_EQ(log.count("Validation on init succeed! Attempt: 1"), 1u);
  EXPECT_EQ(device->getUnitId(), 0xA1B2C3D4u);
  EXPECT_EQ(device->getExtendedModelID(), 42);
  EXPECT_EQ(device->serialNumber(), "2203LZ0ABC");
  EXPECT_EQ(device->getDeviceName(), "Vexo Wireless Mouse!");
  const auto versions = device->componentsVersion().get_all();
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0].major, 105);
  EXPECT_EQ(versions[0].minor, 2);
  EXPECT_EQ(versions[0].build, 27);
  EXPECT_EQ(versions[0].branch, "U1 ");
  EXPECT_EQ(versions[1].component, hardware_device::Component::SOFT_DEVICE);
  EXPECT_EQ(versions[1].major, 7);
  EXPECT_FALSE(device->isInDfuMode());
  // The 20-byte name in chunks of 16: offsets 0 and 16 (FirmwareInfo at index 1, the name at 2).
  std::vector<std::string> name_chunks;
  for (const auto& s : sent)
    if (s.rfind("11ff021d", 0) == 0) name_chunks.push_back(s.substr(8, 2));
  EXPECT_EQ(name_chunks, (std::vector<std::string>{"00", "10"}));
  // A second init is refused without a word to the device.
  EXPECT_FALSE(device->init());
  EXPECT_EQ(log.count("An init attempt has been already made!"), 1u);
  EXPECT_EQ(written().size(), sent.size());
  // Deinit forgets what init learnt; the unit id stays.
  device->deinit();
  EXPECT_EQ(device->getDeviceName(), "");
  EXPECT_EQ(device->serialNumber(), "");
  EXPECT_TRUE(device->componentsVersion().get_all().empty());
  EXPECT_EQ(device->getUnitId(), 0xA1B2C3D4u);
}

TEST_F(VexoHidDevice, EmulatedDeviceAnswersThePingInAShortReport) {
  start(mouse());
  std::promise<bytes> answer;
  transport->start_reading([&](const bytes& report) {
    answer.set_value(report);
    return true;
  }, [] {});
  ASSERT_TRUE(transport->write({0x11, 0xFF, 0x00, 0x1D, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  auto future = answer.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(future.get(), (bytes{0x10, 0xFF, 0x00, 0x1D, 0x04, 0x02, 0x01}));
}

TEST_F(VexoHidDevice, DfuModeFromItsFeature) {
  json vexo = mouse();
  vexo["dfu_mode"] = true;
  start(vexo);
  ASSERT_TRUE(device->init());
  EXPECT_TRUE(device->isInDfuMode());
  EXPECT_EQ(log.count("[Device init] Device detected in DFU mode"), 1u);
}

TEST_F(VexoHidDevice, BluetoothUsesTheBareFramingAndItsSoftwareId) {
  start(mouse(), true);
  ASSERT_TRUE(device->init());
  const auto sent = written();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0], "001c000001");
  EXPECT_EQ(sent[1], "000c000300");
  for (const auto& s : sent) EXPECT_EQ(s[3], 'c') << s;  // every request carries software id C
  EXPECT_EQ(device->getDeviceName(), "Vexo Wireless Mouse!");
}

TEST_F(VexoHidDevice, DeviceThatNeverAnswersFailsAfterSevenGrowingAttempts) {
  json vexo = mouse();
  vexo["silent"] = true;
  timings.validation_base = std::chrono::milliseconds(40);
  start(vexo);
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(device->init());
  const auto took = std::chrono::steady_clock::now() - began;
  for (int attempt = 1; attempt <= 7; ++attempt)
    EXPECT_EQ(log.count("Validation on init TIMEOUT! Attempt: " + std::to_string(attempt) + "\n"), 1u) << attempt;
  EXPECT_EQ(log.count("Validation on init TIMEOUT!"), 7u);
  EXPECT_EQ(log.count("Device init failed!"), 1u);
  EXPECT_EQ(log.count("Waiting for the ping FAILED! expected ping value: 7; received ping: 0"), 1u);
  // Attempt n waits n times the base: 1 + 2 + ... + 7 = 28 bases at least.
  EXPECT_GE(took, 28 * timings.validation_base);
  const auto sent = written();
  ASSERT_EQ(sent.size(), 7u);
  for (int ping = 1; ping <= 7; ++ping) EXPECT_EQ(sent[ping - 1].substr(12, 2), "0" + std::to_string(ping));
}

// The owner's opening is to end (the device went, the host leaves) while init waits for a device
// that never answers: init gives up before its next attempt and nothing more is written.
TEST_F(VexoHidDevice, AnInterruptedInitEndsBeforeItsNextRequest) {
  json vexo = mouse();
  vexo["silent"] = true;
  start(vexo);
  std::atomic<bool> ending{false};
  device->set_interruption([&] { return ending.load(); });
  auto init = std::async(std::launch::async, [&] { return device->init(); });
  ASSERT_TRUE(eventually([&] { return written().size() == 1; }));
  ending = true;
  EXPECT_FALSE(init.get());
  EXPECT_EQ(log.count("Device init interrupted"), 1u);
  EXPECT_EQ(log.count("Validation on init TIMEOUT!"), 1u);
  EXPECT_EQ(written().size(), 1u);
}

// A request of an opened device that takes the request and never answers it, and its owner ends
// what the device runs (the device went, the host leaves): the wait for the reply ends then, the
// request failing as cancelled, instead of waiting out its time-out.
TEST_F(VexoHidDevice, ARequestWaitingForItsReplyEndsOnceItsOwnerNoLongerWaits) {
  start(mouse());
  std::atomic<bool> ending{false};
  device->set_interruption([&] { return ending.load(); });
  ASSERT_TRUE(device->init());
  ASSERT_TRUE(personality({{"action", "silent"}, {"on", true}})["ok"]);
  const auto before = written().size();
  Feature root(*device, 0);
  auto command = root.sendCommand(0, {0x1B, 0x04}, 6000);
  ASSERT_TRUE(eventually([&] { return written().size() == before + 1; }));
  ending = true;
  command->wait_until_complete();
  EXPECT_EQ(command->get_status(), CommandStatus::Failed);
  EXPECT_EQ(command->get_error(), command_error::Cancelled);
  EXPECT_EQ(log.count("Command given up: its owner no longer waits for the device"), 1u);
  EXPECT_EQ(log.count("Command timeout"), 0u);
}

TEST_F(VexoHidDevice, DeviceThatAnswersTheThirdPing) {
  json vexo = mouse();
  vexo["ping_misses"] = 2;
  // The third attempt waits 3 s for the emulator's answer, however loaded the machine.
  timings.validation_base = std::chrono::milliseconds(1000);
  start(vexo);
  ASSERT_TRUE(device->init());
  EXPECT_EQ(log.count("Validation on init TIMEOUT!"), 2u);
  EXPECT_EQ(log.count("Validation on init succeed! Attempt: 3"), 1u);
}

TEST_F(VexoHidDevice, ErrorReportFailsTheRunningRequest) {
  start(mouse());
  ASSERT_TRUE(device->init());
  ASSERT_TRUE(personality({{"action", "function"}, {"feature", "0000"}, {"function", 0}, {"error", 5}})["ok"]);
  Feature root(*device, 0);
  auto command = root.sendCommand(0, {0x1B, 0x04}, 1000);
  command->wait_until_complete();
  EXPECT_EQ(command->get_status(), CommandStatus::Failed);
  EXPECT_EQ(command->get_error(), 5);
  // The report is the command's response: 10 FF | FF 00 0D 05 00.
  EXPECT_EQ(command->get_response(), (bytes{0xFF, 0x00, 0x0D, 0x05, 0x00}));
  std::uint8_t index = 0;
  EXPECT_FALSE(device->getFeatureIndexById(0x1B04, index, 1000));
}

TEST_F(VexoHidDevice, ReplyForAnotherRequestLeavesItWaitingUntilItsTimeOut) {
  start(mouse());
  ASSERT_TRUE(device->init());
  // Function 0 of feature 0x2205 (index 8) is answered with the bytes 0-1 of function 1.
  ASSERT_TRUE(personality({{"action", "function"}, {"feature", "2205"}, {"function", 0}, {"value", "0100"},
                           {"header", "081d"}})["ok"]);
  Feature speed(*device, 8);
  std::vector<std::uint8_t> response;
  CommandError error = 0;
  EXPECT_FALSE(speed.sendRequestSync(0, {}, response, error, 200));
  EXPECT_EQ(error, command_error::Timeout);
  EXPECT_EQ(log.count("Command timeout. Request: [8, d]"), 1u);
  // The framing was reset and the connection goes on.
  EXPECT_TRUE(speed.sendRequestSync(1, {0x02, 0x00}, response, error, 1000));
  EXPECT_EQ(response, (bytes{0x02, 0x00, 0x00}));  // a short report's message is 5 bytes
}

TEST_F(VexoHidDevice, LateReplyChangesNothingAndTheNextRequestGoesThrough) {
  start(mouse());
  ASSERT_TRUE(device->init());
  ASSERT_TRUE(personality({{"action", "function"}, {"feature", "2205"}, {"function", 0}, {"value", "0300"},
                           {"delay_ms", 2000}})["ok"]);
  auto speed = getOrCreateFeature<Feature2205PointerMotionScaling>(*device, 1000);
  ASSERT_TRUE(speed);
  std::uint16_t factor = 7;
  EXPECT_FALSE(speed->getPointerScalingValue(factor, 100));
  EXPECT_EQ(factor, 7);
  // The late reply comes after its command timed out; the next request gets its own answer.
  ASSERT_TRUE(personality({{"action", "function"}, {"feature", "2205"}, {"function", 0}, {"value", "0300"}})["ok"]);
  EXPECT_TRUE(speed->getPointerScalingValue(factor, 1000));
  EXPECT_EQ(factor, 0x0300);
}

TEST_F(VexoHidDevice, EachLateReplyIsTimedByItsOwnCommand) {
  start(mouse());
  ASSERT_TRUE(device->init());
  Feature speed(*device, 8);
  std::vector<std::uint8_t> response;
  CommandError error = 0;
  // Both replies come after their writes, so the worker times each command: the first one's
  // time-out (1000 ms, far past its reply however loaded the machine) runs out while the second
  // one (5000 ms) still waits for its reply of 1500 ms, and must not end it.
  ASSERT_TRUE(personality({{"action", "function"}, {"feature", "2205"}, {"function", 0}, {"value", "0100"},
                           {"delay_ms", 100}})["ok"]);
  EXPECT_TRUE(speed.sendRequestSync(0, {}, response, error, 1000));
  ASSERT_TRUE(personality({{"action", "function"}, {"feature", "2205"}, {"function", 0}, {"value", "0200"},
                           {"delay_ms", 1500}})["ok"]);
  const auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(speed.sendRequestSync(0, {}, response, error, 5000)) << error;
  EXPECT_GE(std::chrono::steady_clock::now() - began, 1500ms);
  EXPECT_EQ(response, (bytes{0x02, 0x00, 0x00}));
  EXPECT_EQ(log.count("Command timeout"), 0u);
}

TEST_F(VexoHidDevice, EventsAndOtherProgramsReachTheRegisteredFeature) {
  start(mouse());
  ASSERT_TRUE(device->init());
  auto battery = getOrCreateFeature<Feature1004UnifiedBattery>(*device, 1000);
  auto speed = getOrCreateFeature<Feature2205PointerMotionScaling>(*device, 1000);
  ASSERT_TRUE(battery && speed);
  EXPECT_EQ(battery->index(), 7);
  std::mutex mutex;
  std::vector<int> charges;
  int external = 0;
  battery->subscribe([&](UnifiedBatteryStatus s) {
    std::lock_guard held(mutex);
    charges.push_back(s.stateOfCharge);
  });
  speed->subscribe([&] {
    std::lock_guard held(mutex);
    ++external;
  });
  // An event for an index no feature has is dropped; software id 0 is an event even at index 0.
  ASSERT_TRUE(personality({{"action", "message"}, {"data", "30000102"}})["ok"]);
  ASSERT_TRUE(personality({{"action", "message"}, {"data", "00000102"}})["ok"]);
  ASSERT_TRUE(personality({{"action", "event"}, {"feature", "1004"}, {"event", 0}, {"data", "550f0100"}})["ok"]);
  ASSERT_TRUE(personality({{"action", "external"}, {"feature", "2205"}, {"function", 1}, {"swid", 1}, {"data", "0100"}})["ok"]);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard held(mutex);
    return charges.size() == 1 && external == 1;
  }));
  EXPECT_EQ(charges[0], 0x55);
  EXPECT_EQ(device->getBatteryLevel(), 0x55);
  // Another program's read calls nothing; the connection still answers its own requests.
  ASSERT_TRUE(personality({{"action", "external"}, {"feature", "2205"}, {"function", 0}, {"swid", 1}})["ok"]);
  std::uint16_t factor = 0;
  EXPECT_TRUE(speed->getPointerScalingValue(factor, 1000));
  EXPECT_EQ(factor, 0x0100);
  std::lock_guard held(mutex);
  EXPECT_EQ(external, 1);
}

TEST_F(VexoHidDevice, ForeignSoftwareIdAtIndexZeroIsNotAnExternalResponse) {
  start(mouse());
  ASSERT_TRUE(device->init());
  // Root's reply with another program's software id is taken as a possible reply, compared
  // with the running request, and ignored: the request times out.
  ASSERT_TRUE(personality({{"action", "function"}, {"feature", "0000"}, {"function", 0}, {"answer", "050000"},
                           {"header", "0001"}})["ok"]);
  std::uint8_t index = 0;
  EXPECT_FALSE(device->getFeatureIndexById(0x1B04, index, 200));
  EXPECT_EQ(log.count("Command timeout"), 1u);
}

TEST_F(VexoHidDevice, FeatureIndexesAreCachedOnlyForSupportedFeatures) {
  start(mouse());
  ASSERT_TRUE(device->init());
  emulator->command({{"cmd", "requests"}, {"clear", true}});
  std::uint8_t index = 0;
  EXPECT_TRUE(device->getFeatureIndexById(0x0000, index, 1000));
  EXPECT_EQ(index, 0);
  EXPECT_TRUE(device->getFeatureIndexById(0x1004, index, 1000));
  EXPECT_TRUE(device->getFeatureIndexById(0x1004, index, 1000));
  EXPECT_EQ(index, 7);
  EXPECT_FALSE(device->getFeatureIndexById(0x1B04, index, 1000));
  EXPECT_FALSE(device->getFeatureIndexById(0x1B04, index, 1000));
  const auto sent = written();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].substr(0, 12), "11ff000d1004");
  EXPECT_EQ(sent[1].substr(0, 12), "11ff000d1b04");
  EXPECT_EQ(sent[2].substr(0, 12), "11ff000d1b04");
}

// The GATT transport reports a dropped connection (the HID transport of the bus does not).
TEST_F(VexoHidDevice, LostConnectionCancelsWaitingAndLaterRequests) {
  start(mouse(), true);
  ASSERT_TRUE(device->init());
  ASSERT_TRUE(personality({{"action", "function"}, {"feature", "2205"}, {"function", 0}, {"silent", true}})["ok"]);
  Feature speed(*device, 8);
  auto waiting = speed.sendCommand(0, {}, 10000);
  ASSERT_TRUE(eventually([&] { return waiting->get_status() == CommandStatus::Processing; }));
  emulator->command({{"cmd", "fault"}, {"device", "m"}, {"fault", "close"}});
  waiting->wait_until_complete();
  EXPECT_EQ(waiting->get_error(), command_error::Cancelled);
  auto later = speed.sendCommand(0, {}, 10000);
  EXPECT_EQ(later->get_status(), CommandStatus::Failed);
  EXPECT_EQ(later->get_error(), command_error::Cancelled);
  EXPECT_EQ(log.count("Device read failed. Seems we lost connection with the device"), 1u);
}

TEST_F(VexoHidDevice, DeinitWakesTheWaiterAndRefusesNewCommands) {
  start(mouse());
  Feature speed(*device, 8);
  auto before = speed.sendCommand(0, {}, 1000);
  EXPECT_EQ(before->get_error(), command_error::Cancelled);  // no worker before init
  ASSERT_TRUE(device->init());
  ASSERT_TRUE(personality({{"action", "function"}, {"feature", "2205"}, {"function", 0}, {"silent", true}})["ok"]);
  auto waiting = speed.sendCommand(0, {}, 10000);
  auto queued = speed.sendCommand(1, {0x01, 0x00}, 10000);
  ASSERT_TRUE(eventually([&] { return waiting->get_status() == CommandStatus::Processing; }));
  device->deinit();
  EXPECT_EQ(waiting->get_status(), CommandStatus::Failed);
  EXPECT_EQ(waiting->get_error(), command_error::Cancelled);
  EXPECT_EQ(queued->get_error(), command_error::Cancelled);
  EXPECT_EQ(speed.sendCommand(0, {}, 1000)->get_error(), command_error::Cancelled);
}

// The device unplugged while a request is on the bus (its answer held): the deinit that follows
// the removal lets the write end before the transport closes its connection, both for a request
// the worker writes and for one its caller writes itself, and the request fails.
TEST_F(VexoHidDevice, DeinitWaitsForTheWriteUnderWayOfTheWorkerAndOfACaller) {
  for (const bool callers_own : {false, true}) {
    SCOPED_TRACE(callers_own ? "a caller's own write" : "the worker's write");
    device.reset();
    transport.reset();
    start(mouse());
    ASSERT_TRUE(device->init());
    std::future<std::shared_ptr<Command>> sent;
    ASSERT_NO_FATAL_FAILURE(send_a_held_request_and_unplug(callers_own, sent));
    auto closed_meanwhile = emulator->release_after("m", 300ms, "hid_close");
    device->deinit();
    EXPECT_EQ(closed_meanwhile.get().size(), 0u) << "the transport closed under the write";
    expect_failed(sent);
  }
}

// A transport that hands everything to another one and notes whether a deinit reached it while
// one of its writes was still under way. The transport it wraps has a gate that would hold its
// deinit until the write ends; this one notes the deinit first, so that the order seen is the
// protocol device's own.
class write_watching_transport final : public hardware_device::ForwardingDevice {
 public:
  explicit write_watching_transport(std::shared_ptr<hardware_device::IHardwareDevice> inner)
      : ForwardingDevice(std::move(inner)) {}

  void deinit() override {
    {
      std::lock_guard lock(m_mutex);
      ++m_deinits;
      if (m_writing > 0) ++m_deinits_during_a_write;
    }
    m_changed.notify_all();
    m_inner->deinit();
  }
  bool write(const std::vector<std::uint8_t>& bytes) override {
    return watched([&] { return m_inner->write(bytes); });
  }
  bool write_or_abandon(const std::vector<std::uint8_t>& bytes, const abandon_check& abandoned) override {
    return watched([&] { return m_inner->write_or_abandon(bytes, abandoned); });
  }

  // Whether a deinit came within the limit.
  bool wait_deinit(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_deinits > 0; });
  }
  int deinits_during_a_write() {
    std::lock_guard lock(m_mutex);
    return m_deinits_during_a_write;
  }

 private:
  // A write, counted while it is under way.
  bool watched(const std::function<bool()>& write) {
    {
      std::lock_guard lock(m_mutex);
      ++m_writing;
    }
    const bool written = write();
    std::lock_guard lock(m_mutex);
    --m_writing;
    return written;
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_writing = 0;
  int m_deinits = 0;
  int m_deinits_during_a_write = 0;
};

// The same removal over a transport that notes its deinit before any gate of its own: the
// device's deinit ends the worker's write and a caller's own write before it deinitialises its
// transport, and the request fails.
TEST_F(VexoHidDevice, DeinitEndsTheWriteUnderWayOfTheWorkerAndOfACallerBeforeItsTransport) {
  for (const bool callers_own : {false, true}) {
    SCOPED_TRACE(callers_own ? "a caller's own write" : "the worker's write");
    device.reset();
    transport.reset();
    start(mouse());
    device.reset();  // the fixture's device, whose end closed the transport: it opens anew
    ASSERT_TRUE(transport->init());
    auto watched = std::make_shared<write_watching_transport>(transport);
    device = std::make_shared<HidDevice>(watched, usb_sw_id, 1, timings);
    ASSERT_TRUE(device->init());
    std::future<std::shared_ptr<Command>> sent;
    ASSERT_NO_FATAL_FAILURE(send_a_held_request_and_unplug(callers_own, sent));
    auto deinit = std::async(std::launch::async, [&] { device->deinit(); });
    // A device that deinitialises its transport under the write does so at once.
    const bool under_the_write = watched->wait_deinit(300ms);
    emulator->command({{"cmd", "release"}, {"device", "m"}});
    deinit.get();
    EXPECT_FALSE(under_the_write) << "the transport was deinitialised while the write was under way";
    EXPECT_EQ(watched->deinits_during_a_write(), 0);
    expect_failed(sent);
  }
}

// A transport on a bus without Vexo framing: reading it could never yield a message.
class bridge_transport : public hardware_device::HardwareDevice {
 public:
  bridge_transport() : HardwareDevice("bridge") {}
  hardware_device::DeviceBus bus() const override { return hardware_device::DeviceBus::BRIDGE; }
  std::uint16_t max_write_len() const override { return 64; }

 protected:
  bool writeInternal(const std::vector<std::uint8_t>&) override { return false; }
  int read() override { return -1; }
};

TEST(VexoHidDeviceBus, TransportWithoutFramingIsRefusedAtInit) {
  hvx::testing::log_watch log;
  auto device = std::make_shared<HidDevice>(std::make_shared<bridge_transport>(), usb_sw_id, 1);
  EXPECT_FALSE(device->init());
  EXPECT_EQ(log.count("HidDevice::init - No packet framing for bus 2. Device initing is failed"), 1u);
  Feature root(*device, 0);
  EXPECT_EQ(root.sendCommand(1, {0, 0, 1}, 100)->get_error(), command_error::Cancelled);
}

TEST_F(VexoHidDevice, SubscriberThatThrowsDoesNotStopTheReadThread) {
  start(mouse());
  ASSERT_TRUE(device->init());
  auto battery = getOrCreateFeature<Feature1004UnifiedBattery>(*device, 1000);
  ASSERT_TRUE(battery);
  std::atomic<int> calls{0};
  battery->subscribe([&](UnifiedBatteryStatus) {
    ++calls;
    throw std::runtime_error("subscriber failed");
  });
  ASSERT_TRUE(personality({{"action", "event"}, {"feature", "1004"}, {"event", 0}, {"data", "550f0100"}})["ok"]);
  ASSERT_TRUE(eventually([&] { return calls == 1; }));
  // The reply comes through the same read thread, after the event.
  std::uint8_t index = 0;
  EXPECT_TRUE(device->getFeatureIndexById(0x2205, index, 1000));
  EXPECT_EQ(index, 8);
  EXPECT_EQ(log.count("Event handling failed: subscriber failed"), 1u);
}

// The emulator scenario of Vexo devices that the project keeps for demos and manual runs.
TEST(VexoScenarioFile, ItsDevicesInitialiseOverTheBus) {
  std::ifstream file(std::string(CADRO_SOURCE_DIR) + "/tools/device_emulator/scenarios/vexo.json");
  const json scenario = json::parse(file);
  emulator_process emulator(scenario);
  ASSERT_TRUE(emulator.ready());
  auto client = hvx::platform::bus::client::connect(emulator.bus_path());
  auto hid = hvx::platform::hid::make_bus_hid_service(client);
  std::size_t opened = 0;
  for (const auto& entry : scenario["devices"]) {
    if (entry.value("personality", std::string()) != "vexo") continue;
    auto device = std::make_shared<HidDevice>(testing::open_hid(hid, entry["id"]), usb_sw_id, 1);
    ASSERT_TRUE(device->init()) << entry["id"];
    EXPECT_EQ(device->getDeviceName(), entry["vexo"]["name"]) << entry["id"];
    EXPECT_EQ(device->serialNumber(), entry["vexo"]["info"].value("serial", std::string())) << entry["id"];
    device->deinit();
    ++opened;
  }
  EXPECT_EQ(opened, 6u);
}

}  // namespace
}  // namespace vexo
