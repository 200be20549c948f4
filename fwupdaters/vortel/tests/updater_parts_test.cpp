// VortelUpdater's parts against emulated devices in the emulator process: the protocol device
// of the updater's build (pings on init, refused writes), the update features' requests and
// replies, the updater base's choices, and the detectors of a device's return.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "agent/devices/vortel/protocol/vpp_device.h"
#include "common/util/fwu_clock.h"
#include "emulator_process.hpp"
#include "fwupdaters/device_layer/tests/recording_logger.hpp"
#include "fwupdaters/vortel/detectors.h"
#include "fwupdaters/vortel/fwu_features.h"
#include "fwupdaters/vortel/ota_updater.h"
#include "hardware_device/hid_device.hpp"
#include "platform/bus/client.hpp"

namespace hvx {
namespace {

using hvx::testing::emulator_process;
using hvx::testing::eventually;
using json = nlohmann::json;

constexpr int maker = 0x2B9A;
constexpr int hollin = 0x0A10;
constexpr int dongle = 0x0A30;

json hid(const std::string& id, int pid, const std::string& serial, int page, int usage, json more = json::object()) {
  json entry = {{"id", id},         {"kind", "hid"},   {"vendor_id", maker}, {"product_id", pid},
                {"ports", {3}},     {"serial", serial}, {"usages", {{page, usage}}}};
  entry.update(more);
  return entry;
}

json headset(json vortel = json::object()) {
  json base = {{"tag", "5023"},
               {"features", {{{"id", "0100"}}, {{"id", "010A"}}, {{"id", "0503"}}}},
               {"info", {{"hardware", "2001000000"}, {"serial", "SER"}, {"firmware", {"0102000a00"}}}}};
  base.update(vortel);
  return hid("hs", hollin, "SER", 0xFFA0, 1, {{"report_size", 63}, {"personality", "vortel"}, {"vortel", base}});
}

json audio(const std::string& id, const std::string& uid, const std::string& transport, int inputs, int outputs,
           int object_id) {
  return {{"id", id},         {"kind", "audio"},         {"object_id", object_id}, {"uid", uid},
          {"transport", transport}, {"input_streams", inputs}, {"output_streams", outputs}, {"present", false}};
}

struct UpdaterParts : ::testing::Test {
  std::unique_ptr<emulator_process> emulator;
  hardware_device::testing::attached_log log;

  void start(json devices) {
    emulator = std::make_unique<emulator_process>(json{{"devices", devices}});
    ASSERT_TRUE(emulator->ready());
    // The HID layer follows the bus the variable names; the detectors' other services are
    // this emulator's.
    ::setenv("CADRO_DEVICE_BUS", emulator->bus_path().c_str(), 1);
    hardware_device::util::set_hid_service(nullptr);
    auto client = hvx::platform::bus::client::connect(emulator->bus_path());
    use_detector_services(hvx::platform::audio::make_bus_audio_system(client), hvx::platform::usb::make_bus_usb_service(client),
                          hvx::platform::bluetooth::make_bus_bluetooth_system(client)->classic());
    hvx::fwu::clock::set_percent_for_testing(1);
  }
  void TearDown() override {
    use_detector_services(nullptr, nullptr, nullptr);
    hvx::fwu::clock::reset_for_testing();
  }
  bool command(json cmd) { return emulator->command(cmd).value("ok", false); }
  bool plug(const std::string& id) { return command({{"cmd", "plug"}, {"device", id}}); }
  bool unplug(const std::string& id) { return command({{"cmd", "unplug"}, {"device", id}}); }
  std::size_t lines_with(const std::string& text) {
    std::size_t n = 0;
    for (const auto& line : log.lines->all()) n += line.find(text) != std::string::npos;
    return n;
  }
  std::shared_ptr<vortelpp::IVppDevice> open_headset() {
    auto transport = std::make_shared<hardware_device::HIDDevice>(maker, hollin, 0xFFA0, 1, "SER", 64);
    if (!transport->init()) return nullptr;
    auto device = vortelpp::VppDeviceFactory::create(transport, 0x0A, 0x5023, false, nullptr);
    return device->init() ? device : nullptr;
  }
  // The generic DFU's state read while the headset refuses the next three writes: the
  // request's error (-4 when every write was refused).
  int state_read_with_writes_refused(vortelpp::IVppDevice& device) {
    auto dfu = ota_updater::get_feature<vortelpp::Feature010AiGenericDFU>(device, 5000);
    if (!dfu) return 0;
    for (int i = 0; i < 3; ++i)
      if (!command({{"cmd", "fault"}, {"device", "hs"}, {"fault", "fail_next_write"}})) return 0;
    std::uint8_t state = 0;
    std::uint32_t offset = 0;
    std::uint16_t chunk = 0;
    std::array<std::uint8_t, 32> sha{};
    int error = 0;
    if (dfu->getDFUState(state, offset, chunk, sha, error)) return 0;
    return error;
  }
  // Polls until the detector reports the device or `polls` answers have been no.
  static bool arrives_within(device_detector& detector, int polls) {
    for (int i = 0; i < polls; ++i)
      if (detector.check_arrival()) return true;
    return false;
  }
};

TEST_F(UpdaterParts, InitSucceedsWhenTheThirdPingIsAnswered) {
  start({headset()});
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(command({{"cmd", "personality"}, {"device", "hs"}, {"action", "fault"}, {"fault", "no_answer"}}));
  auto device = open_headset();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(lines_with("Validation on init TIMEOUT! Attempt: 1"), 1u);
  EXPECT_EQ(lines_with("Validation on init TIMEOUT! Attempt: 2"), 1u);
  EXPECT_EQ(lines_with("Validation on init succeed! Attempt: 3"), 1u);
  device->deinit();
}

TEST_F(UpdaterParts, AWriteRefusedThreeTimesFailsWithMinusFour) {
  start({headset()});
  auto device = open_headset();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(state_read_with_writes_refused(*device), -4);
  for (int attempt = 1; attempt <= 3; ++attempt)
    EXPECT_EQ(log.lines->count("W:[Vortel++] Failed to send packet, attempt [" + std::to_string(attempt) + "]\n"), 1u);
  device->deinit();
}

TEST_F(UpdaterParts, TheProtocolDevicesLinesAreTheUpdatersOwn) {
  // With command logging on, so that the traffic traces are written too.
  hardware_device::testing::attached_log traced(true);
  start({headset()});
  auto device = open_headset();
  ASSERT_NE(device, nullptr);
  const std::string id = "2b9a:0a10:ffa0:SER";
  const auto starting = [&](const std::string& prefix) {
    std::size_t n = 0;
    for (const auto& line : traced.lines->all()) n += line.rfind(prefix, 0) == 0 && line.back() == '\n';
    return n;
  };
  EXPECT_FALSE(device->init());
  EXPECT_EQ(traced.lines->count("I:[Vortel++] [" + id + "] An init attempt has been already made!\n"), 1u);
  device->handlePeripheralMessage(5, {0x00, 0x01, 0x1A});
  EXPECT_EQ(traced.lines->count("W:[Vortel++] [" + id + "] Message for non-existing peripheral.\n"), 1u);
  // The traces carry no prefix; the device's own ones begin with its debug id.
  EXPECT_GE(starting("D:Command added: ["), 1u);
  EXPECT_GE(starting("D:" + id + " command starting processing: ["), 1u);
  EXPECT_GE(traced.lines->count("D:" + id + " command sent\n"), 1u);
  EXPECT_GE(starting("D:parse_message: ["), 1u);
  EXPECT_GE(starting("D:parse_message, marking as completed: ["), 1u);
  EXPECT_EQ(state_read_with_writes_refused(*device), -4);
  EXPECT_EQ(starting("E:[Vortel++] Error writing device. Request: ["), 1u);
  ASSERT_TRUE(unplug("hs"));
  EXPECT_TRUE(eventually([&] {
    return traced.lines->count("W:[Vortel++] [" + id + "] Device read failed. Seems we lost connection with the device\n") == 1;
  }));
  device.reset();
  EXPECT_EQ(traced.lines->count("I:[Vortel++] [" + id + "] Destroying VppDevice\n"), 1u);
  EXPECT_EQ(traced.lines->count("I:[Vortel++] [" + id + "] Deiniting VppDevice\n"), 1u);
  for (const auto& line : traced.lines->all()) {
    EXPECT_EQ(line.find("[Vortel++]["), std::string::npos) << line;
    EXPECT_EQ(line.find("Validation successful"), std::string::npos) << line;
  }
}

TEST_F(UpdaterParts, GenericDfuRepliesThatAreShortOrAbsent) {
  const std::string reply_38 = std::string(2, '0') + std::string(74, 'a');  // 38 bytes: one short of a state
  start({headset({{"functions",
                   {{{"feature", "010A"}, {"function", 7}, {"answer", reply_38}},
                    {{"feature", "010A"}, {"function", 0}, {"answer", "0014"}}}}})});
  auto device = open_headset();
  ASSERT_NE(device, nullptr);
  auto dfu = ota_updater::get_feature<vortelpp::Feature010AiGenericDFU>(*device, 5000);
  ASSERT_NE(dfu, nullptr);
  std::uint8_t state = 0;
  std::uint32_t offset = 0;
  std::uint16_t chunk = 777;
  std::array<std::uint8_t, 32> sha{};
  int error = 0;
  EXPECT_FALSE(dfu->getDFUState(state, offset, chunk, sha, error));
  EXPECT_EQ(error, 3);
  // A prepare answer of two bytes leaves chunk size and time-out as they were.
  std::uint8_t timeout = 99;
  EXPECT_TRUE(dfu->prepareDFU(sha, chunk, timeout, error));
  EXPECT_EQ(chunk, 777);
  EXPECT_EQ(timeout, 99);
  // Events 2 and 5 are logged and dropped; 0, 1 and 3 reach their handlers.
  std::mutex mutex;
  std::vector<std::string> seen;
  for (std::uint8_t event : {0, 1, 3})
    dfu->setCallback([&, event](std::uint8_t status) {
      std::lock_guard lock(mutex);
      seen.push_back(std::to_string(event) + ":" + std::to_string(status));
    }, event);
  for (const auto& [function, data] : std::vector<std::pair<int, std::string>>{{2, "05"}, {5, "06"}, {1, "07"}})
    ASSERT_TRUE(command({{"cmd", "personality"}, {"device", "hs"}, {"action", "event"}, {"feature", "010A"},
                         {"function", function}, {"data", data}}));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return !seen.empty();
  }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, std::vector<std::string>{"1:7"});
  }
  EXPECT_EQ(lines_with("[Vortel++] Feature010AiGenericDFU event 2 1"), 1u);
  EXPECT_EQ(lines_with("[Vortel++] Feature010AiGenericDFU event 5 1"), 1u);
  device->deinit();
}

TEST_F(UpdaterParts, HeadsetOtaStartIsBusyOnlyForErrorNine) {
  for (int code : {9, 5}) {
    SCOPED_TRACE(code);
    start({headset({{"functions", {{{"feature", "0503"}, {"function", 0}, {"error", code}}}}})});
    auto device = open_headset();
    ASSERT_NE(device, nullptr);
    auto ota = ota_updater::get_feature<vortelpp::Feature0503iHeadsetOTA>(*device, 5000);
    ASSERT_NE(ota, nullptr);
    bool busy = false;
    EXPECT_FALSE(ota->startOTA(busy));
    EXPECT_EQ(busy, code == 9);
    device->deinit();
  }
  const auto request = vortelpp::Feature0503iHeadsetOTA::imageDataRequest(7, 0x1234, {0xA1, 0xA2, 0xA3});
  EXPECT_EQ(request, (std::vector<std::uint8_t>{0x07, 0x00, 0x00, 0x12, 0x34, 0x00, 0x03, 0xA1, 0xA2, 0xA3}));
}

// The base's choices that need no device.
class bare_updater final : public ota_updater {
 public:
  using ota_updater::ota_updater;
  bool init(bool) override { return false; }
  bool run_fw_update(const std::string&, std::function<void(int)>) override { return false; }
  bool read_fw_version(std::string&) override { return false; }
};

TEST_F(UpdaterParts, KindsOfTarget) {
  struct row {
    int vid, pid;
    std::string bridge;
    bool wireless, hub;
  };
  const std::vector<row> rows = {
      {maker, hollin, "", false, false},
      {maker, 0x0A20, "", false, true},              // a hub row
      {maker, 0x0A20, "00-1b-66-00-00-02", false, false},  // bridged: never a hub
      {maker, dongle, "", true, false},              // not in the wired table: behind a dongle
      {0, 0, "", true, false},                       // Bluetooth
  };
  for (const auto& r : rows) {
    bare_updater u(static_cast<std::uint16_t>(r.vid), static_cast<std::uint16_t>(r.pid), "SER", r.bridge);
    SCOPED_TRACE(std::to_string(r.pid) + " " + r.bridge);
    EXPECT_EQ(u.is_wireless(), r.wireless);
    EXPECT_EQ(u.is_hub(), r.hub);
    EXPECT_EQ(u.is_bridged(), !r.bridge.empty());
  }
}

TEST_F(UpdaterParts, WithoutAReportedOrTableChannelEveryTableChannelIsACandidate) {
  // No PnP record and no serial-port record the system would give.
  start({{{"id", "bt"}, {"kind", "bluetooth"}, {"address", "00-1B-66-AA-BB-01"},
          {"pnp", {{"vendor_id", 0x0E3A}, {"product_id", 0x0B06}, {"missing_reads", -1}}},
          {"serial_port", {{"channel", 4}, {"missing_reads", -1}}}, {"rfcomm_channels", {4}}}});
  bare_updater u(0, 0, "00-1B-66-AA-BB-01", "");
  bool reconnected = false;
  ::testing::internal::CaptureStdout();
  auto device = u.create_device(nullptr, false, reconnected);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(device, nullptr);
  EXPECT_NE(out.find("Possible BT channels: 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("> failed attempt to create device vid: 0, pid: 0, identifier: 00-1B-66-AA-BB-01\n"),
            std::string::npos)
      << out;
}

// A wired headset's HID interface, its USB device and its audio devices, all away until the
// detector stands.
json wired_devices(json audio_devices) {
  json devices = {hid("hs", hollin, "SER", 0xFFA0, 1, {{"present", false}}),
                  {{"id", "hs_usb"}, {"kind", "usb"}, {"vendor_id", maker}, {"product_id", hollin}, {"ports", {3}},
                   {"serial", "SER"}, {"product", "Vortel Hollin"}, {"present", false}}};
  for (auto& a : audio_devices) devices.push_back(a);
  return devices;
}

TEST_F(UpdaterParts, AWiredHeadsetIsBackWithMicrophoneAndSpeakerAtItsLocation) {
  const std::string uid = "AppleUSBAudioEngine:Vortel:Vortel Hollin:SER:";
  struct row {
    const char* what;
    json audio;
    bool back;
  };
  const std::vector<row> rows = {
      {"one device with both", json::array({audio("a1", uid + "1", "usb ", 1, 1, 61)}), true},
      {"separate microphone and speaker", json::array({audio("a1", uid + "1", "usb ", 1, 0, 61),
                                                       audio("a2", uid + "2", "usb ", 0, 1, 62)}),
       true},
      {"a microphone only", json::array({audio("a1", uid + "1", "usb ", 1, 0, 61)}), false},
      {"another engine", json::array({audio("a1", "OtherAudioEngine:Vortel:Vortel Hollin:SER:1", "usb ", 1, 1, 61)}),
       false},
      {"four parts", json::array({audio("a1", "AppleUSBAudioEngine:Vortel:Vortel Hollin:SER", "usb ", 1, 1, 61)}), false},
      {"not USB", json::array({audio("a1", uid + "1", "blue", 1, 1, 61)}), false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    start(wired_devices(r.audio));
    auto detector = create_wired_audio_detector({static_cast<std::uint16_t>(maker), hollin, 0xFFA0, 1, ""});
    EXPECT_FALSE(detector->check_arrival());
    ::testing::internal::CaptureStdout();
    for (const char* id : {"hs", "hs_usb"}) ASSERT_TRUE(plug(id));
    for (const auto& a : r.audio) ASSERT_TRUE(plug(a["id"]));
    const bool back = arrives_within(*detector, 100);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(back, r.back) << out;
    EXPECT_NE(out.find("HID found"), std::string::npos) << out;
  }
}

TEST_F(UpdaterParts, ADongleIsBackOnceItReportsItsHeadsetConnected) {
  json devices = wired_devices(json::array({audio("a1", "AppleUSBAudioEngine:Vortel:Vortel Dongle:DGL1:1", "usb ", 1, 1, 61)}));
  devices[0] = hid("hs", dongle, "DGL1", 0xFFA0, 1,
                   {{"present", false}, {"report_size", 6}, {"personality", "plenko_receiver"},
                    {"headset_receiver", {{"status", 0x80}}}});
  devices[1]["product_id"] = dongle;
  devices[1]["serial"] = "DGL1";
  devices[1]["product"] = "Vortel Dongle";
  start(devices);
  auto detector = create_dongle_audio_detector({static_cast<std::uint16_t>(maker), dongle, 0xFFA0, 1, "DGL1"});
  for (const char* id : {"hs", "hs_usb", "a1"}) ASSERT_TRUE(plug(id));
  // Back on the bus, but its answers say the headset is not connected (bit 6 clear).
  for (int i = 0; i < 100 && emulator->requests("hid_open").empty(); ++i) detector->check_arrival();
  ASSERT_FALSE(emulator->requests("hid_open").empty());  // it asks the dongle
  // Each ask returns at once; the dongle's answers keep saying "not connected" meanwhile.
  const auto watched_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < watched_until) ASSERT_FALSE(detector->check_arrival());
  ASSERT_TRUE(eventually([&] { return emulator->requests("hid_output").size() >= 3; }));
  ASSERT_TRUE(command({{"cmd", "personality"}, {"device", "hs"}, {"action", "status"}, {"flags", 0xC0}}));
  EXPECT_TRUE(arrives_within(*detector, 100));
}

TEST_F(UpdaterParts, ABluetoothHeadsetIsBackWhenReconnectedWithBothAudioDevicesOfItsAddress) {
  start({{{"id", "bt"}, {"kind", "bluetooth"}, {"address", "00:1B:66:AA:BB:CC"}},
         audio("spk", "00:1B:66:AA:BB:CC:output", "blue", 0, 1, 71), audio("mic", "00:1B:66:AA:BB:CC:input", "blue", 1, 0, 72),
         audio("short", "00:1B:66:AA:BB", "blue", 1, 1, 73)});
  // Given in lower case with "-"; the headset is connected already, which counts for nothing.
  auto detector = create_wireless_audio_detector("00-1b-66-aa-bb-cc");
  ASSERT_TRUE(plug("spk"));
  ASSERT_TRUE(plug("short"));
  EXPECT_FALSE(arrives_within(*detector, 20));
  ASSERT_TRUE(unplug("bt"));
  ASSERT_TRUE(plug("bt"));
  EXPECT_FALSE(arrives_within(*detector, 20));  // the speaker alone
  ASSERT_TRUE(plug("mic"));
  EXPECT_TRUE(arrives_within(*detector, 100));
}

}  // namespace
}  // namespace hvx
