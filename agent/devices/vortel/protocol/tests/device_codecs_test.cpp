// The codecs of the battery, sleep-timer, voice-prompt, firmware-update, device-control and
// equaliser features: requests as the device sees them and answers and events as the host reads them.
#include <gtest/gtest.h>

#include "agent/devices/vortel/protocol/battery_sleep_earcon.h"
#include "agent/devices/vortel/protocol/device_control_features.h"
#include "agent/devices/vortel/protocol/dfu_features.h"
#include "agent/devices/vortel/protocol/eq_features.h"
#include "log_watch.hpp"
#include "scripted_device.h"

namespace vortelpp {
namespace {

using testing::bytes;
using testing::reply;
using testing::scripted_device;

template <class F>
using rig = testing::feature_rig<F>;

TEST(BatteryFeature, AnswersAndEvents) {
  rig<Feature0104iBatterySOC> r;
  r.device.expect(reply::ok({0x55, 0x50, 0x01}));
  r.device.expect(reply::ok({0x55, 0x50}));
  BatteryStatus status;
  EXPECT_TRUE(r.feature.getBatteryStatus(status));
  EXPECT_EQ(status.detailedPercentage, 85u);
  EXPECT_EQ(status.userPercentage, 80u);
  EXPECT_EQ(status.chargingStatus, 1u);
  EXPECT_FALSE(r.feature.getBatteryStatus(status));
  EXPECT_EQ(r.log.count("[Vortel++][Feature0104iBatterySOC::getBatteryStatus] Response size [2]"), 1u);
  r.feature.onEvent(0, {0x01});  // nobody listens: not even looked at
  EXPECT_EQ(r.log.count("Payload size"), 0u);
  std::vector<std::uint32_t> seen;
  r.feature.subscribe([&](BatteryStatus s) { seen.push_back(s.userPercentage); });
  r.feature.onEvent(0, {0x10, 0x20, 0x00});
  r.feature.onEvent(0, {0x10});
  r.feature.onEvent(1, {0x10, 0x21, 0x00});
  EXPECT_EQ(seen, std::vector<std::uint32_t>{0x20});
  EXPECT_EQ(r.log.count("[Vortel++][Feature0104iBatterySOC::onEvent] Payload size [1]"), 1u);
}

struct timer_answer {
  bytes answer;
  std::uint16_t first;
  std::optional<std::uint16_t> second, third;
};

class SleepTimerAnswers : public ::testing::TestWithParam<timer_answer> {};

TEST_P(SleepTimerAnswers, DecodeValuesAndMultipliers) {
  rig<Feature0108iAutoSleep> r;
  const auto& c = GetParam();
  r.device.expect(reply::ok(c.answer));
  std::uint16_t first = 0;
  std::optional<std::uint16_t> second = 99, third = 99;
  ASSERT_TRUE(r.feature.getSleepTimer(first, second, third));
  EXPECT_EQ(first, c.first);
  EXPECT_EQ(second, c.second);
  EXPECT_EQ(third, c.third);
  // The change event decodes the same table.
  std::vector<std::tuple<std::uint16_t, std::optional<std::uint16_t>, std::optional<std::uint16_t>>> events;
  r.feature.subscribe([&](std::uint16_t a, std::optional<std::uint16_t> b, std::optional<std::uint16_t> d) {
    events.emplace_back(a, b, d);
  }, false);
  r.feature.onEvent(0, c.answer);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], std::make_tuple(c.first, c.second, c.third));
}

INSTANTIATE_TEST_SUITE_P(Answers, SleepTimerAnswers,
                         ::testing::Values(timer_answer{{0x0F}, 15, std::nullopt, std::nullopt},
                                           timer_answer{{0x0F, 0x05, 0x1E}, 15, 5, 30},
                                           timer_answer{{0x05, 0x00, 0x01, 0x0C}, 60, 0, 1},
                                           timer_answer{{0x05, 0x02, 0x03, 0x0C, 0x1E}, 60, 60, 3},
                                           timer_answer{{0x05, 0x02, 0x03, 0x0C, 0x1E, 0x3C, 0x77}, 60, 60, 180}));

struct timer_write {
  const char* name;
  bool extended;
  std::uint16_t first;
  std::optional<std::uint16_t> second, third;
  std::optional<bytes> sent;  // nothing when the value is refused
};

class SleepTimerWrites : public ::testing::TestWithParam<timer_write> {};

TEST_P(SleepTimerWrites, OneByteOrValueAndMultiplier) {
  rig<Feature0108iAutoSleep> r;
  const auto& c = GetParam();
  r.feature.subscribe(nullptr, c.extended);
  r.device.expect(reply::ok());
  EXPECT_EQ(r.feature.setSleepTimer(c.first, c.second, c.third), c.sent.has_value());
  if (c.sent) {
    ASSERT_EQ(r.device.sent().size(), 1u);
    EXPECT_EQ(r.params(0), *c.sent);
    EXPECT_EQ(r.function(0), 1);
  } else {
    EXPECT_TRUE(r.device.sent().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, SleepTimerWrites,
    ::testing::Values(timer_write{"one_byte", false, 30, std::nullopt, 120, bytes{0x1E, 0x00, 0x78}},
                      timer_write{"one_byte_first_only", false, 30, std::nullopt, std::nullopt, bytes{0x1E}},
                      timer_write{"one_byte_two", false, 30, 5, std::nullopt, bytes{0x1E, 0x05}},
                      timer_write{"extended", true, 30, std::nullopt, 120, bytes{0x1E, 0x00, 0x78, 0x01, 0x00, 0x01}},
                      timer_write{"extended_300", true, 300, std::nullopt, std::nullopt, bytes{0x3C, 0x00, 0x00, 0x05, 0x00, 0x00}},
                      timer_write{"extended_299", true, 299, std::nullopt, std::nullopt, bytes{0x3C, 0x00, 0x00, 0x04, 0x00, 0x00}},
                      timer_write{"extended_zero", true, 0, 0, std::nullopt, bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
                      timer_write{"extended_largest", true, 15359, std::nullopt, std::nullopt,
                                  bytes{0x3C, 0x00, 0x00, 0xFF, 0x00, 0x00}},
                      // Values the format cannot carry are refused, not sent cut to their low byte.
                      timer_write{"one_byte_300_refused", false, 300, std::nullopt, std::nullopt, std::nullopt},
                      timer_write{"one_byte_third_refused", false, 1, std::nullopt, 256, std::nullopt},
                      timer_write{"extended_15360_refused", true, 15360, std::nullopt, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SleepTimerFeature, EmptyAnswersAndEvents) {
  rig<Feature0108iAutoSleep> r;
  r.device.expect(reply::ok({}));
  std::uint16_t first = 7;
  std::optional<std::uint16_t> second, third;
  EXPECT_FALSE(r.feature.getSleepTimer(first, second, third));
  EXPECT_EQ(first, 7);
  int calls = 0;
  r.feature.subscribe([&](std::uint16_t, std::optional<std::uint16_t>, std::optional<std::uint16_t>) { ++calls; }, true);
  r.feature.onEvent(0, {});
  r.feature.onEvent(1, {0x01});
  EXPECT_EQ(calls, 0);
  r.feature.unsubscribe();
  r.feature.onEvent(0, {0x01});
  EXPECT_EQ(calls, 0);
  // The flag stays after unsubscribe.
  r.device.expect(reply::ok());
  EXPECT_TRUE(r.feature.setSleepTimer(300, std::nullopt, std::nullopt));
  EXPECT_EQ(r.params(1).size(), 6u);
}

TEST(EarconFeature, LanguagesAndEvents) {
  rig<Feature0109iEarcon> r;
  for (const bytes& a : {bytes{0x00, 0x00, 0x00, 0x05}, bytes{0x80, 0x00, 0x00, 0x01}, bytes{0x00, 0x00, 0x00, 0x00}})
    r.device.expect(reply::ok(a));
  r.device.expect(reply::ok({0x00, 0x00, 0x01}));
  std::vector<std::uint8_t> languages{9};
  EXPECT_TRUE(r.feature.getSupportedLanguages(languages));
  EXPECT_EQ(languages, (std::vector<std::uint8_t>{0, 2}));
  EXPECT_TRUE(r.feature.getSupportedLanguages(languages));
  EXPECT_EQ(languages, (std::vector<std::uint8_t>{0, 31}));
  EXPECT_TRUE(r.feature.getSupportedLanguages(languages));
  EXPECT_TRUE(languages.empty());
  languages = {9};
  EXPECT_FALSE(r.feature.getSupportedLanguages(languages));
  EXPECT_EQ(languages, std::vector<std::uint8_t>{9});
  r.device.expect(reply::ok());
  r.device.expect(reply::ok({0x04}));
  EXPECT_TRUE(r.feature.setLanguage(3));
  std::uint8_t language = 0;
  EXPECT_TRUE(r.feature.getLanguage(language));
  EXPECT_EQ(language, 4);
  EXPECT_EQ(r.function(4), 0);
  EXPECT_EQ(r.params(4), bytes{0x03});
  EXPECT_EQ(r.function(5), 1);

  r.feature.onEvent(0, {});
  EXPECT_EQ(r.log.count("Empty payload"), 0u);  // nobody listens
  std::vector<std::uint8_t> changes;
  r.feature.subscribe([&](std::uint8_t l) { changes.push_back(l); });
  r.feature.onEvent(0, {});
  r.feature.onEvent(0, {0x07});
  EXPECT_EQ(changes, std::vector<std::uint8_t>{7});
  EXPECT_EQ(r.log.count("[Vortel++][Feature0109iEarcon::onEvent] Empty payload"), 1u);
}

TEST(GenericDfuFeature, Requests) {
  rig<Feature010AiGenericDFU> r;
  std::array<std::uint8_t, 32> digest;
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(0xA0 + i);
  r.device.expect(reply::ok({0x14, 0x01, 0x00}));
  std::uint16_t chunk = 0;
  std::uint8_t preparation = 0;
  ASSERT_TRUE(r.feature.prepareDFU(digest, chunk, preparation));
  EXPECT_EQ(chunk, 256);
  EXPECT_EQ(preparation, 20);
  bytes expected{0x00};
  expected.insert(expected.end(), digest.begin(), digest.end());
  EXPECT_EQ(r.params(0), expected);
  EXPECT_EQ(r.function(0), 0);

  r.device.expect(reply::failure(CommandError::Timeout));
  r.device.expect(reply::error(6));
  r.device.expect(reply::ok());
  EXPECT_EQ(r.feature.writeChunk(bytes(256, 0x11)), -3);
  EXPECT_EQ(r.device.sent().back().timeout, 2000);
  EXPECT_EQ(r.log.count("WriteChunk failed: [-3]"), 1u);
  EXPECT_EQ(r.feature.writeChunk({0x01}), 6);
  EXPECT_EQ(r.feature.writeChunk({0x01}), 0);

  bytes state_answer{0x02, 0x00, 0x00, 0x10, 0x00, 0x01, 0x00};
  state_answer.insert(state_answer.end(), digest.begin(), digest.end());
  r.device.expect(reply::ok(bytes(state_answer.begin(), state_answer.end() - 1)));
  r.device.expect(reply::ok(state_answer));
  std::uint8_t state = 0;
  std::uint32_t offset = 0;
  std::array<std::uint8_t, 32> held{};
  EXPECT_FALSE(r.feature.getDFUState(state, offset, chunk, held));
  EXPECT_EQ(r.log.count("GetDFUState invalid response size: [38]"), 1u);
  ASSERT_TRUE(r.feature.getDFUState(state, offset, chunk, held));
  EXPECT_EQ(state, 2);
  EXPECT_EQ(offset, 4096u);
  EXPECT_EQ(chunk, 256);
  EXPECT_EQ(held, digest);

  r.device.expect(reply::ok({0x00, 0x00}));
  r.device.expect(reply::ok({0x00, 0x00, 0x03}));
  std::uint8_t signature = 0;
  EXPECT_FALSE(r.feature.getInfo(signature));
  EXPECT_EQ(r.log.count("GetInfo signature type unknown"), 1u);
  EXPECT_EQ(r.log.count("Info  "), 1u);
  EXPECT_TRUE(r.feature.getInfo(signature));
  EXPECT_EQ(signature, 3);

  r.device.expect(reply::ok({0x00}));
  r.device.expect(reply::error(9));
  r.device.expect(reply::ok());
  r.device.expect(reply::error(2));
  std::uint8_t status = 0xEE;
  EXPECT_TRUE(r.feature.verify(status));
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(r.feature.install(status));
  EXPECT_EQ(r.log.count("Install failed: [9]"), 1u);
  EXPECT_TRUE(r.feature.confirm());
  EXPECT_FALSE(r.feature.abort());
  EXPECT_EQ(r.log.count("Abort failed: [2]"), 1u);
  const auto sent = r.device.sent();
  EXPECT_EQ(r.function(sent.size() - 4), 2);
  EXPECT_EQ(r.function(sent.size() - 3), 3);
  EXPECT_EQ(r.function(sent.size() - 2), 4);
  EXPECT_EQ(r.function(sent.size() - 1), 5);
}

TEST(GenericDfuFeature, Events) {
  rig<Feature010AiGenericDFU> r;
  std::vector<std::string> seen;
  auto status = [&](const char* name) { return [&seen, name](std::uint8_t s) { seen.push_back(name + std::to_string(s)); }; };
  r.feature.subscribe(status("prepare "), status("verify "), status("install "),
                      [&](std::uint8_t a, std::uint8_t b) { seen.push_back("opportunity " + std::to_string(a) + " " + std::to_string(b)); });
  r.feature.onEvent(1, {0x00});
  r.feature.onEvent(5, {0x01});
  r.feature.onEvent(5, {0x01, 0x05});
  r.feature.onEvent(2, {0x00});
  r.feature.onEvent(4, {0x00});
  r.feature.onEvent(0, {});
  r.feature.onEvent(3, {0x07});
  EXPECT_EQ(seen, (std::vector<std::string>{"verify 0", "opportunity 1 5", "install 7"}));
  EXPECT_EQ(r.log.count("InstallOpportunity wrong size [1]"), 1u);
  EXPECT_EQ(r.log.count("PrepareCompleteEvent no payload"), 1u);
  r.feature.unsubscribe();
  r.feature.onEvent(1, {});
  EXPECT_EQ(r.log.count("VerifyCompleteEvent no payload"), 1u);
}

TEST(CompanionChipFeature, RequestsAndEvents) {
  rig<Feature0112iCompanionChipDFU> r;
  r.device.expect(reply::ok({0x01}));
  r.device.expect(reply::ok());
  std::uint8_t available = 0;
  EXPECT_TRUE(r.feature.isCompanionChipDFUAvailable(available));
  EXPECT_EQ(available, 1);
  EXPECT_TRUE(r.feature.initiateCompanionChipDFU());
  EXPECT_EQ(r.function(1), 1);
  EXPECT_TRUE(r.params(1).empty());
  r.feature.onEvent(1, {});  // logged without a subscriber
  EXPECT_EQ(r.log.count("[Feature0112iCompanionChipDFU] malformed CompanionChipDFUComplete event"), 1u);
  std::vector<int> progress, done;
  r.feature.subscribe([&](std::uint8_t p) { progress.push_back(p); }, [&](std::uint8_t d) { done.push_back(d); });
  r.feature.onEvent(0, {50});
  r.feature.onEvent(1, {0});
  r.feature.onEvent(0, {});
  r.feature.onEvent(2, {1});
  EXPECT_EQ(progress, std::vector<int>{50});
  EXPECT_EQ(done, std::vector<int>{0});
  EXPECT_EQ(r.log.count("[Feature0112iCompanionChipDFU] malformed CompanionChipDFUInProgress event"), 1u);
}

TEST(UsbHubControlFeature, HdmiModeAndPortPower) {
  rig<Feature010CiUSBHubControl> r;
  r.device.expect(reply::ok({0x02}));
  r.device.expect(reply::ok({0x01}));
  r.device.expect(reply::ok({0x24}));
  r.device.expect(reply::ok());
  r.device.expect(reply::ok());
  std::uint8_t mode = 9;
  EXPECT_FALSE(r.feature.getHDMIMode(mode));
  EXPECT_EQ(mode, 9);
  EXPECT_TRUE(r.feature.getHDMIMode(mode));
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(r.function(0), 1);
  PortPower power;
  EXPECT_TRUE(r.feature.getPortPower(power));
  EXPECT_EQ(r.function(2), 3);
  const bool expected[6] = {true, false, false, true, false, false};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(power.port[k], expected[k]) << k;
  PortPower on;
  on.port[0] = on.port[5] = true;
  EXPECT_TRUE(r.feature.setPortPower(on));
  EXPECT_EQ(r.function(3), 5);
  EXPECT_EQ(r.params(3), bytes{0x84});
  EXPECT_TRUE(r.feature.setHDMIMode(1));
  EXPECT_EQ(r.function(4), 0);
}

TEST(AmbientLedFeature, LedActionAndMode) {
  rig<Feature010DiAmbientLED> r;
  r.device.expect(reply::ok({0x00}));
  r.device.expect(reply::ok({}));
  r.device.expect(reply::ok());
  std::uint8_t status = 0xEE;
  EXPECT_TRUE(r.feature.setLedAction(2, 255, 0, 0, 0, 1000, status, true));
  EXPECT_EQ(r.params(0), (bytes{0x82, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0A, 0x00}));
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(r.feature.setLedAction(1, 1, 2, 3, 0x01020304, 3000, status, false));
  EXPECT_EQ(r.params(1), (bytes{0x01, 0x01, 0x02, 0x03, 0x01, 0x02, 0x03, 0x04, 0x0B, 0xB8}));
  EXPECT_TRUE(r.feature.setMode(255));
  EXPECT_EQ(r.function(2), 1);
  EXPECT_EQ(r.params(2), bytes{0xFF});
}

TEST(OneTouchJoinFeature, MeetingAlertStateAndEvents) {
  rig<Feature010FiOneTouchJoin> r;
  for (int i = 0; i < 4; ++i) r.device.expect(reply::ok());
  EXPECT_TRUE(r.feature.setMeetingAlert(1, 500));
  EXPECT_TRUE(r.feature.setMeetingAlert(1, 0));
  EXPECT_TRUE(r.feature.setMeetingAlert(1, 90000));
  EXPECT_TRUE(r.feature.setMeetingAlert(0, 1000));
  EXPECT_EQ(r.params(0), (bytes{0x01, 0x00, 0x01}));
  EXPECT_EQ(r.params(1), (bytes{0x01, 0x00, 0x00}));
  EXPECT_EQ(r.params(2), (bytes{0x01, 0x00, 0x5A}));
  EXPECT_EQ(r.params(3), (bytes{0x00, 0x00, 0x01}));
  EXPECT_EQ(r.function(0), 1);
  r.device.expect(reply::ok({0x03, 0x09}));
  r.device.expect(reply::ok({}));
  std::uint8_t state = 0;
  EXPECT_TRUE(r.feature.getState(state));
  EXPECT_EQ(state, 3);
  EXPECT_FALSE(r.feature.getState(state));
  r.feature.onEvent(0, {});
  EXPECT_EQ(r.log.count("[Feature010FiOneTouchJoin] malformed event"), 1u);
  std::vector<int> presses;
  r.feature.subscribe([&](std::uint8_t b) { presses.push_back(b); });
  r.feature.onEvent(0, {0x02, 0x07});
  r.feature.onEvent(1, {0x03});
  EXPECT_EQ(presses, std::vector<int>{2});
}

TEST(TouchSensorFeature, StateAndEvents) {
  rig<Feature0111iTouchSensor> r;
  r.device.expect(reply::ok({0x01}));
  r.device.expect(reply::ok());
  std::uint8_t state = 0;
  EXPECT_TRUE(r.feature.getState(state));
  EXPECT_TRUE(r.feature.setState(0));
  EXPECT_EQ(r.function(0), 0);
  EXPECT_EQ(r.function(1), 1);
  r.feature.onEvent(0, {});
  EXPECT_EQ(r.log.count("[Feature0111iTouchSensor] malformed event"), 1u);
}

TEST(DeviceBoolStateFeature, InformationStatesAndEvents) {
  rig<Feature0116iDeviceBoolState> r;
  r.device.expect(reply::ok({0x02, 0x00, 0x07, 0x00, 0x09}));
  r.device.expect(reply::ok({0x02, 0x00, 0x07, 0x00}));
  r.device.expect(reply::ok({0x00, 0x00, 0x00}));
  r.device.expect(reply::error(1));
  std::vector<std::uint16_t> ids{1};
  EXPECT_TRUE(r.feature.getInfo(ids));
  EXPECT_EQ(ids, (std::vector<std::uint16_t>{1, 7, 9}));  // appended
  EXPECT_FALSE(r.feature.getInfo(ids));
  EXPECT_EQ(r.log.count("[Feature0116iDeviceBoolState] GetInfo malformed response"), 1u);
  EXPECT_TRUE(r.feature.getInfo(ids));
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_FALSE(r.feature.getInfo(ids));
  EXPECT_EQ(r.log.count("[Feature0116iDeviceBoolState] GetInfo failed"), 1u);

  r.device.expect(reply::ok({0x01, 0x80}));
  r.device.expect(reply::ok({0x02, 0x80}));
  std::vector<std::uint8_t> states{0xEE};
  EXPECT_TRUE(r.feature.getState(states));
  EXPECT_EQ(states, std::vector<std::uint8_t>{0x80});  // state 0 (id 7) on, state 1 (id 9) off
  EXPECT_FALSE(r.feature.getState(states));
  EXPECT_EQ(r.log.count("[Feature0116iDeviceBoolState] GetState malformed response"), 1u);
  EXPECT_EQ(r.function(4), 1);

  r.feature.onEvent(0, {0x03, 0x40});
  EXPECT_EQ(r.log.count("[Feature0116iDeviceBoolState] malformed event"), 1u);
  std::vector<std::vector<std::uint8_t>> events;
  r.feature.subscribe([&](const std::vector<std::uint8_t>& s) { events.push_back(s); });
  r.feature.onEvent(0, {0x01, 0x40});
  EXPECT_EQ(events, (std::vector<std::vector<std::uint8_t>>{{0x40}}));
}

TEST(EqSetFeature, SettingsListAndEvents) {
  rig<Feature0201iEQSet> r;
  r.device.expect(reply::ok({0x03, 0xFE, 0x00, 0x02, 0x05, 0xFB}));
  r.device.expect(reply::ok({0x04, 0xFD, 0x01}));
  EQSetData setting;
  ASSERT_TRUE(r.feature.getEQSet(setting));
  EXPECT_EQ(setting.presetId, 3);
  EXPECT_EQ(std::vector<int>(setting.gains, setting.gains + 5), (std::vector<int>{-2, 0, 2, 5, -5}));
  ASSERT_TRUE(r.feature.getEQSet(setting));
  EXPECT_EQ(std::vector<int>(setting.gains, setting.gains + 5), (std::vector<int>{-3, 1, 2, 5, -5}));
  r.device.expect(reply::ok());
  EQSetData out;
  out.presetId = 1;
  out.gains[0] = -1;
  out.gains[4] = 12;
  EXPECT_TRUE(r.feature.setEQSet(out));
  EXPECT_EQ(r.params(2), (bytes{0x01, 0xFF, 0x00, 0x00, 0x00, 0x0C}));
  r.device.expect(reply::ok({0x02, 0x07, 0x08}));
  r.device.expect(reply::ok({0x02}));
  std::vector<std::uint8_t> list{9};
  EXPECT_TRUE(r.feature.getEQSetList(list));
  EXPECT_EQ(list, (std::vector<std::uint8_t>{7, 8}));
  EXPECT_TRUE(r.feature.getEQSetList(list));
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(r.function(3), 2);

  r.feature.onEvent(0, {});
  EXPECT_EQ(r.log.count("[Feature0201iEQSet] malformed event"), 1u);
  std::vector<EQSetData> events;
  r.feature.subscribe([&](const EQSetData& s) { events.push_back(s); });
  r.feature.onEvent(0, {0x03, 0xFE, 0x00, 0x02, 0x05, 0xFB});
  r.feature.onEvent(0, {0x03, 0xFE});
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].gains[4], -5);
  EXPECT_EQ(events[1].presetId, 3);
  EXPECT_EQ(std::vector<int>(events[1].gains, events[1].gains + 5), (std::vector<int>{-2, 0, 0, 0, 0}));
}

TEST(AdvancedParaEqFeature, InformationSelectionAndEvents) {
  rig<Feature020DiAdvancedParaEQ> r;
  bytes two(25, 0x00);
  two[0] = 0x02;
  two[1] = 0x35;
  two[9] = 0x21;
  two[13] = 0x40;
  two[21] = 0x01;
  r.device.expect(reply::ok(two));
  r.device.expect(reply::ok(bytes(two.begin(), two.end() - 1)));
  r.device.expect(reply::ok({}));
  std::vector<EQInfo> info;
  ASSERT_TRUE(r.feature.getEQInfo(info));
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[0].id, 3);
  EXPECT_EQ(info[0].flags, 0x21);
  EXPECT_EQ(info[1].id, 4);
  EXPECT_EQ(info[1].flags, 0x01);
  EXPECT_FALSE(r.feature.getEQInfo(info));
  EXPECT_EQ(r.log.count("[Feature020DiAdvancedParaEQ] getEQInfo wrong size [24]"), 1u);
  EXPECT_FALSE(r.feature.getEQInfo(info));
  EXPECT_EQ(r.log.count("[Feature020DiAdvancedParaEQ] getEQInfo empty response"), 1u);

  r.device.expect(reply::ok());
  r.device.expect(reply::ok({0x02}));
  r.device.expect(reply::error(3));
  EXPECT_TRUE(r.feature.setActiveEq(1, 4));
  EXPECT_EQ(r.function(3), 4);
  EXPECT_EQ(r.params(3), (bytes{0x01, 0x04}));
  std::uint8_t selection = 0;
  EXPECT_TRUE(r.feature.getActiveEq(1, selection));
  EXPECT_EQ(selection, 2);
  EXPECT_EQ(r.function(4), 3);
  EXPECT_EQ(r.params(4), bytes{0x01});
  EXPECT_FALSE(r.feature.getActiveEq(1, selection));
  EXPECT_EQ(r.log.count("[Feature020DiAdvancedParaEQ] getActiveEq failure"), 1u);

  std::vector<std::pair<int, int>> changes;
  r.feature.subscribe([&](std::uint8_t p, std::uint8_t s) { changes.emplace_back(p, s); });
  r.feature.onEvent(0, {0x01, 0x02});
  r.feature.onEvent(1, {0x01});
  r.feature.onEvent(1, {0x01, 0x03});
  EXPECT_EQ(changes, (std::vector<std::pair<int, int>>{{1, 3}}));
  EXPECT_EQ(r.log.count("[Feature020DiAdvancedParaEQ] ActiveEQChangedEvent wrong size [1]"), 1u);
}

}  // namespace
}  // namespace vortelpp
