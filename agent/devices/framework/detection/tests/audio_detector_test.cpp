// The audio detector against the emulator process: container ids, types, skipped devices,
// and scans on the audio layer's own thread.
#include <gtest/gtest.h>

#include "detection/audio_detector.hpp"
#include "emulator_process.hpp"
#include "log_watch.hpp"
#include "platform/bus/client.hpp"
#include "recording_receiver.hpp"

namespace device_detection {
namespace {

using hvx::testing::emulator_process;
using hvx::testing::eventually;
using testing::recording_receiver;

nlohmann::json audio(int id, const std::string& uid, const std::string& transport, int in, int out) {
  return {{"id", "a" + std::to_string(id)}, {"kind", "audio"}, {"object_id", id}, {"uid", uid},
          {"transport", transport}, {"input_streams", in}, {"output_streams", out}};
}

nlohmann::json scenario() {
  return {{"devices",
           {{{"id", "dongle"}, {"kind", "usb"}, {"vendor_id", 0x46d}, {"product_id", 0x0aaf}, {"ports", {1, 2}},
             {"product", "Cadro Dongle"}, {"serial", "SER123"}},
            audio(40, "AppleUSBAudioEngine:Harvenix:Cadro Dongle:SER123:1,2", "usb ", 1, 1),
            audio(41, "00-1B-66-AA-BB-CC:output", "blue", 0, 2),
            audio(42, "00-1B-66:short", "blue", 0, 1),
            audio(43, "AppleUSBAudioEngine:Harvenix:Cadro Dongle:SER123", "usb ", 1, 0),
            audio(44, "AppleUSBAudioEngine:Other:Unknown Box:UNIT77:1", "usb ", 1, 0),
            audio(45, "BuiltInSpeakerDevice", "bltn", 0, 2),
            audio(46, "00-1B-66-AA-BB-DD:silent", "blue", 0, 0)}}};
}

struct AudioDetection : ::testing::Test {
  emulator_process emulator{scenario()};
  std::shared_ptr<hvx::platform::bus::client> client = hvx::platform::bus::client::connect(emulator.bus_path());
  std::shared_ptr<hvx::platform::audio::audio_system> system = hvx::platform::audio::make_bus_audio_system(client);
  std::shared_ptr<hvx::platform::usb::usb_service> usb = hvx::platform::usb::make_bus_usb_service(client);
  recording_receiver receiver;
  detection_config config = receiver.config();
  hvx::testing::log_watch log;
};

TEST_F(AudioDetection, ContainerIdsTieAudioDevicesToTheirProduct) {
  audio_detector detector(config.audio, system, usb);
  EXPECT_EQ(receiver.whats(), (std::vector<std::string>{"+audio 40", "+audio 41", "+audio 44"}));
  auto records = receiver.audio();
  EXPECT_EQ(records[0].container_id, "1120000");  // the dongle's USB location, as in its HID records
  EXPECT_EQ(records[0].type, 5);
  EXPECT_EQ(records[1].container_id, "00-1b-66-aa-bb-cc");
  EXPECT_EQ(records[1].type, 2);
  EXPECT_EQ(records[2].container_id, "unit77");
  EXPECT_EQ(records[2].type, 1);
  EXPECT_EQ(log.count("Using unit ID as location ID"), 1u);
  EXPECT_EQ(log.count("BT audio MAC address not found"), 1u);
  EXPECT_EQ(log.count("USB audio location ID not found"), 1u);
  EXPECT_EQ(log.count("Audio device without input and output"), 1u);
  EXPECT_EQ(log.count("[45]"), 0u);  // the built-in device is passed over silently
  EXPECT_EQ(log.count("Audio arrival, id: [40] container: [1120000]"), 1u);
}

TEST_F(AudioDetection, LaterChangesAreScannedOnTheLayersThreadAndSkippedDevicesStaySkipped) {
  audio_detector detector(config.audio, system, usb);
  receiver.clear();
  emulator.command({{"cmd", "add"}, {"device", audio(50, "00-1B-66-AA-BB-EE:in", "blue", 1, 0)}});
  ASSERT_TRUE(eventually([&] { return receiver.size() == 1; }));
  EXPECT_EQ(receiver.whats()[0], "+audio 50");
  EXPECT_NE(receiver.reports()[0].thread, std::this_thread::get_id());
  EXPECT_EQ(log.count("BT audio MAC address not found"), 1u);  // not examined again
  emulator.command({{"cmd", "unplug"}, {"device", "a42"}});
  emulator.command({{"cmd", "unplug"}, {"device", "a41"}});
  ASSERT_TRUE(eventually([&] { return receiver.size() == 2; }));
  EXPECT_EQ(receiver.whats()[1], "-audio 41");
  EXPECT_EQ(log.count("Audio removal, id: [42]"), 1u);  // logged, but nothing was reported for it
}

// The bus gives a product's interfaces in any order: a USB audio device that comes before its
// USB device is reported under its unit id, then again at the USB device's location once that
// device comes; a device whose USB device never comes keeps its unit id.
TEST_F(AudioDetection, AUsbAudioDeviceThatCameBeforeItsUsbDeviceMovesToItsLocationWhenItComes) {
  ASSERT_EQ(emulator.command({{"cmd", "unplug"}, {"device", "dongle"}})["ok"], true);
  ASSERT_TRUE(eventually([&] { return usb->devices().empty(); }));
  audio_detector detector(config.audio, system, usb);
  auto records = receiver.audio();
  ASSERT_EQ(receiver.whats(), (std::vector<std::string>{"+audio 40", "+audio 41", "+audio 44"}));
  EXPECT_EQ(records[0].container_id, "ser123");
  receiver.clear();
  ASSERT_EQ(emulator.command({{"cmd", "plug"}, {"device", "dongle"}})["ok"], true);
  ASSERT_TRUE(eventually([&] { return receiver.size() == 2; }));
  EXPECT_EQ(receiver.whats(), (std::vector<std::string>{"-audio 40", "+audio 40"}));
  records = receiver.audio();
  EXPECT_EQ(records[0].container_id, "ser123");   // withdrawn as it was reported
  EXPECT_EQ(records[1].container_id, "1120000");  // the dongle's USB location, as in its HID records
  EXPECT_EQ(records[1].type, 5);
  EXPECT_EQ(log.count("Audio arrival, id: [40] container: [1120000]"), 1u);
  // Its removal carries the record it was last reported with.
  ASSERT_EQ(emulator.command({{"cmd", "unplug"}, {"device", "a40"}})["ok"], true);
  ASSERT_TRUE(eventually([&] { return receiver.size() == 3; }));
  EXPECT_EQ(receiver.whats()[2], "-audio 40");
  EXPECT_EQ(receiver.audio()[2].container_id, "1120000");
}

TEST_F(AudioDetection, DestructionWaitsForARunningScanAndLateChangesFindNothing) {
  auto detector = std::make_unique<audio_detector>(config.audio, system, usb);
  for (int i = 0; i < 20; ++i)
    emulator.command({{"cmd", "add"}, {"device", audio(100 + i, "00-1B-66-AA-BB-" + std::to_string(10 + i) + ":x", "blue", 1, 1)}});
  detector.reset();
  std::size_t after = receiver.size();
  emulator.command({{"cmd", "add"}, {"device", audio(200, "00-1B-66-AA-BB-99:x", "blue", 1, 1)}});
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(receiver.size(), after);
}

TEST(AudioDetectionStart, WithoutADeviceListNothingStarts) {
  hvx::testing::log_watch log;
  recording_receiver receiver;
  audio_detector detector(receiver.config().audio, nullptr, nullptr);
  EXPECT_EQ(receiver.size(), 0u);
  EXPECT_EQ(log.count("Audio Detector could not start"), 1u);
}

}  // namespace
}  // namespace device_detection
