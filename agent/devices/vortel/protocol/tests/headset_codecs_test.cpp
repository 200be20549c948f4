// The codecs of the headset features: audio and Bluetooth hosts, miscellany and buttons, the
// user equaliser, hearing protection and in-ear settings, battery saver and button configuration.
#include <gtest/gtest.h>

#include <type_traits>

#include "agent/devices/vortel/protocol/button_config_feature.h"
#include "agent/devices/vortel/protocol/earbud_features.h"
#include "agent/devices/vortel/protocol/headset_audio_features.h"
#include "agent/devices/vortel/protocol/headset_eq_features.h"
#include "agent/devices/vortel/protocol/headset_misc_features.h"
#include "agent/devices/vortel/protocol/hearing_features.h"
#include "log_watch.hpp"
#include "scripted_device.h"

namespace vortelpp {
namespace {

using hardware_device::BluetoothAddress;
using testing::bytes;
using testing::reply;
using testing::scripted_device;

template <class F>
using rig = testing::feature_rig<F>;

const BluetoothAddress host{0x00, 0x1B, 0x66, 0x01, 0x02, 0x03};

TEST(HeadsetAudioFeature, Requests) {
  rig<Feature0500iHeadsetAudio> r;
  for (const bytes& a : {bytes{0x13}, bytes{0x10}, bytes{0x03}, bytes{0xF3}}) r.device.expect(reply::ok(a));
  std::int8_t level = 0;
  const std::vector<int> levels = {-3, 0, 3, -3};
  for (int expected : levels) {
    ASSERT_TRUE(r.feature.getSidetoneLevel(level));
    EXPECT_EQ(level, expected);
  }
  EXPECT_EQ(r.function(0), 2);
  r.device.expect(reply::ok({0x05}));
  r.device.expect(reply::ok({0x05, 0x02}));
  r.device.expect(reply::ok());
  r.device.expect(reply::ok());
  AncCustomization c;
  ASSERT_TRUE(r.feature.getAncCustomization(c));
  EXPECT_EQ(c.customization, 5);
  EXPECT_FALSE(c.longPress);
  ASSERT_TRUE(r.feature.getAncCustomization(c));
  EXPECT_EQ(c.longPress, 2);
  EXPECT_EQ(r.function(4), 11);
  EXPECT_TRUE(r.feature.setAncCustomization({7, std::nullopt}));
  EXPECT_TRUE(r.feature.setAncCustomization({7, 1}));
  EXPECT_EQ(r.params(6), bytes{0x07});
  EXPECT_EQ(r.params(7), (bytes{0x07, 0x01}));
  EXPECT_EQ(r.function(7), 12);
  r.device.expect(reply::ok({0x01, 0x20, 0x35}));
  r.device.expect(reply::ok({0x01, 0x20}));
  bool enabled = false;
  std::uint8_t v1 = 0, v2 = 0;
  ASSERT_TRUE(r.feature.getSbcBitpool(enabled, v1, v2));
  EXPECT_TRUE(enabled);
  EXPECT_EQ(v1, 0x20);
  EXPECT_EQ(v2, 0x35);
  EXPECT_FALSE(r.feature.getSbcBitpool(enabled, v1, v2));
  // The setters and their function numbers.
  for (int i = 0; i < 6; ++i) r.device.expect(reply::ok());
  EXPECT_TRUE(r.feature.setMute(true));
  EXPECT_TRUE(r.feature.setSidetoneLevel(0x13));
  EXPECT_TRUE(r.feature.setAnc(2));
  EXPECT_TRUE(r.feature.setSidetoneEnabled(false));
  EXPECT_TRUE(r.feature.setSbcBitpoolEnabled(true));
  const std::vector<std::pair<int, bytes>> expected = {{1, {0x01}}, {3, {0x13}}, {5, {0x02}}, {6, {0x00}}, {8, {0x01}}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(r.function(10 + i), expected[i].first) << i;
    EXPECT_EQ(r.params(10 + i), expected[i].second) << i;
  }
}

TEST(HeadsetAudioFeature, Events) {
  rig<Feature0500iHeadsetAudio> r;
  std::vector<std::string> seen;
  r.feature.onEvent(0, {});  // logged without a subscriber
  EXPECT_EQ(r.log.count("[Vortel++][Feature0500iHeadsetAudio::onEvent] Mute no payload"), 1u);
  r.feature.subscribe([&](bool m) { seen.push_back(std::string("mute ") + (m ? "1" : "0")); },
                      [&](std::uint8_t a) { seen.push_back("anc " + std::to_string(a)); },
                      [&](const AncCustomization& c) { seen.push_back("custom " + std::to_string(c.customization) + (c.longPress ? "+" : "")); },
                      [&](std::uint8_t s) { seen.push_back("sidetone " + std::to_string(s)); });
  r.feature.onEvent(0, {0x02});
  r.feature.onEvent(1, {0x03});
  r.feature.onEvent(3, {0x04});
  r.feature.onEvent(3, {0x04, 0x01});
  r.feature.onEvent(4, {0x13});
  r.feature.onEvent(2, {0x01});
  r.feature.onEvent(5, {0x01});
  r.feature.onEvent(4, {});
  EXPECT_EQ(seen, (std::vector<std::string>{"mute 1", "anc 3", "custom 4", "custom 4+", "sidetone 19"}));
  EXPECT_EQ(r.log.count("[Vortel++][Feature0500iHeadsetAudio::onEvent] SidetoneLevel no payload"), 1u);
  EXPECT_EQ(r.log.error_lines().size(), 2u);
}

TEST(HeadsetBtConnInfoFeature, HostsNamesAndTimeOuts) {
  rig<Feature0501iHeadsetBtConnInfo> r;
  r.device.expect(reply::ok({0x02}));
  r.device.expect(reply::ok({0x00, 0x00, 0x1B, 0x66, 0x01, 0x02, 0x03, 0xEE}));
  r.device.expect(reply::ok({0x04, 0x00, 0x1B, 0x66, 0x01, 0x02, 0x03}));
  r.device.expect(reply::ok({0x03, 0x00, 0x1B, 0x66, 0x01, 0x02}));
  std::uint8_t count = 0;
  EXPECT_TRUE(r.feature.getConnectedDeviceCount(count));
  EXPECT_EQ(r.timeout(0), 5000);
  BluetoothAddress address;
  BtHostType type = BtHostType::Mac;
  ASSERT_TRUE(r.feature.getConnectedDevice(1, address, type));
  EXPECT_EQ(address, host);
  EXPECT_EQ(type, BtHostType::Dongle);
  EXPECT_EQ(r.params(1), bytes{0x01});
  EXPECT_EQ(r.timeout(1), 2000);
  ASSERT_TRUE(r.feature.getPairedDevice(0, address, type));
  EXPECT_EQ(type, BtHostType::Unknown);
  EXPECT_EQ(r.function(2), 10);
  EXPECT_FALSE(r.feature.getPairedDevice(0, address, type));

  r.device.expect(reply::ok({0x00, 0x05, 'A', 'B', 'C'}));
  r.device.expect(reply::ok({0x00, 0x03, 'A', 'B', 'C'}));
  std::string name = "kept";
  EXPECT_FALSE(r.feature.getDeviceName(host, name));
  EXPECT_EQ(name, "kept");
  EXPECT_TRUE(r.feature.getDeviceName(host, name));
  EXPECT_EQ(name, "ABC");
  EXPECT_EQ(r.params(5), host.to_bytes());

  r.device.expect(reply::ok({0x00, 0x1B, 0x66, 0x01, 0x02, 0x03, 0x04}));
  r.device.expect(reply::ok({0x00, 0x07, 0x01, 0x02, 0x00, 0x0A}));
  r.device.expect(reply::ok({0x01}));
  r.device.expect(reply::ok());
  r.device.expect(reply::ok());
  r.device.expect(reply::ok({0x03}));
  std::uint8_t status = 0;
  ASSERT_TRUE(r.feature.getActiveAudioDevice(address, status));
  EXPECT_EQ(status, 4);
  std::uint16_t number = 0;
  hardware_device::FirmwareVersion version;
  ASSERT_TRUE(r.feature.getVersionInfo(number, version));
  EXPECT_EQ(number, 7);
  EXPECT_EQ(version.to_string(), hardware_device::FirmwareVersion(1, 2, 10, std::nullopt, hardware_device::Component::MAIN).to_string());
  bool muted = false;
  EXPECT_TRUE(r.feature.getA2dpMute(host, muted));
  EXPECT_TRUE(muted);
  EXPECT_TRUE(r.feature.setA2dpMute(host, true));
  auto expected = host.to_bytes();
  expected.push_back(0x01);
  EXPECT_EQ(r.params(9), expected);
  EXPECT_EQ(r.function(9), 8);
  EXPECT_TRUE(r.feature.removePairedDevice(host));
  EXPECT_EQ(r.function(10), 11);
  EXPECT_TRUE(r.feature.getPairedDeviceCount(count));
  EXPECT_EQ(r.function(11), 9);
  EXPECT_EQ(r.timeout(11), 5000);
  EXPECT_EQ(r.timeout(10), 2000);
}

TEST(HeadsetBtConnInfoFeature, Events) {
  rig<Feature0501iHeadsetBtConnInfo> r;
  std::vector<std::string> seen;
  r.feature.onEvent(0, {0x00, 0x1B});
  EXPECT_EQ(r.log.count("[Feature0501iHeadsetBtConnInfo] malformed device status event"), 1u);
  r.feature.subscribe([&](BluetoothAddress a, bool c) { seen.push_back(a.to_string() + (c ? " on" : " off")); },
                      [&](BluetoothAddress a, std::uint8_t s) { seen.push_back(a.to_string() + " audio " + std::to_string(s)); });
  r.feature.onEvent(0, {0x00, 0x1B, 0x66, 0x01, 0x02, 0x03, 0x02});
  r.feature.onEvent(1, {0x00, 0x1B, 0x66, 0x01, 0x02, 0x03, 0x05, 0xFF});
  r.feature.onEvent(1, {0x00});
  r.feature.onEvent(2, {0x00, 0x1B, 0x66, 0x01, 0x02, 0x03, 0x02});
  EXPECT_EQ(seen, (std::vector<std::string>{"00:1B:66:01:02:03 on", "00:1B:66:01:02:03 audio 5"}));
  EXPECT_EQ(r.log.count("[Feature0501iHeadsetBtConnInfo] malformed audio status event"), 1u);
}

TEST(HeadsetMiscFeature, ButtonCustomisation) {
  rig<Feature0502iHeadsetMisc> r;
  const bytes two_buttons{0x02, 0x21, 0x43, 0x65, 0x87};
  r.device.expect(reply::ok(two_buttons));
  std::vector<std::uint32_t> buttons{7};
  ASSERT_TRUE(r.feature.getButtonGeneralSettings(buttons));
  EXPECT_EQ(buttons, (std::vector<std::uint32_t>{0x04030201, 0x08070605}));
  r.device.expect(reply::ok({0x00}));
  EXPECT_TRUE(r.feature.getButtonGeneralSettings(buttons));
  EXPECT_TRUE(buttons.empty());
  r.device.expect(reply::ok({0x02, 0x21, 0x43, 0x65}));
  buttons = {7};
  EXPECT_FALSE(r.feature.getButtonGeneralSettings(buttons));
  EXPECT_TRUE(buttons.empty());

  r.device.expect(reply::ok());
  EXPECT_TRUE(r.feature.setButtonCustomization(1, 0x08070605));
  EXPECT_EQ(r.params(3), (bytes{0x01, 0x65, 0x87}));
  EXPECT_EQ(r.function(3), 11);

  r.device.expect(reply::ok(two_buttons));
  r.device.expect(reply::ok());
  EXPECT_TRUE(r.feature.setButtonCustomizationByte2(0, 9));
  EXPECT_EQ(r.function(4), 9);
  EXPECT_EQ(r.params(5), (bytes{0x00, 0x21, 0x49}));
  r.device.expect(reply::ok(two_buttons));
  EXPECT_FALSE(r.feature.setButtonCustomizationByte0(2, 1));  // no third button: nothing written
  EXPECT_EQ(r.device.sent().size(), 7u);
  r.device.expect(reply::ok(two_buttons));
  std::uint32_t packed = 0;
  EXPECT_TRUE(r.feature.getButtonCustomization(1, packed));
  EXPECT_EQ(packed, 0x08070605u);
  r.device.expect(reply::ok());
  EXPECT_TRUE(r.feature.resetButtonCustomization());
  EXPECT_EQ(r.function(8), 12);

  r.device.expect(reply::ok({0x00, 0x05, 0x80, 0x00, 0x00, 0x00, 0x01, 0x00}));
  std::vector<std::uint8_t> single{9}, lng, dbl, triple;
  ASSERT_TRUE(r.feature.getButtonCapability(3, single, lng, dbl, triple));
  EXPECT_EQ(single, (std::vector<std::uint8_t>{0, 2}));
  EXPECT_EQ(lng, std::vector<std::uint8_t>{15});
  EXPECT_TRUE(dbl.empty());
  EXPECT_EQ(triple, std::vector<std::uint8_t>{8});
  EXPECT_EQ(r.params(9), bytes{0x03});
  // A short answer: the kinds decoded before it keep their codes.
  r.device.expect(reply::ok({0x00, 0x05, 0x80}));
  single.clear();
  lng = {42};
  EXPECT_FALSE(r.feature.getButtonCapability(3, single, lng, dbl, triple));
  EXPECT_EQ(single, (std::vector<std::uint8_t>{0, 2}));
}

TEST(HeadsetMiscFeature, SettingsAndEvents) {
  rig<Feature0502iHeadsetMisc> r;
  r.device.expect(reply::ok({0x01}));
  r.device.expect(reply::ok());
  r.device.expect(reply::ok({0x00}));
  r.device.expect(reply::ok());
  r.device.expect(reply::ok());
  std::uint8_t value = 0;
  EXPECT_TRUE(r.feature.getVoiceNotification(value));
  EXPECT_TRUE(r.feature.setDoNotDisturb(2));
  bool on = true;
  EXPECT_TRUE(r.feature.getRotateToMute(on));
  EXPECT_FALSE(on);
  EXPECT_TRUE(r.feature.setRotateToMute(true));
  EXPECT_TRUE(r.feature.factoryReset());
  const std::vector<int> functions = {2, 1, 5, 6, 4};
  for (std::size_t i = 0; i < functions.size(); ++i) EXPECT_EQ(r.function(i), functions[i]) << i;

  r.feature.onEvent(2, {});  // no callback: dropped without a line
  EXPECT_TRUE(r.log.error_lines().empty());
  std::vector<std::string> seen;
  r.feature.subscribe([&](std::uint8_t v) { seen.push_back("voice " + std::to_string(v)); },
                      [&](std::uint8_t v) { seen.push_back("boom " + std::to_string(v)); });
  r.feature.onEvent(0, {0x01});
  r.feature.onEvent(2, {0x00});
  r.feature.onEvent(1, {0x05});
  r.feature.onEvent(2, {});
  EXPECT_EQ(seen, (std::vector<std::string>{"voice 1", "boom 0"}));
  EXPECT_EQ(r.log.count("[Vortel++][Feature0502iHeadsetMisc::onEvent] MicBoomControlChange without payload"), 1u);
}

TEST(DonglePriorityFeature, RequestsAndEvents) {
  rig<Feature0505iHeadsetConnDonglePriority> r;
  r.device.expect(reply::ok({0x01}));
  r.device.expect(reply::ok());
  std::uint8_t priority = 0;
  EXPECT_TRUE(r.feature.getPriority(priority));
  EXPECT_TRUE(r.feature.setPriority(0));
  EXPECT_EQ(r.function(1), 1);
  r.feature.onEvent(0, {});
  EXPECT_EQ(r.log.count("[Feature0505iHeadsetConnDonglePriority] malformed event"), 1u);
}

bytes user_eq(bool master) {
  bytes b{0x01};
  const bytes bands[5] = {{0x10, 0x27, 0x07, 0xFA}, {0xE8, 0x03, 0x01, 0x02}, {0x64, 0x00, 0x02, 0x00},
                          {0xC4, 0x09, 0x03, 0x7F}, {0x40, 0x1F, 0x04, 0x80}};
  for (const auto& band : bands) b.insert(b.end(), band.begin(), band.end());
  if (master) b.push_back(0xFD);
  return b;
}

TEST(HeadsetParaEqFeature, RecordBothWays) {
  rig<Feature0504iHeadsetParaEQ> r;
  r.device.expect(reply::ok(user_eq(false)));
  r.device.expect(reply::ok(user_eq(true)));
  Feature0504iHeadsetParaEQ::EQSetting setting;
  ASSERT_TRUE(r.feature.getUserEQ(setting));
  EXPECT_EQ(setting.mode, 1);
  EXPECT_EQ(setting.bands[0].frequency, 10000);
  EXPECT_EQ(setting.bands[0].qualityFactor, 7);
  EXPECT_EQ(setting.bands[0].gain, -6);
  EXPECT_EQ(setting.bands[4].gain, -128);
  EXPECT_FALSE(setting.masterGain);
  ASSERT_TRUE(r.feature.getUserEQ(setting));
  EXPECT_EQ(setting.masterGain, -3);
  r.device.expect(reply::ok());
  r.device.expect(reply::ok());
  EXPECT_TRUE(r.feature.setUserEQ(setting));
  setting.masterGain.reset();
  EXPECT_TRUE(r.feature.setUserEQ(setting));
  EXPECT_EQ(r.params(2), user_eq(true));
  EXPECT_EQ(r.params(3), user_eq(false));
  EXPECT_EQ(r.function(3), 1);
  r.device.expect(reply::ok({}));
  r.device.expect(reply::error(1));
  EXPECT_FALSE(r.feature.getUserEQ(setting));
  EXPECT_EQ(r.log.count("[Vortel++][Feature0504iHeadsetParaEQ][parsePayload] Payload too small [0]"), 1u);
  EXPECT_FALSE(r.feature.getUserEQ(setting));
  EXPECT_EQ(r.log.count("[Vortel++][Feature0504iHeadsetParaEQ::getUserEQ] Failure"), 1u);

  bytes short_event = user_eq(false);
  short_event.pop_back();
  r.feature.onEvent(0, short_event);  // nobody listens: not looked at
  EXPECT_EQ(r.log.count("Payload too small [20]"), 0u);
  std::vector<Feature0504iHeadsetParaEQ::EQSetting> events;
  r.feature.subscribe([&](const Feature0504iHeadsetParaEQ::EQSetting& s) { events.push_back(s); });
  r.feature.onEvent(0, short_event);
  EXPECT_EQ(r.log.count("[Vortel++][Feature0504iHeadsetParaEQ][parsePayload] Payload too small [20]"), 1u);
  r.feature.onEvent(0, user_eq(true));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].masterGain, -3);
}

TEST(HeadsetActiveEqFeature, RequestsAndEvents) {
  rig<Feature0514iHeadsetActiveEQ> r;
  r.device.expect(reply::ok({0x02}));
  r.device.expect(reply::ok());
  std::uint8_t active = 0;
  EXPECT_TRUE(r.feature.getActiveEQ(active));
  EXPECT_EQ(active, 2);
  EXPECT_TRUE(r.feature.setActiveEQ(3));
  EXPECT_EQ(r.function(1), 1);
  r.feature.onEvent(0, {});
  EXPECT_TRUE(r.log.error_lines().empty());
  std::vector<int> seen;
  r.feature.subscribe([&](std::uint8_t a) { seen.push_back(a); });
  r.feature.onEvent(0, {});
  r.feature.onEvent(0, {0x04});
  EXPECT_EQ(seen, std::vector<int>{4});
  EXPECT_EQ(r.log.count("[Vortel++][Feature0514iHeadsetActiveEQ::onEvent] event without payload"), 1u);
}

// The six one-byte settings: getter function 0, setter 1, change event 0 logged when empty.
template <class F>
void check_byte_setting(bool (F::*get)(std::uint8_t&), bool (F::*set)(std::uint8_t), const std::string& malformed) {
  rig<F> r;
  r.device.expect(reply::ok({0x02}));
  r.device.expect(reply::ok());
  std::uint8_t value = 0;
  EXPECT_TRUE((r.feature.*get)(value));
  EXPECT_EQ(value, 2);
  EXPECT_TRUE((r.feature.*set)(1));
  EXPECT_EQ(r.function(0), 0);
  EXPECT_EQ(r.function(1), 1);
  EXPECT_EQ(r.params(1), bytes{0x01});
  r.feature.onEvent(0, {});  // logged even without a subscriber
  EXPECT_EQ(r.log.count(malformed), 1u) << malformed;
  std::vector<int> seen;
  auto callback = [&](std::uint8_t v) { seen.push_back(v); };
  if constexpr (std::is_same_v<F, Feature060EiAINoiseReduction>) {
    r.feature.subscribe(callback, nullptr);
  } else {
    r.feature.subscribe(callback);
  }
  r.feature.onEvent(0, {0x03, 0x09});
  r.feature.onEvent(1, {0x04});  // another function: ignored silently
  EXPECT_EQ(seen, std::vector<int>{3});
  EXPECT_EQ(r.log.error_lines().size(), 1u);
}

TEST(HearingFeatures, OneByteSettings) {
  check_byte_setting<Feature060CiAntiStartle>(&Feature060CiAntiStartle::getAntiStartle, &Feature060CiAntiStartle::setAntiStartle,
                                              "[Feature060CiAntiStartle] malformed event");
  check_byte_setting<Feature060DiNoiseExposure>(&Feature060DiNoiseExposure::getNoiseExposure,
                                                &Feature060DiNoiseExposure::setNoiseExposure,
                                                "[Feature060DiNoiseExposure] malformed event");
  check_byte_setting<Feature060FiAutoCallAnswer>(&Feature060FiAutoCallAnswer::getAutoCallAnswer,
                                                 &Feature060FiAutoCallAnswer::setAutoCallAnswer,
                                                 "[Feature060FiAutoCallAnswer] malformed event");
  check_byte_setting<Feature0610iAutoMuteOnCall>(&Feature0610iAutoMuteOnCall::getAutoMuteOnCall,
                                                 &Feature0610iAutoMuteOnCall::setAutoMuteOnCall,
                                                 "[Feature0610iAutoMuteOnCall] malformed event");
  check_byte_setting<Feature0613iTWBudsInEarDetection>(&Feature0613iTWBudsInEarDetection::getInEarDetection,
                                                       &Feature0613iTWBudsInEarDetection::setInEarDetection,
                                                       "[Feature0613iTWBudsInEarDetection] malformed event");
  check_byte_setting<Feature060EiAINoiseReduction>(&Feature060EiAINoiseReduction::getAINoiseReduction,
                                                   &Feature060EiAINoiseReduction::setAINoiseReduction,
                                                   "[Feature060EiAINoiseReduction] malformed AINoiseReductionChange event");
}

TEST(HearingFeatures, NoiseReductionLevel) {
  rig<Feature060EiAINoiseReduction> r;
  r.device.expect(reply::ok({0x04}));
  r.device.expect(reply::ok());
  std::uint8_t level = 0;
  EXPECT_TRUE(r.feature.getAINoiseReductionLevel(level));
  EXPECT_TRUE(r.feature.setAINoiseReductionLevel(2));
  EXPECT_EQ(r.function(0), 2);
  EXPECT_EQ(r.function(1), 3);
  std::vector<std::string> seen;
  r.feature.subscribe([&](std::uint8_t v) { seen.push_back("state " + std::to_string(v)); },
                      [&](std::uint8_t v) { seen.push_back("level " + std::to_string(v)); });
  r.feature.onEvent(1, {0x03});
  r.feature.onEvent(1, {});
  EXPECT_EQ(seen, std::vector<std::string>{"level 3"});
  EXPECT_EQ(r.log.count("[Feature060EiAINoiseReduction] malformed AINoiseReductionLevelChange event"), 1u);
}

TEST(BatterySaverFeature, EcoMode) {
  rig<Feature0618iHeadsetBatterySaver> r;
  r.device.expect(reply::ok({0x02}));
  r.device.expect(reply::ok({0x02, 0x08}));
  r.device.expect(reply::ok({}));
  r.device.expect(reply::error(4));
  std::uint8_t mode = 0, flags = 9;
  EXPECT_TRUE(r.feature.getEcoMode(mode, flags));
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(flags, 0);
  EXPECT_TRUE(r.feature.getEcoMode(mode, flags));
  EXPECT_EQ(flags, 8);
  EXPECT_FALSE(r.feature.getEcoMode(mode, flags));
  EXPECT_EQ(r.log.count("[Feature0618iHeadsetBatterySaver] getEcoMode empty response"), 1u);
  EXPECT_FALSE(r.feature.setEcoMode(1, 0));
  EXPECT_EQ(r.log.count("[Feature0618iHeadsetBatterySaver] setEcoMode failure"), 1u);
  EXPECT_EQ(r.params(3), (bytes{0x01, 0x00}));
  std::vector<std::pair<int, int>> seen;
  r.feature.subscribe([&](std::uint8_t m, std::uint8_t f) { seen.emplace_back(m, f); });
  r.feature.onEvent(0, {0x03});
  r.feature.onEvent(0, {0x03, 0x01});
  r.feature.onEvent(0, {});
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{3, 0}, {3, 1}}));
  EXPECT_EQ(r.log.count("[Feature0618iHeadsetBatterySaver] EcoModeChange no payload"), 1u);
}

TEST(ButtonConfigFeature, SettingsCapabilitiesAndEvents) {
  rig<Feature063DiHeadsetButtonConfig> r;
  r.device.expect(reply::ok({0x01, 0x0A, 0x0B, 0x0C, 0x0D, 0xEE, 0xFF}));
  bytes malformed{0x02};
  malformed.resize(12, 0x01);
  r.device.expect(reply::ok(malformed));
  r.device.expect(reply::ok({0x00}));
  std::vector<ButtonCustomization> buttons;
  ASSERT_TRUE(r.feature.getSettings(buttons));
  ASSERT_EQ(buttons.size(), 1u);
  EXPECT_EQ(buttons[0].singlePress, 0x0A);
  EXPECT_EQ(buttons[0].triplePress, 0x0D);
  EXPECT_FALSE(r.feature.getSettings(buttons));
  EXPECT_EQ(r.log.count("[Feature063D] malformed GetSettings response"), 1u);
  EXPECT_TRUE(r.feature.getSettings(buttons));
  EXPECT_TRUE(buttons.empty());

  struct capability_case {
    bytes answer;
    bool result;
    std::vector<std::vector<std::uint8_t>> lists;
    const char* log;
  };
  const std::vector<capability_case> cases = {
      {{0x02, 0x01, 0x02, 0x00, 0x01, 0x05, 0x00}, true, {{1, 2}, {}, {5}, {}}, ""},
      {{0x03, 0x01, 0x02}, false, {{}, {}, {}, {}}, "[Feature063D] malformed GetButtonCapability [3][4]"},
      {{0x01, 0x07, 0x05, 0x01, 0x02}, false, {{7}, {}, {}, {}}, "[Feature063D] malformed GetButtonCapability [5][10]"},
  };
  for (const auto& c : cases) {
    r.device.expect(reply::ok(c.answer));
    std::vector<std::uint8_t> s, l, d, t;
    EXPECT_EQ(r.feature.getButtonCapability(4, s, l, d, t), c.result);
    EXPECT_EQ((std::vector<std::vector<std::uint8_t>>{s, l, d, t}), c.lists);
    if (*c.log) {
      EXPECT_EQ(r.log.count(c.log), 1u) << c.log;
    }
  }
  EXPECT_EQ(r.params(3), bytes{0x04});
  r.device.expect(reply::ok());
  EXPECT_TRUE(r.feature.setSettings(2, {1, 2, 3, 4}));
  EXPECT_EQ(r.params(6), (bytes{0x02, 0x01, 0x02, 0x03, 0x04}));
  EXPECT_EQ(r.function(6), 2);

  r.feature.onEvent(1, {0x01, 0x02, 0x03, 0x04});
  EXPECT_EQ(r.log.count("[Feature063D] malformed SettingsChangedEvent"), 1u);
  std::vector<std::string> seen;
  r.feature.subscribe([&](std::uint8_t b) { seen.push_back("press " + std::to_string(b)); },
                      [&](std::uint8_t b, const ButtonCustomization& c) {
                        seen.push_back("changed " + std::to_string(b) + " " + std::to_string(c.longPress));
                      });
  r.feature.onEvent(0, {0x01});
  r.feature.onEvent(1, {0x02, 0x0A, 0x0B, 0x0C, 0x0D});
  r.feature.onEvent(0, {});
  EXPECT_EQ(seen, (std::vector<std::string>{"press 1", "changed 2 11"}));
  EXPECT_EQ(r.log.count("[Feature063D] malformed ButtonPressEvent"), 1u);
}

}  // namespace
}  // namespace vortelpp
