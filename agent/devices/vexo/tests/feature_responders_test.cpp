// The battery, friendly-name, light-measurement and haptic responders against emulated devices.
#include <gtest/gtest.h>

#include "agent/devices/vexo/protocol/haptic_feature.h"
#include "agent/devices/vexo/responders/battery_status.h"
#include "agent/devices/vexo/responders/friendly_name.h"
#include "agent/devices/vexo/responders/haptic_player.h"
#include "agent/devices/vexo/responders/light_measurement.h"
#include "common/util/settings.h"
#include "proto/hvx/protocol/haptic.pb.h"
#include "vexo_rig.h"

#include <atomic>

namespace hvx::devices {
namespace {

using hvx::protocol::Result;
using hvx::protocol::wireless::BatterySimple;
using hvx::protocol::Message;
using hvx::vexo_testing::vexo_rig;
using namespace hvx::devices::emulation;
using json = nlohmann::json;

// Runs the responders against emulated devices: a test starts the emulator, opens a device, makes
// a responder on it and then asks its routes as a client would. Replies are checked together with
// what reached the device, seen in its emulated state or in the reports sent to it. The rig's own
// responder serves the id DEV; a second device or a second instance gets a protobuf_responder with
// another id, so that the routes stay apart. Broadcasts and device events arrive asynchronously,
// so a test listens before it raises an event and waits for the result.
class feature_responders : public vexo_rig {};

// Needs no device: to_battery_simple is a plain conversion with one overload for each feature's
// status struct. The two features number their charging states differently, for example 4 is
// SLOWCHARGING in the level feature and NOTCHARGING in the unified one, so the tables cannot be
// merged.
TEST(BatteryMapping, StatusBytesOfBothFeatures) {
  struct level_case {
    std::uint8_t status;
    BatterySimple::ChargingStatus expected;
  };
  // 5 and 200 both end as NOTCHARGING: status bytes above 4 do not raise an error.
  for (const auto& c : std::vector<level_case>{{0, BatterySimple::NOTCHARGING},
                                               {1, BatterySimple::SUBOPTIMALCHARGING},
                                               {2, BatterySimple::SUBOPTIMALCHARGING},
                                               {3, BatterySimple::FULLCHARGE},
                                               {4, BatterySimple::SLOWCHARGING},
                                               {5, BatterySimple::NOTCHARGING},
                                               {200, BatterySimple::NOTCHARGING}}) {
    // The 40 in the second field must not show up in the result: both percentages come from the
    // first field, 42.
    const auto out = to_battery_simple(vexo::BatteryStatus{42, 40, c.status});
    // The cast prints the status as a number; a std::uint8_t would be streamed as a character.
    EXPECT_EQ(out.charging_status(), c.expected) << int(c.status);
    EXPECT_EQ(out.detailed_percentage(), 42u);
    EXPECT_EQ(out.user_percentage(), 42u);
  }
  struct unified_case {
    std::uint8_t charging;
    bool fast;
    BatterySimple::ChargingStatus expected;
  };
  // The fast flag outranks the charging byte: 1 gives SUBOPTIMALCHARGING without it and FASTCHARGE
  // with it, and even 0 becomes FASTCHARGE. The unknown value 6 falls back to NOTCHARGING.
  for (const auto& c : std::vector<unified_case>{{1, true, BatterySimple::FASTCHARGE},
                                                 {1, false, BatterySimple::SUBOPTIMALCHARGING},
                                                 {2, false, BatterySimple::SLOWCHARGING},
                                                 {3, false, BatterySimple::FULLCHARGE},
                                                 {4, false, BatterySimple::NOTCHARGING},
                                                 {5, false, BatterySimple::SUBOPTIMALCHARGING},
                                                 {6, false, BatterySimple::NOTCHARGING},
                                                 {0, true, BatterySimple::FASTCHARGE}}) {
    vexo::UnifiedBatteryStatus status;
    status.stateOfCharge = 77;
    status.chargingStatus = c.charging;
    status.fastCharging = c.fast;
    const auto out = to_battery_simple(status);
    EXPECT_EQ(out.charging_status(), c.expected) << int(c.charging) << " " << c.fast;
    EXPECT_EQ(out.detailed_percentage(), 77u);
  }
}

TEST_F(feature_responders, TheLevelFeatureServesTheRouteAndItsEventsAreBroadcast) {
  auto mouse = haptic_mouse();
  mouse.features.push_back("1004");  // both features: 0x1000 wins
  ASSERT_TRUE(start({mouse}));
  auto device = open(mouse);
  ASSERT_TRUE(device);
  int refreshed = 0;
  // The pointer is kept because the responder is destroyed before the test ends, to see its route
  // go away.
  auto* battery = &make<vexo_battery_status>(device, std::function<void()>([&] { ++refreshed; }), *responder_, *worker_);
  // The refresh callback has already run once when make returns. The event further down must leave
  // this count at 1.
  EXPECT_EQ(refreshed, 1);
  broadcasts_.listen("/battery_state/DEV");

  const auto reply = ask(Message::GET, "/battery_state/DEV");
  ASSERT_EQ(reply.result().code(), Result::SUCCESS) << reply.result().what();
  EXPECT_EQ(payload_json(reply), (json{{"@type", "type.googleapis.com/hvx.protocol.wireless.BatterySimple"},
                                       {"detailedPercentage", 55},
                                       {"userPercentage", 55},
                                       {"chargingStatus", "FULLCHARGE"}}));
  // The battery route starts with its own name and not with "/devices/<id>", unlike the other
  // responders' routes here.
  EXPECT_EQ(ask(Message::GET, "/devices/DEV/battery_state").result().code(), Result::NO_SUCH_PATH);
  EXPECT_TRUE(broadcasts_.entries().empty()) << "the first reading is not broadcast";

  // The event carries three bytes: 1e is 30 percent, 1a is the second level, which the reply
  // ignores, and 04 is SLOWCHARGING.
  ASSERT_TRUE(personality("mouse", {{"action", "event"}, {"feature", "1000"}, {"event", 0}, {"data", "1e1a04"}})["ok"]);
  const auto event = broadcasts_.wait_for("/battery_state/DEV");
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["detailedPercentage"], 30);
  EXPECT_EQ((*event)["chargingStatus"], "SLOWCHARGING");
  EXPECT_EQ(refreshed, 1) << "events do not refresh the packager item";
  // Hex characters 4 and 5 are the third byte of a report, the index of the feature it is for. 0a
  // is the index 1004 gets by being appended last, so this value has to follow when haptic_mouse
  // gains or loses features.
  for (const auto& r : reports()) EXPECT_NE(r.substr(4, 2), "0a") << "the unified feature is never asked";

  destroy(battery);
  // The route lives as long as the responder: the same request that succeeded above finds no path
  // now.
  EXPECT_EQ(ask(Message::GET, "/battery_state/DEV").result().code(), Result::NO_SUCH_PATH);
}

TEST_F(feature_responders, WithoutALevelFeatureTheUnifiedOneServesAndWithoutEitherNoRoute) {
  auto presenter = serial_less_presenter();
  // The list is replaced as a whole, so 1000 is certainly absent and 1004 is the feature left to
  // serve the battery.
  presenter.features = {"0003", "0005", "1004"};
  // Charging state 1 alone would read as SUBOPTIMALCHARGING, so the FASTCHARGE below proves that
  // the fast flag was taken from the device.
  presenter.vexo["unified_battery"] = {{"charge", 64}, {"flags", 4}, {"charging", 1}, {"external", 0}, {"fast", true}};
  auto bare = rgb_light();
  ASSERT_TRUE(start({presenter, bare}));
  auto unified = open(presenter);
  ASSERT_TRUE(unified);
  // The refresh callback may be empty. Calling an empty std::function throws, so the responder has
  // to test it first.
  make<vexo_battery_status>(unified, std::function<void()>(), *responder_, *worker_);
  const auto reply = ask(Message::GET, "/battery_state/DEV");
  ASSERT_EQ(reply.result().code(), Result::SUCCESS);
  EXPECT_EQ(payload_json(reply)["chargingStatus"], "FASTCHARGE");
  EXPECT_EQ(payload_json(reply)["detailedPercentage"], 64);

  hvx::router::protobuf_responder other("LIGHT", *linker_);
  auto light = open(bare);
  ASSERT_TRUE(light);
  // Without a battery feature the construction still completes; the failure shows as a missing
  // route and one log line that names the id.
  make<vexo_battery_status>(light, std::function<void()>(), other, *worker_);
  EXPECT_EQ(ask(Message::GET, "/battery_state/LIGHT").result().code(), Result::NO_SUCH_PATH);
  EXPECT_EQ(count_log("[vexo_battery_status] Failed to initialize Battery Status features! [LIGHT]"), 1);
}

std::string bytes_of(std::size_t n, char c = 'n') { return std::string(n, c); }

// The light has no name feature, so the agent stores the name in its settings under the device key
// and applies its own limit of 31 bytes.
TEST_F(feature_responders, WithoutTheFeatureTheAgentKeepsTheNameOfAtMost31Bytes) {
  const auto light = rgb_light();
  ASSERT_TRUE(start({light}));
  auto device = open(light);
  ASSERT_TRUE(device);
  const device_key key{19, "prism", "2306RL0042"};
  int changes = 0;
  auto* name = &make<vexo_friendly_name>(device, key, std::string("Vexo Prism RGB Light"), std::function<void()>([&] { ++changes; }), *responder_,
                                                   *worker_);
  EXPECT_EQ(changes, 1) << "construction stored the default name";
  auto reply = ask(Message::GET, "/devices/DEV/name");
  ASSERT_EQ(reply.result().code(), Result::SUCCESS);
  EXPECT_EQ(payload_json(reply)["name"], "Vexo Prism RGB Light");
  EXPECT_EQ(payload_json(reply)["defaultName"], "Vexo Prism RGB Light");
  EXPECT_EQ(payload_json(reply)["maxLen"], 31);
  EXPECT_EQ(payload_json(ask(Message::GET, "/devices/DEV/name/maxlen"))["maxLen"], 31);

  struct attempt {
    std::string name;
    bool accepted;
  };
  // The limit counts bytes, not characters: 16 characters of two bytes each make 32 bytes and are
  // refused, although 16 is well below 31.
  std::string two_byte;
  for (int i = 0; i < 16; ++i) two_byte += "\xc3\xa9";  // 16 characters, 32 bytes
  // The accepted name comes first, so the two refused ones also show that a failed attempt leaves
  // the stored name alone.
  for (const auto& a : std::vector<attempt>{{bytes_of(31), true}, {bytes_of(32), false}, {two_byte, false}}) {
    hvx::protocol::devices::Name wanted;
    wanted.set_name(a.name);
    const int before = changes;
    const auto set = ask(Message::SET, "/devices/DEV/name", &wanted);
    if (a.accepted) {
      EXPECT_EQ(set.result().code(), Result::SUCCESS);
      EXPECT_EQ(changes, before + 1);
      EXPECT_EQ(device->getFriendlyName(), a.name);
    } else {
      EXPECT_EQ(set.result().code(), Result::INVALID_ARG);
      EXPECT_EQ(set.result().what(), "Setting device friendly name failed.");
      EXPECT_EQ(changes, before) << "a refused name announces nothing";
    }
  }
  hvx::protocol::devices::Name stored;
  // Read straight from the settings, past the responder. The name is still the 31 bytes of the
  // first attempt.
  ASSERT_TRUE(device_settings::get_message(key, "friendly_name_settings", stored));
  EXPECT_EQ(stored.name(), bytes_of(31));
  EXPECT_EQ(stored.max_len(), 31);
  // The default name is not written to the settings, although replies carry it; it comes from the
  // constructor argument.
  EXPECT_TRUE(stored.default_name().empty());

  // A payload of another message type is refused with its own message, before the name is looked
  // at.
  hvx::protocol::devices::LightMeasurement wrong;
  EXPECT_EQ(ask(Message::SET, "/devices/DEV/name", &wrong).result().what(), "Wrong format of friendly name request");
  // reset runs on the worker and puts back the default name given at construction, not the name
  // stored before.
  EXPECT_TRUE(worker_result([&] { return name->reset(); }));
  EXPECT_EQ(device->getFriendlyName(), "Vexo Prism RGB Light");

  // A default name longer than the store keeps cannot be stored.
  destroy(name);
  hvx::router::protobuf_responder fresh("FRESH", *linker_);
  // The serial OTHER gives this instance a settings entry of its own, untouched by the steps
  // above. Its default of 40 bytes exceeds 31, so nothing can be stored and a later GET has no
  // name to return.
  make<vexo_friendly_name>(device, device_key{19, "prism", "OTHER"}, bytes_of(40), std::function<void()>(), fresh, *worker_);
  EXPECT_EQ(count_log("[vexo_friendly_name] Failed to save Friendly Name to the persistent settings! [FRESH]"), 1);
  EXPECT_EQ(ask(Message::GET, "/devices/FRESH/name").result().what(), "Get device friendly name failed");
}

// With feature 0007 the device is the owner of the name: its name wins over the default passed in,
// and its limit replaces the agent's 31 bytes.
TEST_F(feature_responders, WithTheFeatureTheNameLivesInTheDevice) {
  auto mouse = haptic_mouse();
  mouse.features.push_back("0007");
  mouse.vexo["friendly_name"] = {{"name", "Desk mouse"}, {"max_length", 20}};
  ASSERT_TRUE(start({mouse}));
  auto device = open(mouse);
  ASSERT_TRUE(device);
  // Counted on the worker; the last change is waited for from here.
  std::atomic<int> changes = 0;
  make<vexo_friendly_name>(device, device_key{13, "stervo", "2304HM0001"}, std::string("Vexo Stervo Haptic Mouse"), std::function<void()>([&] { ++changes; }),
                          *responder_, *worker_);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(device->getFriendlyName(), "Desk mouse");
  EXPECT_EQ(payload_json(ask(Message::GET, "/devices/DEV/name"))["maxLen"], 20);

  hvx::protocol::devices::Name wanted;
  // 25 bytes would fit the agent's 31, so the refusal shows that the device's limit of 20 applies.
  wanted.set_name("A much longer name for it");  // 25 bytes, more than the device takes
  EXPECT_EQ(ask(Message::SET, "/devices/DEV/name", &wanted).result().code(), Result::INVALID_ARG);
  wanted.set_name("Left-hand mouse");
  EXPECT_EQ(ask(Message::SET, "/devices/DEV/name", &wanted).result().code(), Result::SUCCESS);
  EXPECT_EQ(state("mouse")["friendly_name"], "Left-hand mouse");
  // One change from construction and one from the accepted name; the refused one added none.
  EXPECT_EQ(changes, 2);

  // Another program renames the device: the name is read again and announced.
  ASSERT_TRUE(personality("mouse", {{"action", "external"}, {"feature", "0007"}, {"function", 3}, {"swid", 1},
                                    {"data", "01"}})["ok"]);
  // The rename is noticed from the device's message and handled on the worker, so the third change
  // has no reply to wait for.
  EXPECT_TRUE(hvx::testing::eventually([&] { return changes == 3; }));
}

// A GET only starts a measurement. Its reply has no payload; the value comes later as a device
// event and is broadcast on the same path.
TEST_F(feature_responders, AMeasurementIsAskedForAndEveryReportIsBroadcast) {
  const auto keyboard = light_keyboard();
  const auto light = rgb_light();
  ASSERT_TRUE(start({keyboard, light}));
  auto device = open(keyboard);
  ASSERT_TRUE(device);
  make<vexo_light_measurement>(*device, *responder_, *worker_);
  broadcasts_.listen("/devices/DEV/light_measurement");
  for (int n = 1; n <= 2; ++n) {
    const auto reply = ask(Message::GET, "/devices/DEV/light_measurement");
    EXPECT_EQ(reply.result().code(), Result::SUCCESS);
    EXPECT_FALSE(reply.has_payload());
    // saw_report is given the running count n, so the second GET must reach the device as a second
    // report and cannot be answered from the first.
    EXPECT_TRUE(saw_report(request_report(keyboard, "4303", 1, 0xD, "0100"), static_cast<std::size_t>(n)));
  }
  // The lux value is two bytes, high byte first: 012c is 1 * 256 + 44 = 300.
  ASSERT_TRUE(personality("keyboard", {{"action", "event"}, {"feature", "4303"}, {"event", 0}, {"data", "012c"}})["ok"]);
  const auto lux = broadcasts_.wait_for("/devices/DEV/light_measurement");
  ASSERT_TRUE(lux);
  EXPECT_EQ((*lux)["luxValue"], 300);
  // The path exists for GET alone, so a SET is answered as if there were no such path.
  EXPECT_EQ(ask(Message::SET, "/devices/DEV/light_measurement").result().code(), Result::NO_SUCH_PATH);

  hvx::router::protobuf_responder other("LIGHT", *linker_);
  auto bare = open(light);
  ASSERT_TRUE(bare);
  make<vexo_light_measurement>(*bare, other, *worker_);
  EXPECT_EQ(ask(Message::GET, "/devices/LIGHT/light_measurement").result().code(), Result::NO_SUCH_PATH);
}

TEST_F(feature_responders, PlayRequestsPlayAtOnceAndEventsPlayAsTheirContextAllows) {
  const auto mouse = haptic_mouse();
  ASSERT_TRUE(start({mouse}));
  auto device = open(mouse);
  ASSERT_TRUE(device);
  make<vexo_haptic_player>(*device, *responder_, *worker_);
  // Shares its state with the player's feature: the contexts and the feedback switch changed
  // through this handle decide what the player does below.
  auto feature = vexo::getOrCreateFeature<vexo::Feature19B0Haptic>(*device, 1000);
  ASSERT_TRUE(feature);
  vexo::HapticConfig config;
  ASSERT_TRUE(feature->getConfig(config));

  // Either field can be left out, which differs from waveform 0: an absent waveform lets the event
  // name decide.
  const auto play = [&](std::optional<int> waveform, std::optional<std::string> event) {
    hvx::protocol::haptic::HapticPlayRequest request;
    if (waveform) request.set_waveform(static_cast<hvx::protocol::haptic::HapticWaveform>(*waveform));
    if (event) request.set_event_name(*event);
    return ask(Message::SET, "/devices/DEV/haptic/play", &request).result().code();
  };
  // The explicit waveform wins over the event name: 1 goes out as 00, one less than requested,
  // while "meeting-starting" by itself plays 13 further down.
  EXPECT_EQ(play(1, "meeting-starting"), Result::SUCCESS);
  EXPECT_TRUE(saw_report(request_report(mouse, "19b0", 4, 0xD, "00")));
  EXPECT_EQ(state("mouse")["haptic"]["played"], json::array({0}));
  EXPECT_EQ(play(0, std::nullopt), Result::SUCCESS);
  EXPECT_EQ(play(std::nullopt, std::nullopt), Result::SUCCESS);
  EXPECT_EQ(play(std::nullopt, "no-such-event"), Result::SUCCESS);
  EXPECT_EQ(play(std::nullopt, "haptic-level-change"), Result::SUCCESS);
  // Of the last four requests one played: waveform 0, an empty request and an unknown event
  // succeed without a sound, and "haptic-level-change" added the 8.
  EXPECT_EQ(state("mouse")["haptic"]["played"], json::array({0, 8}));

  // Events come as a broadcast without a reply, so their effect has to be waited for in the
  // device's state.
  const auto after = [&](const std::string& name) {
    hvx::protocol::devices::AfterEventEffects effects;
    effects.set_event_name(name);
    hvx::router::broadcast("/play_after_effects", effects);
  };
  // Context 1 covers the meetings. The blocked event is sent first, so had it played, its 13 would
  // stand before the 3 of ACTION_EMOJI.
  feature->setContextEnabled(1, false);
  after("meeting-starting");
  after("ACTION_EMOJI");
  ASSERT_TRUE(hvx::testing::eventually([&] { return state("mouse")["haptic"]["played"].size() == 3; }));
  EXPECT_EQ(state("mouse")["haptic"]["played"], json::array({0, 8, 3})) << "the meetings context was off";
  feature->setContextEnabled(1, true);
  // The reverse case: context 2 holds back ACTION_EMOJI while the meeting event plays 13.
  feature->setContextEnabled(2, false);
  after("ACTION_EMOJI");
  after("meeting-starting");
  ASSERT_TRUE(hvx::testing::eventually([&] { return state("mouse")["haptic"]["played"].size() == 4; }));
  EXPECT_EQ(state("mouse")["haptic"]["played"], json::array({0, 8, 3, 13}));

  // With feedback switched off a request still plays, an event does not.
  bool on = false, intensity = false, saving = false;
  ASSERT_TRUE(feature->updateConfig(false, std::nullopt, std::nullopt, on, intensity, saving));
  // The context is switched on again so that only the disabled feedback can hold the event back.
  feature->setContextEnabled(2, true);
  after("ACTION_EMOJI");
  // Sent after the event, this request plays as 1; a 3 in front of it would mean that the event
  // had played too.
  EXPECT_EQ(play(2, std::nullopt), Result::SUCCESS);
  ASSERT_TRUE(worker_ != nullptr);
  EXPECT_EQ(state("mouse")["haptic"]["played"], json::array({0, 8, 3, 13, 1}));
}

TEST_F(feature_responders, APlayerWithoutTheFeatureHasNoRoutes) {
  const auto keyboard = light_keyboard();
  ASSERT_TRUE(start({keyboard}));
  auto device = open(keyboard);
  ASSERT_TRUE(device);
  make<vexo_haptic_player>(*device, *responder_, *worker_);
  hvx::protocol::haptic::HapticPlayRequest request;
  request.set_waveform(hvx::protocol::haptic::SHARP_STATE_CHANGE);
  EXPECT_EQ(ask(Message::SET, "/devices/DEV/haptic/play", &request).result().code(), Result::NO_SUCH_PATH);
  // Not only the play path is missing: no route at all was registered.
  EXPECT_TRUE(linker_->routes().empty());
}

}  // namespace
}  // namespace hvx::devices
