// LED control, backlight, illumination light and the haptic motor.
#include <gtest/gtest.h>

#include "agent/devices/vexo/protocol/haptic_feature.h"
#include "agent/devices/vexo/protocol/light_features.h"
#include "log_watch.hpp"
#include "scripted_device.h"

namespace vexo {
namespace {

using testing::bytes;
using testing::scripted_device;

TEST(VexoIllumination, EventsControlInformationAndOtherPrograms) {
  hvx::testing::log_watch log;
  scripted_device device;
  Feature1990IlluminationLight light(device, 9);
  std::vector<std::string> seen;
  Feature1990IlluminationLight::Callbacks callbacks;
  callbacks.illumination = [&](bool on) { seen.push_back(on ? "on" : "off"); };
  callbacks.brightness = [&](std::uint16_t v) { seen.push_back("brightness " + std::to_string(v)); };
  callbacks.brightness_clamped = [&](BrightnessClampedEvent e) {
    seen.push_back("clamped " + std::to_string(e.source) + " " + std::to_string(e.brightness));
  };
  callbacks.brightness_external = [&] { seen.push_back("external brightness"); };
  light.subscribe(callbacks);
  light.onEvent(1, {0x01, 0x2C});
  light.onEvent(4, {0x03, 0x00, 0x64});
  light.onEvent(4, {0x03, 0x00});
  light.onEvent(0, {0x02});
  light.onEvent(2, {0x0F, 0xA0});  // no colour temperature callback: dropped unchecked
  light.onExternalResponse(6);
  light.onExternalResponse(5);
  EXPECT_EQ(seen, (std::vector<std::string>{"brightness 300", "clamped 3 100", "off", "external brightness"}));
  EXPECT_EQ(log.count("[VEXO][Feature1990IlluminationLight::onBrightnessClampedEvent] Either payload or callback error!"), 1u);

  IlluminationControlInfo info;
  device.reply({0x0F, 0x00, 0x0A, 0x01, 0xF4, 0x00, 0x01, 0x05});
  ASSERT_TRUE(light.getBrightnessInfo(info, 2000));
  EXPECT_EQ(info.min, 10);
  EXPECT_EQ(info.max, 500);
  EXPECT_EQ(info.res, 1);
  EXPECT_EQ(info.maxLevels, 5);
  EXPECT_TRUE(info.hasEvents && info.hasLinearLevels && info.hasNonLinearLevels && info.hasDynamicMaximum);
  device.reply({0x0F, 0x00, 0x0A, 0x01, 0xF4, 0x00, 0x01});
  EXPECT_FALSE(light.getColorTemperatureInfo(info, 2000));
  EXPECT_EQ(log.count("[VEXO][Feature1990IlluminationLight::decodeControlInfo] Payload size error!"), 1u);
  device.reply({});
  ASSERT_TRUE(light.setBrightness(300, 2000));
  EXPECT_EQ(device.params(2), (bytes{0x01, 0x2C}));
  device.reply({});
  ASSERT_TRUE(light.resetColorTemperatureLevels(2000));
  EXPECT_EQ(device.function(3), 11);
  EXPECT_EQ(device.params(3), (bytes{0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(VexoBacklight, DurationsTravelLowByteFirst) {
  hvx::testing::log_watch log;
  scripted_device device;
  Feature1982Backlight backlight(device, 10);
  BacklightConfig config;
  config.enabled = true;
  config.powerSave = true;
  config.brightnessMode = 1;
  device.reply({});
  ASSERT_TRUE(backlight.setBacklightConfig(config, 0xFF, {6, 12, 0x0102, 0}, 3));
  EXPECT_EQ(device.params(0), (bytes{0x01, 0x0C, 0xFF, 0x03, 0x06, 0x00, 0x0C, 0x00, 0x02, 0x01, 0x00, 0x00}));

  std::array<bool, 8> options{};
  std::array<bool, 7> flags{};
  Feature1982Backlight::Durations durations{};
  std::uint8_t level = 0;
  // Durations 0 and 12: supported option 7 as the device sent it; 6 and 12: set.
  device.reply({0x01, 0x1C, 0x04, 0x00, 0x00, 0x05, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00});
  ASSERT_TRUE(backlight.getBacklightConfig(config, options, flags, durations, level));
  EXPECT_FALSE(options[7]);
  EXPECT_TRUE(options[2]);
  EXPECT_EQ(config.brightnessMode, 3);
  EXPECT_TRUE(config.powerSave);
  EXPECT_EQ(level, 5);
  EXPECT_EQ(durations[1], 12);
  device.reply({0x01, 0x00, 0x00, 0x00, 0x00, 0x05, 0x06, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00});
  ASSERT_TRUE(backlight.getBacklightConfig(config, options, flags, durations, level));
  EXPECT_TRUE(options[7]);
  device.reply(bytes(13, 0));
  EXPECT_FALSE(backlight.getBacklightConfig(config, options, flags, durations, level));
  EXPECT_EQ(log.count("[VEXO][Feature1982Backlight::getBacklightConfig] Request failed with error code: 0, response size: 13"),
            1u);

  std::vector<int> levels;
  int config_changes = 0;
  backlight.subscribe([&](BacklightInfo i) { levels.push_back(i.currentLevel); }, [&] { ++config_changes; }, nullptr);
  backlight.onEvent(0, {8, 4, 0, 0});
  backlight.onEvent(0, {8, 4, 0});
  backlight.onExternalResponse(1);
  backlight.onExternalResponse(3);  // empty effect callback
  backlight.onExternalResponse(4);
  EXPECT_EQ(levels, std::vector<int>{4});
  EXPECT_EQ(config_changes, 1);
  EXPECT_EQ(log.count("[VEXO][Feature1982Backlight::onEvent] Payload error!"), 1u);
  EXPECT_EQ(log.count("[VEXO][Feature1982Backlight::onExternalResponse] Response with unknown id: 4"), 1u);
}

TEST(VexoLedControl, AnswersMustNameTheLed) {
  hvx::testing::log_watch log;
  scripted_device device;
  Feature1300LEDControl leds(device, 11);
  std::uint8_t type = 0;
  Feature1300LEDControl::Flags flags{};
  device.reply({2, 2, 0, 0, 0x03});
  EXPECT_FALSE(leds.getLEDInfo(1, type, flags, 2000));
  EXPECT_EQ(log.count("[VEXO][Feature1300LEDControl::getLEDInfo] Response contains wrong index: 2"), 1u);
  device.reply({1, 2, 0, 0, 0x03});
  ASSERT_TRUE(leds.getLEDInfo(1, type, flags, 2000));
  EXPECT_EQ(type, 2);
  EXPECT_TRUE(flags[0] && flags[1]);
  EXPECT_FALSE(flags[2]);
  std::uint8_t state = 0;
  device.reply({1, 0x02});
  ASSERT_TRUE(leds.getLEDState(1, state, 2000));
  EXPECT_EQ(state, 2);
  device.reply({});
  ASSERT_TRUE(leds.setLEDState(1, 2, 2000));
  EXPECT_EQ(device.params(3), (bytes{1, 2}));
  int external = 0;
  leds.subscribe([&] { ++external; });
  for (std::uint8_t f : {0, 1, 2, 3, 4, 5, 6}) leds.onExternalResponse(f);
  EXPECT_EQ(external, 2);
  EXPECT_EQ(log.count("[VEXO][Feature1300LEDControl::onExternalResponse] Response with unknown id: 6"), 1u);
}

TEST(VexoHaptic, CapabilitiesAndConfiguration) {
  hvx::testing::log_watch log;
  scripted_device device;
  Feature19B0Haptic haptic(device, 12);
  HapticCapabilities caps;
  caps.supportedLevels = 1;
  device.reply({0x00, 0x01, 0x02, 0x3C, 0x80, 0x00, 0x7F, 0xFF});
  ASSERT_TRUE(haptic.GetCapabilities(caps));
  EXPECT_EQ(caps.supportedWaveforms, 0x7FFFu);
  EXPECT_EQ(caps.supportedLevels, 1);  // 2 is unknown: kept
  EXPECT_TRUE(caps.powerSavingSupported);
  EXPECT_EQ(caps.defaultIntensity, 60);
  EXPECT_EQ(log.count("[VEXO][Feature19B0Haptic::GetCapabilities] Unknown supported levels: 2"), 1u);

  bool on = false, changed = false, saving = false;
  // Intensity 0 only: feedback off, intensity kept.
  device.reply({0x03, 0x32});
  HapticConfig config;
  ASSERT_TRUE(haptic.getConfig(config));
  device.reply({0x02, 0x32});
  ASSERT_TRUE(haptic.updateConfig({}, {}, 0, on, changed, saving));
  EXPECT_EQ(device.params(2), (bytes{0x02, 0x32}));
  EXPECT_FALSE(on);
  EXPECT_FALSE(changed);
  // Intensity 40 only: feedback on, intensity 40.
  device.reply({0x03, 0x28});
  ASSERT_TRUE(haptic.updateConfig({}, {}, 40, on, changed, saving));
  EXPECT_EQ(device.params(3), (bytes{0x03, 0x28}));
  EXPECT_FALSE(on);  // feedback was not asked for
  EXPECT_TRUE(changed);
  // Values equal to the cache: nothing sent.
  const auto sent = device.requests.size();
  EXPECT_FALSE(haptic.updateConfig(true, true, 40, on, changed, saving));
  EXPECT_FALSE(haptic.updateConfig({}, {}, {}, on, changed, saving));
  EXPECT_EQ(device.requests.size(), sent);
  // A failed read zeroes the record.
  device.fail(2);
  config.intensity = 9;
  EXPECT_FALSE(haptic.getConfig(config));
  EXPECT_EQ(config.intensity, 0);
}

TEST(VexoHaptic, PlaysFilteredByContextAndPowerState) {
  hvx::testing::log_watch log;
  scripted_device device;
  Feature19B0Haptic haptic(device, 12);
  // Configuration never read: nothing plays, the status is not interpreted.
  EXPECT_FALSE(haptic.playWaveformInContext(3, 0));
  HapticStatus status = 9;
  device.reply({0x01});
  EXPECT_FALSE(haptic.getInfo(status));
  EXPECT_EQ(log.count("[VEXO][Feature19B0Haptic::getInfo] config unknown, can't interpret the status 1"), 1u);

  HapticConfig config;
  device.reply({0x03, 0x32});  // feedback on, power saving on
  ASSERT_TRUE(haptic.getConfig(config));
  int callbacks = 0;
  haptic.subscribe([&](HapticStatus) { ++callbacks; }, nullptr);
  haptic.onEvent(0, {0x01});  // first valid status calls back
  haptic.onEvent(0, {0x01});
  EXPECT_EQ(callbacks, 1);
  EXPECT_EQ(log.count("[VEXO][Feature19B0Haptic::HapticInfoEvent] status hasn't changed"), 1u);
  const auto before = device.requests.size();
  for (int context : {0, 1, 2}) EXPECT_FALSE(haptic.playWaveformInContext(3, context));
  EXPECT_EQ(device.requests.size(), before);

  device.reply({0x01, 0x32});  // power saving off
  ASSERT_TRUE(haptic.setConfig(config = {true, false, 0x32}));
  for (int context : {0, 1, 2}) {
    device.reply({0x03, 0x00});
    EXPECT_TRUE(haptic.playWaveformInContext(3, context)) << context;
  }
  EXPECT_FALSE(haptic.playWaveformInContext(3, 3));
  haptic.setContextEnabled(2, false);
  haptic.setContextEnabled(5, true);
  EXPECT_FALSE(haptic.isContextEnabled(2));
  EXPECT_FALSE(haptic.isContextEnabled(5));
  EXPECT_FALSE(haptic.playWaveformInContext(3, 2));

  device.reply({0x07, 0x00});
  EXPECT_FALSE(haptic.playWaveform(3));
  EXPECT_EQ(log.count("[VEXO][Feature19B0Haptic::playWaveform] Requested waveform id 3, but playing 7"), 1u);
  device.fail(5);
  EXPECT_FALSE(haptic.playWaveform(3));
  EXPECT_EQ(log.count("[VEXO][Feature19B0Haptic::playWaveform] Can't play, battery exhausted"), 1u);
  device.reply({0x03, 0x02});
  EXPECT_FALSE(haptic.playWaveform(3));
  EXPECT_EQ(log.count("[VEXO][Feature19B0Haptic::playWaveform] Device didn't play the waveform 3, status 2"), 1u);
  // An unknown status invalidates the cache and calls nothing.
  haptic.onEvent(0, {0x04});
  EXPECT_EQ(log.count("[VEXO][Feature19B0Haptic::onHapticInfoEvent] Unknown haptic status: 4"), 1u);
  EXPECT_EQ(callbacks, 1);
  haptic.onEvent(0, {0x00});
  EXPECT_EQ(callbacks, 2);
}

TEST(VexoHaptic, StatusReadDependsOnTheConfiguration) {
  hvx::testing::log_watch log;
  scripted_device device;
  Feature19B0Haptic haptic(device, 12);
  HapticConfig config;
  HapticStatus status = 9;
  device.reply({0x03, 0x32});
  ASSERT_TRUE(haptic.getConfig(config));
  device.reply({0x02});
  EXPECT_FALSE(haptic.getInfo(status));
  EXPECT_EQ(log.count("[VEXO][Feature19B0Haptic::getInfo] Unrecognized haptic status: 2"), 1u);
  device.reply({0x01});
  ASSERT_TRUE(haptic.getInfo(status));
  EXPECT_EQ(status, 1);
  // Power saving off: the cached status answers whatever the device said.
  device.reply({0x01, 0x32});
  ASSERT_TRUE(haptic.setConfig(config = {true, false, 0x32}));
  device.reply({0x00});
  status = 9;
  ASSERT_TRUE(haptic.getInfo(status));
  EXPECT_EQ(status, 1);
  int external = 0;
  haptic.subscribe(nullptr, [&] { ++external; });
  haptic.onExternalResponse(2);
  haptic.onExternalResponse(4);
  haptic.onExternalResponse(7);
  EXPECT_EQ(external, 1);
  EXPECT_EQ(log.count("[VEXO][Feature19B0Haptic::onExternalResponse] unknown function: 7"), 1u);
}

}  // namespace
}  // namespace vexo
