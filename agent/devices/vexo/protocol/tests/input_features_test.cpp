// The input-side codecs: presenter, special keys, pointer, Veltrim, wheels and keyboard.
#include <gtest/gtest.h>

#include "agent/devices/vexo/protocol/keyboard_features.h"
#include "agent/devices/vexo/protocol/pointer_features.h"
#include "agent/devices/vexo/protocol/presenter_feature.h"
#include "agent/devices/vexo/protocol/special_keys_feature.h"
#include "agent/devices/vexo/protocol/veltrim_features.h"
#include "agent/devices/vexo/protocol/wheel_features.h"
#include "log_watch.hpp"
#include "scripted_device.h"

namespace vexo {
namespace {

using testing::bytes;
using testing::scripted_device;

TEST(VexoPresenter, SettingsAnswersAndWrites) {
  scripted_device device;
  Feature1A00PresenterControl presenter(device, 4);
  PresenterSettings s;
  device.reply({0x03, 0x00, 0x3C, 0x01, 0x00, 0x4F, 0x00, 0x05, 0x07});
  ASSERT_TRUE(presenter.getPresenterSettings(s, 2000));
  EXPECT_TRUE(s.keepAliveActivated);
  EXPECT_TRUE(s.laserActivated);
  EXPECT_EQ(s.keepAlivePeriod, 60);
  EXPECT_EQ(s.keepAliveActionId, 1);
  EXPECT_EQ(s.keepAliveHidValue, 0x4F);
  EXPECT_EQ(s.keepAliveModifierMask, 0);
  EXPECT_EQ(s.vibrationIntensity, 5);
  EXPECT_TRUE(s.vibrationEnabled && s.connectionAlertEnabled && s.lowBatteryAlertEnabled);
  // Exactly 8 bytes: the optional parts keep their values; the record reads the alerts as off.
  std::uint8_t flags = 0, action = 0, modifiers = 0, intensity = 0, alerts = 0x55, byte9 = 0x66;
  std::uint16_t period = 0, hid = 0, last = 0x7777;
  device.reply({0x00, 0x00, 0x1E, 0x02, 0x00, 0x10, 0x01, 0x09});
  ASSERT_TRUE(presenter.getPresenterSettings(flags, period, action, hid, modifiers, intensity, alerts, byte9, last, 2000));
  EXPECT_EQ(period, 30);
  EXPECT_EQ(alerts, 0x55);
  EXPECT_EQ(byte9, 0x66);
  EXPECT_EQ(last, 0x7777);
  device.reply({0x00, 0x00, 0x1E, 0x02, 0x00, 0x10, 0x01, 0x09});
  ASSERT_TRUE(presenter.getPresenterSettings(s, 2000));
  EXPECT_FALSE(s.vibrationEnabled || s.connectionAlertEnabled || s.lowBatteryAlertEnabled);

  device.reply({});
  ASSERT_TRUE(presenter.setPresenterSettings({true, true, true, true, true}, s, 2000));
  EXPECT_EQ(device.params(3).size(), 13u);
  EXPECT_EQ(device.params(3)[0], 0x1F);
  EXPECT_EQ(device.params(3)[2], 0x00);
  EXPECT_EQ(device.params(3)[3], 0x1E);
  device.reply({});
  ASSERT_TRUE(presenter.setPresenterSettings({false, false, false, false, true}, s, 2000));
  EXPECT_EQ(device.params(4)[0], 0x10);
  device.reply({});
  ASSERT_TRUE(presenter.vibrate(300, 80, 2000));
  EXPECT_EQ(device.params(5), (bytes{0x01, 0x2C, 0x50}));
  PresenterCapabilities caps;
  device.reply({0x00, 0x05});
  ASSERT_TRUE(presenter.getFeatureInfo(caps, 2000));
  EXPECT_TRUE(caps.keepAliveSupported);
  EXPECT_FALSE(caps.vibrationSupported);
  EXPECT_TRUE(caps.laserSupported);
}

TEST(VexoSpecialKeys, ReportingFlagsOnTheWire) {
  hvx::testing::log_watch log;
  scripted_device device;
  Feature1B04SpecialKeysMouseButtons keys(device, 6);
  // The actions controller's diversion: divert, raw XY and raw wheel with their marks.
  device.reply({0x00, 0x52, 0x33, 0x00, 0x52, 0x0C});
  CidReportingFlags values{true, false, true, false, false, true};
  ASSERT_TRUE(keys.setCidReporting(0x52, 0x52, values, values, 2000));
  EXPECT_EQ(device.params(0), (bytes{0x00, 0x52, 0x33, 0x00, 0x52, 0x0C}));
  // Swapping the buttons: no change marks at all; an echo of another target only logs.
  device.reply({0x00, 0x50, 0x00, 0x00, 0x50});
  ASSERT_TRUE(keys.setCidReporting(0x50, 0x51, {}, {}, 2000));
  EXPECT_EQ(device.params(1), (bytes{0x00, 0x50, 0x00, 0x00, 0x51, 0x00}));
  EXPECT_EQ(log.count("[VEXO][Feature1B04SpecialKeysMouseButtons::setCidReporting] Response contains wrong control ID: 80 "
                      "or remap control ID: 80"),
            1u);
  std::uint16_t target = 0;
  CidReportingFlags read;
  device.reply({0x00, 0x51, 0x11, 0x00, 0x50, 0x04});
  EXPECT_FALSE(keys.getCidReporting(0x50, target, read, 2000));
  EXPECT_EQ(log.count("[VEXO][Feature1B04SpecialKeysMouseButtons::getCidReporting] Response contains wrong control ID: 81"),
            1u);
  device.reply({0x00, 0x50, 0x11, 0x00, 0x51, 0x04});
  ASSERT_TRUE(keys.getCidReporting(0x50, target, read, 2000));
  EXPECT_EQ(target, 0x51);
  EXPECT_TRUE(read.divert && read.rawXY && read.rawWheel);
  EXPECT_FALSE(read.flag1 || read.flag3 || read.flag4);

  std::uint16_t cid = 0;
  CidInfo info;
  device.reply({0x00, 0xC3, 0x01, 0x02, 0x30, 0x05, 0x06, 0x07, 0x09});
  ASSERT_TRUE(keys.getCidInfo(3, cid, info, 2000));
  EXPECT_EQ(cid, 0xC3);
  EXPECT_EQ(info.auxWord, 0x0102);
  EXPECT_TRUE(info.flags[4] && info.flags[5]);
  EXPECT_EQ(info.remapMask, 7);
  EXPECT_TRUE(info.extraFlags[0] && info.extraFlags[3]);
  EXPECT_EQ(info.auxByte5, 5);
  EXPECT_EQ(info.auxByte6, 6);
}

TEST(VexoSpecialKeys, EventsAndOtherPrograms) {
  hvx::testing::log_watch log;
  scripted_device device;
  Feature1B04SpecialKeysMouseButtons keys(device, 6);
  keys.onEvent(0, bytes(3));  // no callback: neither callback nor log line
  std::vector<PressedButtons> pressed;
  std::vector<RawWheelMovement> wheel;
  std::vector<AnalyticsKeyEvent> analytics;
  int external = 0;
  keys.subscribe([&](PressedButtons p) { pressed.push_back(p); }, nullptr,
                 [&](AnalyticsKeyEvent a) { analytics.push_back(a); }, [&](RawWheelMovement w) { wheel.push_back(w); },
                 [&] { ++external; });
  keys.onEvent(0, bytes(7));
  EXPECT_EQ(log.count("[VEXO][Feature1B04SpecialKeysMouseButtons::onDivertedButtonsChangeEvent] Either payload or callback "
                      "error!"),
            1u);
  keys.onEvent(0, {0x00, 0x52, 0x00, 0x53, 0, 0, 0, 0, 0xEE});
  ASSERT_EQ(pressed.size(), 1u);
  EXPECT_EQ(pressed[0].cids, (std::array<std::uint16_t, 4>{0x52, 0x53, 0, 0}));
  keys.onEvent(4, {0x13, 0xFF, 0xFE});
  ASSERT_EQ(wheel.size(), 1u);
  EXPECT_EQ(wheel[0].highResolution, 1);
  EXPECT_EQ(wheel[0].count, 3);
  EXPECT_EQ(wheel[0].delta, -2);
  keys.onEvent(2, {0x00, 0x50, 1, 0x00, 0x51, 2, 0, 0, 0, 0, 0, 0, 0x00, 0xC4, 9});
  ASSERT_EQ(analytics.size(), 1u);
  EXPECT_EQ(analytics[0].entries[4].cid, 0xC4);
  EXPECT_EQ(analytics[0].entries[4].value, 9);
  keys.onEvent(1, {0, 1, 0, 2});  // empty raw-movement callback
  keys.onEvent(3, {});
  EXPECT_EQ(log.count("[VEXO][Feature1B04SpecialKeysMouseButtons::onEvent] Unknown event with id: 3"), 1u);
  keys.onExternalResponse(2);
  keys.onExternalResponse(5);
  keys.onExternalResponse(3);
  keys.onExternalResponse(6);
  EXPECT_EQ(external, 2);
  EXPECT_EQ(log.count("[VEXO][Feature1B04SpecialKeysMouseButtons::onExternalResponse] Response with unknown id: 6"), 1u);
}

TEST(VexoAdjustableDpi, ListsAndRanges) {
  hvx::testing::log_watch log;
  struct row {
    const char* name;
    bytes reply;
    bool ok;
    std::vector<std::uint16_t> values;
    bool range;
  };
  const row rows[] = {
      {"range", {0, 0x01, 0x90, 0xE0, 0x64, 0x19, 0x00}, true, {400, 100, 6400}, true},
      {"zero pair ends the list", {0, 0x03, 0x20, 0x06, 0x40, 0x00, 0x00, 0x0C, 0x80}, true, {800, 1600}, false},
      {"odd trailing byte", {0, 0x03, 0x20, 0xE0}, true, {800}, false},
      {"range of two values", {0, 0x01, 0x90, 0xE0, 0x64}, false, {400, 100}, true},
      {"another sensor", {1, 0x01, 0x90, 0x03, 0x20}, false, {}, false},
  };
  for (const auto& r : rows) {
    scripted_device device;
    Feature2201AdjustableDPI dpi(device, 7);
    std::vector<std::uint16_t> values;
    bool range = false;
    device.reply(r.reply);
    EXPECT_EQ(dpi.getSensorDpiList(0, values, range, 2000), r.ok) << r.name;
    EXPECT_EQ(values, r.values) << r.name;
    EXPECT_EQ(range, r.range) << r.name;
  }
  EXPECT_EQ(log.count("[VEXO][Feature2201AdjustableDPI::getSensorDpiList] Device reported invalid range DPI: 2"), 1u);
  EXPECT_EQ(log.count("[VEXO][Feature2201AdjustableDPI::getSensorDpiList] Response contains wrong Sensor ID: 1"), 1u);
  scripted_device device;
  Feature2201AdjustableDPI dpi(device, 7);
  int external = 0;
  dpi.subscribe([&] { ++external; });
  dpi.onExternalResponse(2);
  dpi.onExternalResponse(3);
  EXPECT_EQ(external, 1);
  std::uint16_t current = 0, fallback = 0;
  device.reply({0, 0x03, 0x20, 0x04, 0x00});
  ASSERT_TRUE(dpi.getSensorDpi(0, current, fallback, 2000));
  EXPECT_EQ(current, 800);
  EXPECT_EQ(fallback, 1024);
  device.reply({});
  ASSERT_TRUE(dpi.setSensorDpi(0, 1600, 2000));
  EXPECT_EQ(device.params(1), (bytes{0, 0x06, 0x40}));
}

TEST(VexoPointer, SpeedAndOrientationEchoes) {
  hvx::testing::log_watch log;
  scripted_device device;
  Feature2205PointerMotionScaling speed(device, 8);
  Feature2006PointerAxesOrientation orientation(device, 9);
  device.reply({0x0A, 0x00});
  ASSERT_TRUE(speed.setPointerScalingValue(2560, 2000));
  EXPECT_EQ(device.params(0), (bytes{0x0A, 0x00}));
  device.reply({0x0A});
  EXPECT_FALSE(speed.setPointerScalingValue(2560, 2000));
  EXPECT_EQ(log.count("[VEXO][Feature2205PointerMotionScaling::setPointerScalingValue] Request failed with error code: 0, "
                      "response size: 1"),
            1u);
  device.reply({0x0B, 0x00});
  EXPECT_FALSE(speed.setPointerScalingValue(2560, 2000));
  EXPECT_EQ(log.count("[VEXO][Feature2205PointerMotionScaling::setPointerScalingValue] Wrong response: 11:0"), 1u);
  device.reply({0x01, 0x68});
  ASSERT_TRUE(orientation.setOrientation(360, 2000));
  const auto sent = device.requests.size();
  EXPECT_FALSE(orientation.setOrientation(361, 2000));
  EXPECT_EQ(device.requests.size(), sent);
  EXPECT_EQ(log.count("[VEXO][Feature2006PointerAxesOrientation::setOrientation] Supported angle range from 0 to 360: 361"),
            1u);
}

TEST(VexoVeltrim, ModesThresholdsAndTheTorqueDoubleWrite) {
  hvx::testing::log_watch log;
  scripted_device device;
  Feature2110Veltrim veltrim(device, 10);
  bool engaged = false;
  std::uint8_t threshold = 9, fallback = 9;
  device.reply({2, 10, 0});
  EXPECT_FALSE(veltrim.getRatchetControlMode(engaged, threshold, fallback, 2000));
  EXPECT_EQ(log.count("[VEXO][Feature2110Veltrim::getRatchetControlMode] Wrong response: 2:10:0"), 1u);
  EXPECT_EQ(threshold, 9);
  device.reply({3, 30, 30});
  ASSERT_TRUE(veltrim.getRatchetControlMode(engaged, threshold, fallback, 2000));
  EXPECT_TRUE(engaged);
  device.reply({});
  device.reply({});
  ASSERT_TRUE(veltrim.setRatchetMode(false, 2000));
  ASSERT_TRUE(veltrim.setRatchetMode(true, 2000));
  EXPECT_EQ(device.params(2), (bytes{1, 0, 0}));
  EXPECT_EQ(device.params(3), (bytes{2, 0, 0}));
  EXPECT_FALSE(veltrim.setRatchetControl(0, 2000));
  device.reply({});
  ASSERT_TRUE(veltrim.setRatchetControl(255, 2000));
  EXPECT_EQ(device.params(4), (bytes{0, 255, 0}));

  scripted_device wheel;
  Feature2111VeltrimWithTunableTorque torque(wheel, 11);
  EXPECT_FALSE(torque.setTunableTorque(0, 2000));
  EXPECT_FALSE(torque.setTunableTorque(101, 2000));
  EXPECT_EQ(log.count("[VEXO][Feature2111VeltrimWithTunableTorque::setTunableTorque] Supported range from 1% to 100%: 101"),
            1u);
  EXPECT_TRUE(wheel.requests.empty());
  wheel.reply({1, 0, 40});
  ASSERT_TRUE(torque.setTunableTorque(40, 2000));
  EXPECT_EQ(wheel.requests.size(), 1u);
  EXPECT_EQ(wheel.params(0), (bytes{0, 0, 40}));
  // In ratchet mode the torque goes out a second time with the mode.
  wheel.reply({2, 0, 40});
  wheel.reply({});
  ASSERT_TRUE(torque.setTunableTorque(40, 2000));
  ASSERT_EQ(wheel.requests.size(), 3u);
  EXPECT_EQ(wheel.params(2), (bytes{2, 0, 40}));
  wheel.reply({1});
  wheel.reply({1});
  EXPECT_TRUE(torque.setTunableTorque(1, 2000));
  EXPECT_TRUE(torque.setTunableTorque(100, 2000));
  bool supported = true;
  std::uint8_t b1 = 0, b2 = 0, b3 = 0;
  wheel.reply({1, 0, 50, 80});
  EXPECT_FALSE(torque.getCapabilities(supported, b1, b2, b3, 2000));
  EXPECT_EQ(log.count("[VEXO][Feature2111VeltrimWithTunableTorque::getCapabilities] Wrong response: 0"), 1u);
  int external = 0;
  torque.subscribe([&] { ++external; });
  torque.onExternalResponse(1);
  torque.onExternalResponse(2);
  EXPECT_EQ(external, 1);
}

TEST(VexoWheels, MovementsModesAndOtherPrograms) {
  hvx::testing::log_watch log;
  scripted_device device;
  Feature2121HiResWheel hires(device, 12);
  std::vector<HiResWheelMovement> moves;
  std::vector<bool> switches;
  int external = 0;
  hires.subscribe([&](HiResWheelMovement m) { moves.push_back(m); }, [&](bool s) { switches.push_back(s); },
                  [&] { ++external; });
  hires.onEvent(0, {0x12, 0x00, 0x08});
  hires.onEvent(0, {0x01, 0xFF, 0xF8});
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[0].highResolution, 1);
  EXPECT_EQ(moves[0].count, 2);
  EXPECT_EQ(moves[0].delta, 8);
  EXPECT_EQ(moves[1].highResolution, 0);
  EXPECT_EQ(moves[1].count, 1);
  EXPECT_EQ(moves[1].delta, -8);
  hires.onEvent(1, {});
  hires.onEvent(1, {0x03});
  EXPECT_EQ(switches, std::vector<bool>{true});
  EXPECT_EQ(log.count("[VEXO][Feature2121HiResWheel::onRatchetSwitchChangeEvent] Either payload or callback error!"), 1u);
  hires.onEvent(2, {});
  EXPECT_EQ(log.count("[VEXO][Feature2121HiResWheel::onEvent] Unknown event with id: 2"), 1u);
  hires.onExternalResponse(4);
  hires.onExternalResponse(2);
  hires.onExternalResponse(5);
  EXPECT_EQ(external, 1);
  EXPECT_EQ(log.count("[VEXO][Feature2121HiResWheel::onExternalResponse] Response with unknown id: 5"), 1u);
  device.reply({});
  ASSERT_TRUE(hires.setHiResWheelMode({true, true, true, false}, 2000));
  EXPECT_EQ(device.params(0), bytes{0x07});

  Feature2130RatchetWheel ratchet(device, 13);
  std::vector<int> steps;
  ratchet.subscribe([&](RatchetWheelMovement m) { steps.push_back(m.delta); }, nullptr);
  ratchet.onEvent(0, {0xFE, 0x00});
  ratchet.onEvent(0, {0xFE});
  EXPECT_EQ(steps, std::vector<int>{-2});
  EXPECT_EQ(log.count("[VEXO][Feature2130RatchetWheel::onRatchetWheelChangeEvent] Either payload or callback error!"), 1u);

  Feature2150ThumbWheel thumb(device, 14);
  std::vector<ThumbWheelMovement> thumbs;
  thumb.subscribe([&](ThumbWheelMovement m) { thumbs.push_back(m); }, nullptr);
  thumb.onEvent(0, {0xFF, 0xF6, 0x12, 0x34, 0x02, 0x0E});
  thumb.onEvent(0, {0xFF, 0xF6, 0x12, 0x34, 0x02, 0x01});
  ASSERT_EQ(thumbs.size(), 2u);
  EXPECT_EQ(thumbs[0].rotation, -10);
  EXPECT_EQ(thumbs[0].auxWord, 0x1234);
  EXPECT_EQ(thumbs[0].auxByte, 2);
  EXPECT_TRUE(thumbs[0].active && thumbs[0].auxFlagA && thumbs[0].auxFlagB);
  EXPECT_FALSE(thumbs[1].active || thumbs[1].auxFlagA || thumbs[1].auxFlagB);
}

TEST(VexoKeyboard, FnInversionAndTheLightSensor) {
  hvx::testing::log_watch log;
  scripted_device device;
  Feature40A3FnInversion fn(device, 15);
  FnInversionState state;
  device.reply({0xFF, 2, 1, 0x03});
  ASSERT_TRUE(fn.getGlobalFnInversion(state));
  EXPECT_EQ(device.params(0), bytes{0xFF});
  EXPECT_EQ(state.hostIndex, 0xFF);
  EXPECT_FALSE(state.state);
  EXPECT_TRUE(state.defaultState);
  EXPECT_TRUE(state.auxFlag);
  EXPECT_EQ(device.timeouts.back(), 5000);
  fn.onEvent(0, {1, 1, 1});  // no callback: nothing logged
  EXPECT_EQ(log.count("Payload error!"), 0u);
  fn.subscribe([](FnInversionState) {}, nullptr);
  fn.onEvent(0, {1, 1, 1});
  EXPECT_EQ(log.count("[VEXO][Feature40A3FnInversion::onEvent] Payload error!"), 1u);

  Feature4303LuxReport lux(device, 16);
  lux.onEvent(0, {0x01});  // logged even without a callback
  EXPECT_EQ(log.count("[VEXO][Feature4303LuxReport::onLightMeasureEvent] Payload error!"), 1u);
  std::vector<std::uint16_t> levels;
  lux.subscribe([&](std::uint16_t v) { levels.push_back(v); });
  lux.onEvent(0, {0x01, 0x2C});
  EXPECT_EQ(levels, std::vector<std::uint16_t>{300});
  device.reply({});
  ASSERT_TRUE(lux.requestLightMeasurement());
  EXPECT_EQ(device.params(1), (bytes{1, 0}));
}

TEST(VexoMultiPlatform, DescriptorsHostsAndEvents) {
  hvx::testing::log_watch log;
  scripted_device device;
  Feature4531MultiPlatform platform(device, 17);
  struct row {
    std::uint8_t byte2, byte3;
    int kind;
  };
  for (const row& r : {row{0x24, 0, 3}, row{0x80, 0, 8}, row{0, 0x01, 9}, row{0, 0x02, 0}}) {
    PlatformDescriptor d;
    device.reply({4, 0, r.byte2, r.byte3, 0, 0, 0, 0});
    ASSERT_TRUE(platform.getPlatformDescriptor(0, d));
    EXPECT_EQ(static_cast<int>(d.platform), r.kind) << int(r.byte2) << " " << int(r.byte3);
    EXPECT_EQ(d.platformIndex, 4);
  }
  EXPECT_EQ(log.count("[VEXO][Feature4531MultiPlatform] Platform descriptor 0x512 is unknown"), 1u);
  HostPlatform host;
  device.reply({7, 1, 2, 0, 0, 0});
  ASSERT_TRUE(platform.getHostPlatform(host));  // any host answers for 0xFF
  device.reply({2, 1, 2, 0, 0, 0});
  EXPECT_FALSE(platform.getHostPlatform(1, host));
  EXPECT_EQ(log.count("[VEXO][Feature4531MultiPlatform::getHostPlatform] Response index mismatch. Expected: 1, actual: 2"), 1u);
  device.reply({1, 5, 2, 2, 0, 0});
  ASSERT_TRUE(platform.getHostPlatform(1, host));
  EXPECT_EQ(static_cast<int>(host.pairing), 0);
  EXPECT_EQ(static_cast<int>(host.source), 3);
  EXPECT_EQ(log.count("[VEXO][Feature4531MultiPlatform] Platform pairing status 0x5 is unknown"), 1u);
  std::vector<PlatformStatus> changes;
  int external = 0;
  platform.subscribe([&](PlatformStatus s) { changes.push_back(s); }, [&] { ++external; });
  platform.onEvent(0, {1, 4, 7});
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].hostIndex, 1);
  EXPECT_EQ(changes[0].platformIndex, 4);
  EXPECT_EQ(static_cast<int>(changes[0].source), 0);
  EXPECT_EQ(log.count("[VEXO][Feature4531MultiPlatform] Platform source 0x7 is unknown"), 1u);
  platform.onExternalResponse(2);
  platform.onExternalResponse(3);
  EXPECT_EQ(external, 1);
  MultiPlatformInfo info;
  device.reply({0x03, 0, 0, 4, 0, 1, 0});
  ASSERT_TRUE(platform.getFeatureInfos(info));
  EXPECT_TRUE(info.osDetection && info.setHostPlatform);
  EXPECT_EQ(info.descriptorCount, 4);
  EXPECT_EQ(info.currentHost, 1);
}

}  // namespace
}  // namespace vexo
