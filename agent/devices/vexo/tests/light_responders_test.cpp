// The RGB brightness responder and the streaming light against the emulated RGB light.
#include <gtest/gtest.h>

#include "agent/devices/vexo/responders/rgb_brightness.h"
#include "agent/devices/vexo/responders/streaming_light.h"
#include "common/ipc/router.h"
#include "vexo_rig.h"

namespace hvx::devices {
namespace {

using hvx::protocol::Message;
using hvx::protocol::Result;
using hvx::protocol::devices::IlluminationLight;
using hvx::protocol::devices::RgbBrightnessLight;
using hvx::testing::eventually;
using hvx::vexo_testing::vexo_rig;
using namespace hvx::devices::emulation;
using json = nlohmann::json;

// Tests read, write and erase settings directly under this key, so they look at the same record as
// the responder only because each responder is made with it too.
const device_key light_key{19, "prism", "2306RL0042"};

// Shortens the waits handed to the responders, so that tests which go through retries or a delayed
// read finish in milliseconds. The reload of 20 ms passes before a value changed by another host
// is read again.
light_timing quick() {
  light_timing t;
  t.retry = t.settle = std::chrono::milliseconds(1);
  t.reload = std::chrono::milliseconds(20);
  t.clamp_wait = std::chrono::milliseconds(100);
  return t;
}

class light_responders : public vexo_rig {
 protected:
  // Counts exact matches: the comparison binds tighter than the addition, so each equal report
  // adds 1. A count can prove that a write never went out, or went out once and was not repeated,
  // which a plain search for the report cannot.
  std::size_t count_reports(const std::string& report) {
    std::size_t n = 0;
    for (const auto& r : reports()) n += r == report;
    return n;
  }
  // The same description starts the emulator, opens the device and builds the expected reports, so
  // the three must not drift apart within a test.
  emulated_vexo light_ = rgb_light();
};

// The steps build on each other: the record holds 20 after the first arrival and 500 after the
// clamped request, and the later checks for unchanged settings rely on that 500. Moving a step
// changes what the following ones should find.
TEST_F(light_responders, TheStreamingLightFollowsTheUsersChoiceAndTheDevicesLimit) {
  ASSERT_TRUE(start({light_}));
  auto device = open(light_);
  ASSERT_TRUE(device);
  // Listening begins before the light is made, so the clamp broadcast awaited further down cannot
  // slip by unheard.
  broadcasts_.listen("/devices/DEV/illumination");
  auto* light = &make<vexo_streaming_light>(*device, light_key, true, *responder_, *worker_, quick());
  IlluminationLight stored;
  ASSERT_TRUE(device_settings::get_message(light_key, "streaming_light_settings", stored)) << "the first arrival reads";
  EXPECT_FALSE(stored.powered());
  EXPECT_EQ(stored.brightness(), 20u);
  EXPECT_EQ(stored.color_temperature(), 4000u);

  // Before any request the level and the preset agree. They part once a request exceeds the limit:
  // the level then shows what the device holds and the preset what the user asked for.
  auto got = payload_json(ask(Message::GET, "/devices/DEV/illumination"));
  EXPECT_EQ(got["brightness"], 20);
  EXPECT_EQ(got["brightnessPreset"], 20);
  EXPECT_EQ(got["brightnessMax"], 400);
  EXPECT_EQ(got["colorTemperature"], 4000);

  // Above the device's limit: the device clamps, says so, and refuses; that is a success.
  IlluminationLight wanted;
  // Only the brightness is set, so power and colour temperature stay as they are. With a maximum
  // of 400, the 500 is stored, the device settles at 400 and the reply is still a success.
  wanted.set_brightness(500);
  auto reply = ask(Message::SET, "/devices/DEV/illumination", &wanted);
  EXPECT_EQ(reply.result().code(), Result::SUCCESS) << reply.result().what();
  const auto clamped = broadcasts_.wait_for("/devices/DEV/illumination");
  ASSERT_TRUE(clamped);
  // The whole payload is compared, so a clamp is announced by this one field alone, without a
  // brightness or preset beside it.
  EXPECT_EQ(*clamped, (json{{"@type", "type.googleapis.com/hvx.protocol.devices.IlluminationLight"},
                            {"brightnessClamped", 400}}));
  ASSERT_TRUE(device_settings::get_message(light_key, "streaming_light_settings", stored));
  EXPECT_EQ(stored.brightness(), 500u) << "the user's choice stays the preset";
  got = payload_json(ask(Message::GET, "/devices/DEV/illumination"));
  EXPECT_EQ(got["brightness"], 400);
  EXPECT_EQ(got["brightnessPreset"], 500);

  // A value the device's 16 bits cannot hold is refused before anything is stored or written.
  for (auto field : {&IlluminationLight::set_brightness, &IlluminationLight::set_color_temperature}) {
    // A new message for each pass leaves exactly one field out of range. 65536 is the smallest
    // value that does not fit, as 16 bits end at 65535.
    IlluminationLight too_large;
    (too_large.*field)(65536);
    reply = ask(Message::SET, "/devices/DEV/illumination", &too_large);
    EXPECT_EQ(reply.result().code(), Result::INVALID_ARG);
    EXPECT_EQ(reply.result().what(), "Wrong format of IlluminationLight request");
  }
  // 65536 would have gone out as its low 16 bits.
  EXPECT_EQ(count_reports(request_report(light_, "1990", 4, 0xD, "0000")), 0u);
  EXPECT_EQ(count_reports(request_report(light_, "1990", 9, 0xD, "0000")), 0u);
  // The record still has 500 from the clamped request and 4000 from the arrival, so neither
  // refused message touched it.
  ASSERT_TRUE(device_settings::get_message(light_key, "streaming_light_settings", stored));
  EXPECT_EQ(stored.brightness(), 500u);
  EXPECT_EQ(stored.color_temperature(), 4000u);

  // Switching on an unlit light writes; switching it on again does not.
  IlluminationLight on;
  on.set_powered(true);
  EXPECT_EQ(ask(Message::SET, "/devices/DEV/illumination", &on).result().code(), Result::SUCCESS);
  EXPECT_EQ(state("light")["illumination"]["on"], true);
  // The report is built once and counted after both requests. The second request succeeds as well,
  // but the count staying at 1 shows that it was answered without a write.
  const std::string power_write = request_report(light_, "1990", 1, 0xD, "01");
  EXPECT_EQ(count_reports(power_write), 1u);
  EXPECT_EQ(ask(Message::SET, "/devices/DEV/illumination", &on).result().code(), Result::SUCCESS);
  EXPECT_EQ(count_reports(power_write), 1u);

  // A refusal without a clamp event of the host's write fails.
  ASSERT_TRUE(personality("light", {{"action", "function"}, {"feature", "1990"}, {"function", 4}, {"error", 5}})["ok"]);
  // 300 lies below the limit of 400, so the device has no reason to clamp. The injected error is
  // then a real failure, unlike the refusal of 500 above.
  wanted.set_brightness(300);
  reply = ask(Message::SET, "/devices/DEV/illumination", &wanted);
  EXPECT_EQ(reply.result().code(), Result::INVALID_ARG);
  EXPECT_EQ(reply.result().what(), "Setting Brightness failed.");
  ASSERT_TRUE(personality("light", {{"action", "event"}, {"feature", "1990"}, {"event", 4}, {"data", "020064"}})["ok"]);
  // The light is destroyed right after an event was sent, so the event may still be under way.
  // Nothing is checked afterwards; the teardown only has to go through.
  destroy(light);
}

// Three changes that did not come from a request, each awaited by its running number: a new
// brightness, a new maximum and a colour temperature written by another host. The first two carry
// their value in the event, while the third has to be read back from the device.
TEST_F(light_responders, DeviceEventsAndOtherHostsChangesAreBroadcastAndKept) {
  ASSERT_TRUE(start({light_}));
  auto device = open(light_);
  ASSERT_TRUE(device);
  make<vexo_streaming_light>(*device, light_key, true, *responder_, *worker_, quick());
  broadcasts_.listen("/devices/DEV/illumination");

  // The data is the big-endian level: 0x0032 is 50. A change made at the device also replaces the
  // preset, unlike a clamp, which leaves the user's choice alone.
  ASSERT_TRUE(personality("light", {{"action", "event"}, {"feature", "1990"}, {"event", 1}, {"data", "0032"}})["ok"]);
  auto event = broadcasts_.wait_for("/devices/DEV/illumination", 1);
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["brightness"], 50);
  EXPECT_EQ((*event)["brightnessPreset"], 50);
  ASSERT_TRUE(personality("light", {{"action", "event"}, {"feature", "1990"}, {"event", 3}, {"data", "012c"}})["ok"]);
  event = broadcasts_.wait_for("/devices/DEV/illumination", 2);
  ASSERT_TRUE(event);
  // The two entries are the type and the new maximum, 0x012C or 300. The unchanged brightness is
  // not repeated.
  EXPECT_EQ(event->size(), 2u) << event->dump();
  EXPECT_EQ((*event)["brightnessMax"], 300);
  IlluminationLight stored;
  ASSERT_TRUE(device_settings::get_message(light_key, "streaming_light_settings", stored));
  EXPECT_EQ(stored.brightness(), 50u);
  // The maximum belongs to the device's present state and not to the user's choice, so it is
  // broadcast but kept out of the record.
  EXPECT_FALSE(stored.has_brightness_max());

  // Another host set the colour temperature: it is read again one period later.
  ASSERT_TRUE(personality("light", {{"action", "function"}, {"feature", "1990"}, {"function", 8}, {"answer", "1194"}})["ok"]);
  ASSERT_TRUE(personality("light", {{"action", "external"}, {"feature", "1990"}, {"function", 9}, {"swid", 2},
                                    {"data", "1194"}})["ok"]);
  event = broadcasts_.wait_for("/devices/DEV/illumination", 3);
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["colorTemperature"], 4500);
  // The record is polled because the broadcast alone does not show that storing has finished.
  EXPECT_TRUE(eventually([&] {
    IlluminationLight now;
    return device_settings::get_message(light_key, "streaming_light_settings", now) && now.color_temperature() == 4500u;
  }));
}

TEST_F(light_responders, ControlInformationAndFactoryReset) {
  ASSERT_TRUE(start({light_}));
  auto device = open(light_);
  ASSERT_TRUE(device);
  auto& light = make<vexo_streaming_light>(*device, light_key, false, *responder_, *worker_, quick());
  // In the record below, 0014 is the minimum 20, 0190 the maximum 400, 0001 the resolution and 0A
  // the ten levels, which leaves 0B for the three flags.
  const auto info = payload_json(ask(Message::GET, "/devices/DEV/illumination/control_info"));
  // The device's brightness record is 0B 00 14 01 90 00 01 0A.
  EXPECT_EQ(info["brightnessInfo"], (json{{"min", 20}, {"max", 400}, {"res", 1}, {"maxLevels", 10},
                                          {"effectiveMax", 400}, {"hasEvents", true}, {"hasLinearLevels", true},
                                          {"hasDynamicMaximum", true}}));
  EXPECT_EQ(info["colorTemperatureInfo"]["max"], 6500);
  EXPECT_EQ(info["colorTemperatureInfo"]["effectiveMax"], 6500);

  broadcasts_.listen("/devices/DEV/illumination");
  ASSERT_TRUE(worker_result([&] { return light.factory_reset(); }));
  IlluminationLight stored;
  ASSERT_TRUE(device_settings::get_message(light_key, "streaming_light_settings", stored));
  EXPECT_FALSE(stored.powered());
  EXPECT_EQ(stored.brightness(), 20u);
  // The reset goes to 6500, the maximum reported above, and not to the 4000 that a first arrival
  // reads from the device.
  EXPECT_EQ(stored.color_temperature(), 6500u);
  EXPECT_EQ(state("light")["illumination"]["temperature"], 6500);
  // This reset is silent, whereas the reset of the RGB brightness is broadcast.
  EXPECT_TRUE(broadcasts_.entries().empty());
}

TEST_F(light_responders, RgbBrightnessStoresFirstAndWritesWhatTheRequestGives) {
  ASSERT_TRUE(start({light_}));
  auto device = open(light_);
  ASSERT_TRUE(device);
  int powered_on = 0;
  // The callback counts how often the responder reports a switch to on. A brightness request and a
  // switch to off must leave the counter alone.
  auto& brightness = make<vexo_rgb_brightness>(*device, light_key, std::function<void()>([&] { ++powered_on; }), *responder_, *worker_, quick());
  RgbBrightnessLight stored;
  ASSERT_TRUE(device_settings::get_message(light_key, "rgb_brightness_light_settings", stored));
  EXPECT_TRUE(stored.powered());
  EXPECT_EQ(stored.brightness(), 100u);

  RgbBrightnessLight level;
  level.set_brightness(60);
  EXPECT_EQ(ask(Message::SET, "/devices/DEV/rgb_brightness", &level).result().code(), Result::SUCCESS);
  EXPECT_EQ(state("light")["brightness"]["level"], 60);
  EXPECT_EQ(powered_on, 0);
  ASSERT_TRUE(device_settings::get_message(light_key, "rgb_brightness_light_settings", stored));
  EXPECT_TRUE(stored.powered());
  EXPECT_EQ(stored.brightness(), 60u);

  RgbBrightnessLight too_large;
  // 70000 exceeds 16 bits, so the request is refused with both the record and the device still at
  // 60.
  too_large.set_brightness(70000);
  const auto refused = ask(Message::SET, "/devices/DEV/rgb_brightness", &too_large);
  EXPECT_EQ(refused.result().code(), Result::INVALID_ARG);
  EXPECT_EQ(refused.result().what(), "Wrong format of RgbBrightnessLight request");
  ASSERT_TRUE(device_settings::get_message(light_key, "rgb_brightness_light_settings", stored));
  EXPECT_EQ(stored.brightness(), 60u);
  EXPECT_EQ(state("light")["brightness"]["level"], 60);

  RgbBrightnessLight power;
  power.set_powered(false);
  EXPECT_EQ(ask(Message::SET, "/devices/DEV/rgb_brightness", &power).result().code(), Result::SUCCESS);
  EXPECT_EQ(powered_on, 0);
  power.set_powered(true);
  EXPECT_EQ(ask(Message::SET, "/devices/DEV/rgb_brightness", &power).result().code(), Result::SUCCESS);
  EXPECT_EQ(powered_on, 1);

  const auto info = payload_json(ask(Message::GET, "/devices/DEV/rgb_brightness/control_info"));
  EXPECT_EQ(info["min"], 5);
  EXPECT_EQ(info["max"], 100);
  EXPECT_EQ(info["res"], 10);

  // With the record gone, the same kind of request still reaches the device, but it does not
  // create a new record.
  device_settings::erase(light_key);
  level.set_brightness(40);
  EXPECT_EQ(ask(Message::SET, "/devices/DEV/rgb_brightness", &level).result().code(), Result::SUCCESS);
  EXPECT_EQ(state("light")["brightness"]["level"], 40);
  EXPECT_FALSE(device_settings::get_message(light_key, "rgb_brightness_light_settings", stored))
      << "without a stored record nothing is stored";

  broadcasts_.listen("/devices/DEV/rgb_brightness");
  ASSERT_TRUE(worker_result([&] { return brightness.factory_reset(); }));
  const auto reset = broadcasts_.wait_for("/devices/DEV/rgb_brightness");
  ASSERT_TRUE(reset);
  EXPECT_EQ((*reset)["brightness"], 5);
  // The fallback is true, so a broadcast that leaves the field out fails here as well. The level 5
  // is the minimum from the control information.
  EXPECT_FALSE(reset->value("powered", true));
  EXPECT_EQ(state("light")["brightness"]["on"], false);
}

// The emulated read is fixed at 0001, so the stored level 80, written as 0x0050, never reads back.
// Each attempt therefore writes again until the fifth, after which the failure is logged once.
TEST_F(light_responders, ARestoreThatNeverReadsBackGivesUpAfterFiveAttempts) {
  ASSERT_TRUE(start({light_}));
  auto device = open(light_);
  ASSERT_TRUE(device);
  RgbBrightnessLight stored;
  stored.set_powered(true);
  stored.set_brightness(80);
  ASSERT_TRUE(device_settings::set_message(light_key, "rgb_brightness_light_settings", stored));
  ASSERT_TRUE(personality("light", {{"action", "function"}, {"feature", "8040"}, {"function", 1}, {"answer", "0001"}})["ok"]);
  // The callback is empty, and calling an empty std::function throws, so this restore must get by
  // without it. The counts are taken without waiting, which requires all attempts to be over when
  // make returns.
  make<vexo_rgb_brightness>(*device, light_key, std::function<void()>(), *responder_, *worker_, quick());
  EXPECT_EQ(count_reports(request_report(light_, "8040", 2, 0xD, "0050")), 5u);
  EXPECT_EQ(count_log("[vexo_rgb_brightness] Failed to load persistent settings to the device [DEV]"), 1);
}

}  // namespace
}  // namespace hvx::devices
