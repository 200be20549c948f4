// The RGB effects responder against emulated lights, and the sync tracker between lights.
#include <gtest/gtest.h>

#include "agent/devices/vexo/responders/rgb_effects.h"
#include "agent/devices/vexo/responders/sync_tracker.h"
#include "common/ipc/router.h"
#include "common/util/settings.h"
#include "vexo_rig.h"

namespace hvx::devices {
namespace {

using hvx::protocol::Message;
using hvx::protocol::Result;
using hvx::protocol::devices::RgbEffect;
using hvx::protocol::devices::RgbEffectsSync;
using hvx::protocol::devices::RgbEffectsSyncSettings;
using hvx::testing::eventually;
using hvx::vexo_testing::vexo_rig;
using namespace hvx::devices::emulation;
using json = nlohmann::json;

// Nothing is range-checked here, which lets a test pass 300 for a channel that the device holds in
// one byte. Taking the mutable colour also selects the fixed effect, so even black counts as a
// chosen effect.
RgbEffect fixed(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  RgbEffect effect;
  auto* color = effect.mutable_fixed()->mutable_color();
  color->set_r(r);
  color->set_g(g);
  color->set_b(b);
  return effect;
}

// The serial gives the second light its own settings key. The separate first index keeps its
// feature indexes apart from the first light's, so an expected report can match only one of the
// two.
emulated_vexo second_light() {
  auto light = rgb_light("light2");
  light.serial = "2306RL0043";
  light.first_index = 80;
  return light;
}

class rgb_effects_responder : public vexo_rig {
 protected:
  // Exact matches are counted so that a test can require none or exactly one, where finding the
  // report would not be enough.
  std::size_t count_reports(const std::string& report) {
    std::size_t n = 0;
    for (const auto& r : reports()) n += r == report;
    return n;
  }
  emulated_vexo light_ = rgb_light();
  device_key key_{19, "prism", "2306RL0042"};
  // One tracker serves all responders of a test. Lights can form a group only because they are
  // registered with the same one.
  sync_tracker tracker_;
};

TEST_F(rgb_effects_responder, AFirstStartStoresAndWritesTheDefaultColour) {
  ASSERT_TRUE(start({light_}));
  auto device = open(light_);
  ASSERT_TRUE(device);
  make<vexo_rgb_effects>(*device, key_, tracker_, *responder_, *worker_);
  // After two leading bytes come red, green and blue: 00, C8 and FF, the colour 0, 200, 255.
  EXPECT_TRUE(saw_report(request_report(light_, "8071", 1, 0xD, "000000c8ff0000000000000003")));
  EXPECT_EQ(state("light")["rgb"]["sw_control"], 3) << "software drives the lighting";
  EXPECT_EQ(state("light")["rgb"]["sw_reports"], 2) << "user activity reported, effect sync not";
  EXPECT_EQ(state("light")["rgb"]["power_mode"], 1);
  const auto got = payload_json(ask(Message::GET, "/devices/DEV/rgb_effects"));
  // Red is missing from the expected object because a zero field is left out of the JSON.
  EXPECT_EQ(got["fixed"]["color"], (json{{"g", 200}, {"b", 255}}));

  const auto info = payload_json(ask(Message::GET, "/devices/DEV/rgb_effects/control_info"));
  ASSERT_EQ(info["effects"].size(), 6u);
  EXPECT_TRUE(info["effects"][0].contains("fixed"));
  EXPECT_TRUE(info["effects"][1].contains("waveform"));
  EXPECT_TRUE(info["effects"][2].contains("colorCyclingS"));
  EXPECT_TRUE(info["effects"][3].contains("colorWaveS"));
  EXPECT_TRUE(info["effects"][4].contains("formulaBasedActive"));
  EXPECT_EQ(info["effects"][5]["freeStyle"]["zones"].size(), 6u);
}

// Covers three outcomes: a value that does not fit is refused and not stored, an intensity above
// 100 is stored as given but sent as 100, and a message without an effect is stored although
// applying it fails.
TEST_F(rgb_effects_responder, AValueTheDeviceCannotHoldIsRefusedBeforeItIsStored) {
  ASSERT_TRUE(start({light_}));
  auto device = open(light_);
  ASSERT_TRUE(device);
  make<vexo_rgb_effects>(*device, key_, tracker_, *responder_, *worker_);
  ASSERT_TRUE(saw_report(request_report(light_, "8071", 1, 0xD, "000000c8ff0000000000000003")));

  RgbEffect period;
  // The period takes two bytes in the report, so 70000 does not fit. Together with the red of 300
  // this tries both field widths.
  period.mutable_waveform()->set_period(70000);
  for (const auto& wrong : {fixed(300, 0, 0), period}) {
    const auto reply = ask(Message::SET, "/devices/DEV/rgb_effects", &wrong);
    EXPECT_EQ(reply.result().code(), Result::INVALID_ARG);
    EXPECT_EQ(reply.result().what(), "Wrong format of RGBEffect request");
  }
  RgbEffect stored;
  ASSERT_TRUE(device_settings::get_message(key_, "rgb_effects_settings", stored));
  // Comparing the serialized messages covers every field, so the default effect must have survived
  // both refusals whole.
  EXPECT_EQ(stored.SerializeAsString(), default_rgb_effect().SerializeAsString());
  EXPECT_EQ(count_reports(request_report(light_, "8071", 1, 0xD, "00002c000000000000000003")), 0u)
      << "300 would have gone out as 44";

  // The intensity is the device's percentage: it stops at 100.
  RgbEffect wave;
  auto* w = wave.mutable_waveform();
  w->mutable_color()->set_r(10);
  w->set_period(5000);
  w->set_intensity(150);
  w->set_control(RgbEffect::Waveform::SINE);
  EXPECT_EQ(ask(Message::SET, "/devices/DEV/rgb_effects", &wave).result().code(), Result::SUCCESS);
  // 01 selects the waveform, 0A0000 is the colour, 1388 the period 5000, and 64 the intensity cut
  // from 150 to 100. The next check still gets 150, since the request is kept as it was made.
  EXPECT_TRUE(saw_report(request_report(light_, "8071", 1, 0xD, "00010a00001388016400000003")));
  EXPECT_EQ(payload_json(ask(Message::GET, "/devices/DEV/rgb_effects"))["waveform"]["intensity"], 150);

  // Three colours on six zones: all six go out, four and two, then the frame ends.
  RgbEffect free_style;
  for (int i = 0; i < 3; ++i) {
    auto* zone = free_style.mutable_free_style()->add_zones();
    // The reds 10, 20 and 30 appear as 0A, 14 and 1E in zones 1 to 3 of the first report. Zones 4
    // to 6 were not given and are filled with the default colour 00C8FF. The second report has
    // room left after zone 6 and closes its list with FF.
    zone->set_r(10 * (i + 1));
  }
  EXPECT_EQ(ask(Message::SET, "/devices/DEV/rgb_effects", &free_style).result().code(), Result::SUCCESS);
  EXPECT_TRUE(saw_report(request_report(light_, "8081", 1, 0xD, "010a000002140000031e00000400c8ff")));
  EXPECT_TRUE(saw_report(request_report(light_, "8081", 1, 0xD, "0500c8ff0600c8ffff")));
  EXPECT_TRUE(saw_report(request_report(light_, "8081", 7, 0xD, "0100010000")));

  // No effect is selected in this message. Unlike the out-of-range values, it passes the format
  // check and fails only when it is applied, which comes after storing.
  RgbEffect none;
  const auto reply = ask(Message::SET, "/devices/DEV/rgb_effects", &none);
  EXPECT_EQ(reply.result().what(), "Set RGB effect failed");
  ASSERT_TRUE(device_settings::get_message(key_, "rgb_effects_settings", stored));
  EXPECT_EQ(stored.effect_case(), RgbEffect::EFFECT_NOT_SET) << "a failed application keeps the new choice";
}

TEST_F(rgb_effects_responder, AnotherHostsSoftwareControlIsReadAgainOnePeriodLater) {
  ASSERT_TRUE(start({light_}));
  auto device = open(light_);
  ASSERT_TRUE(device);
  make<vexo_rgb_effects>(*device, key_, tracker_, *responder_, *worker_);
  const auto read_report = request_report(light_, "8071", 5, 0xD, "00");
  // No such read may have happened yet, otherwise the one found later could not be put down to the
  // other host's write.
  ASSERT_EQ(count_reports(read_report), 0u);
  // The time is taken before the other host's write and later subtracted from the emulator's
  // request time, so both have to be milliseconds of the steady clock.
  const long long sent = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
  // The software id 2 marks the write as another host's; this software's own requests carry 0xD.
  ASSERT_TRUE(personality("light", {{"action", "external"}, {"feature", "8071"}, {"function", 5}, {"swid", 2},
                                    {"data", "01"}})["ok"]);
  ASSERT_TRUE(saw_report(read_report));
  // If no request matches, this stays 0 and the difference below turns negative, so the check
  // fails instead of passing by accident.
  long long read_at = 0;
  for (const auto& r : emulator_->timed_requests("hid_output")) {
    if (r.request.value("data", std::string()) == read_report) read_at = r.time_ms;
  }
  // Only a lower bound is checked, so a slow machine cannot fail the test, while a read made at
  // once would.
  EXPECT_GE(read_at - sent, 190);
  // What the device holds is what this software asked for: nothing is written.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(count_reports(read_report), 1u);
}

// Follows one group from forming to its end: the sync request stores both keys, each light learns
// of its partner, an effect set on the first reaches the second, and the reset of one member
// dissolves the pair.
TEST_F(rgb_effects_responder, TwoLightsInSyncShareOneStoredGroupAndTheirEffects) {
  const auto light2 = second_light();
  ASSERT_TRUE(start({light_, light2}));
  auto first = open(light_);
  auto second = open(light2);
  ASSERT_TRUE(first && second);
  // The second light needs its own responder because requests are addressed by device name. It
  // shares the linker and the worker with the first.
  hvx::router::protobuf_responder other("DEV2", *linker_);
  auto& a = make<vexo_rgb_effects>(*first, key_, tracker_, *responder_, *worker_);
  make<vexo_rgb_effects>(*second, device_key{19, "prism", "2306RL0043"}, tracker_, other, *worker_);
  broadcasts_.listen("/devices/DEV2/rgb_effects");

  RgbEffectsSync sync;
  auto* entry = sync.add_sync_devices();
  entry->set_sync(true);
  entry->set_id("DEV2");
  ASSERT_EQ(ask(Message::SET, "/devices/DEV/rgb_effects_sync", &sync).result().code(), Result::SUCCESS);
  RgbEffectsSyncSettings groups;
  ASSERT_TRUE(device_settings::get_global_message("rgb_effects_sync_settings", groups));
  ASSERT_EQ(groups.sync_groups_size(), 1);
  EXPECT_EQ(std::vector<std::string>(groups.sync_groups(0).device_keys().begin(), groups.sync_groups(0).device_keys().end()),
            (std::vector<std::string>{"STREAMING_LIGHT_prism_2306RL0042", "STREAMING_LIGHT_prism_2306RL0043"}));
  // The second light hears of the group without having been asked, so its view is polled. It lists
  // the partner and not itself.
  EXPECT_TRUE(eventually([&] {
    return payload_json(ask(Message::GET, "/devices/DEV2/rgb_effects_sync"))["syncDevices"] ==
           json::array({{{"sync", true}, {"id", "DEV"}}});
  }));
  // Both report effect sync now that they are in a group.
  EXPECT_TRUE(eventually([&] { return state("light2")["rgb"]["sw_reports"] == 3; }));

  // An effect set on one goes to the other and becomes the group's.
  const auto red = fixed(255, 0, 0);
  // The request goes to the first light only. The second must broadcast the colour on its own
  // path, write it to its device, and find it stored as the group's effect.
  ASSERT_EQ(ask(Message::SET, "/devices/DEV/rgb_effects", &red).result().code(), Result::SUCCESS);
  EXPECT_TRUE(eventually([&] {
    for (const auto& e : broadcasts_.entries("/devices/DEV2/rgb_effects")) {
      if (e.payload["fixed"]["color"] == json{{"r", 255}}) return true;
    }
    return false;
  }));
  EXPECT_TRUE(saw_report(request_report(light2, "8071", 1, 0xD, "0000ff00000000000000000003")));
  ASSERT_TRUE(device_settings::get_global_message("rgb_effects_sync_settings", groups));
  EXPECT_EQ(groups.sync_groups(0).effect().fixed().color().r(), 255u);

  // A factory reset takes the light out of its group.
  ASSERT_TRUE(worker_result([&] { return a.factory_reset(); }));
  ASSERT_TRUE(device_settings::get_global_message("rgb_effects_sync_settings", groups));
  // A group needs two members. With one of the two gone, the whole entry is removed rather than
  // kept with a single key.
  EXPECT_EQ(groups.sync_groups_size(), 0);
}

// Each sync event says how long ago a cycle began. Subtracting that from the fixed time of 20000
// ms gives the start, two starts give the period, and the follower is moved by the difference
// between its start and the leader's.
TEST_F(rgb_effects_responder, AFollowerIsCorrectedTowardsItsLeadersPhase) {
  const auto light2 = second_light();
  ASSERT_TRUE(start({light_, light2}));
  auto first = open(light_);
  auto second = open(light2);
  ASSERT_TRUE(first && second);
  // One instant for every event: the event's elapsed time alone places its cycle start.
  rgb_effects_timing timing;
  timing.now = [] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(20000)); };
  hvx::router::protobuf_responder other("DEV2", *linker_);
  make<vexo_rgb_effects>(*first, key_, tracker_, *responder_, *worker_, timing);  // the leader
  make<vexo_rgb_effects>(*second, device_key{19, "prism", "2306RL0043"}, tracker_, other, *worker_, timing);  // the follower
  RgbEffectsSync sync;
  auto* entry = sync.add_sync_devices();
  entry->set_sync(true);
  entry->set_id("DEV2");
  ASSERT_EQ(ask(Message::SET, "/devices/DEV/rgb_effects_sync", &sync).result().code(), Result::SUCCESS);
  ASSERT_TRUE(eventually([&] { return state("light2")["rgb"]["sw_reports"] == 3; }));
  hvx::protocol::devices::RgbEffectsHeartbeat heartbeat;
  // Heartbeats are requested for the follower, whose counter is checked below.
  heartbeat.set_notifications(true);
  ASSERT_EQ(ask(Message::SET, "/devices/DEV2/rgb_effects_heartbeat", &heartbeat).result().code(), Result::SUCCESS);
  broadcasts_.listen("/devices/DEV2/rgb_effects_heartbeat");
  // The payload is a zero byte followed by the elapsed milliseconds as four hex digits. A reply
  // without an ok field counts as a failure.
  const auto sync_event = [&](const char* device, const char* elapsed) {
    return personality(device, {{"action", "event"}, {"feature", "8071"}, {"event", 0}, {"data", std::string("00") + elapsed}})
        .value("ok", false);
  };
  // The follower's cycles start at 9620 and 10620 ms; its heartbeat says the second is known.
  ASSERT_TRUE(sync_event("light2", "288c"));
  ASSERT_TRUE(sync_event("light2", "24a4"));
  const auto beat = broadcasts_.wait_for("/devices/DEV2/rgb_effects_heartbeat");
  ASSERT_TRUE(beat);
  EXPECT_EQ((*beat)["counter"], 9380);
  // The leader's start at 10000 and then 11000 ms: a period of 1000 ms. The follower is 380
  // ms early and is moved that much.
  ASSERT_TRUE(sync_event("light", "2710"));
  ASSERT_TRUE(sync_event("light", "2328"));
  EXPECT_TRUE(eventually([&] { return state("light2")["rgb"]["corrections"] == json::array({-380}); }));
  // Checked once the follower's correction has arrived; the leader sets the phase and is never
  // moved itself.
  EXPECT_EQ(state("light")["rgb"]["corrections"], json::array());
}

TEST_F(rgb_effects_responder, WithoutPerKeyLightingTheEffectsAreNotInitialised) {
  auto light = light_;
  // The list leaves out 8081, the feature that the zone colours are written through. Effects and
  // control information then answer that they are not ready, and a reset reports failure, while
  // the heartbeat is still served.
  light.features = {"0003", "0005", "1990", "8040", "8071"};
  ASSERT_TRUE(start({light}));
  auto device = open(light);
  ASSERT_TRUE(device);
  auto& effects = make<vexo_rgb_effects>(*device, key_, tracker_, *responder_, *worker_);
  for (const char* path : {"/devices/DEV/rgb_effects", "/devices/DEV/rgb_effects/control_info"}) {
    const auto reply = ask(Message::GET, path);
    EXPECT_EQ(reply.result().code(), Result::NOT_READY) << path;
    EXPECT_EQ(reply.result().what(), "Component not initialized");
  }
  EXPECT_EQ(ask(Message::GET, "/devices/DEV/rgb_effects_heartbeat").result().code(), Result::SUCCESS);
  EXPECT_FALSE(worker_result([&] { return effects.factory_reset(); }));
}

// The tracker against callbacks that record what they were given.
class sync_groups : public hvx::testing::cadro_root_test {
 protected:
  // The settings are created after the base has set up its root and released before it is torn
  // down, so they never exist without it.
  void SetUp() override {
    cadro_root_test::SetUp();
    hvx::encrypted_settings::create();
  }
  void TearDown() override {
    hvx::encrypted_settings::release();
    cadro_root_test::TearDown();
  }
  struct device {
    std::vector<std::pair<sync_tracker::sync_list, bool>> syncs;
    std::vector<std::int64_t> periods;
    std::vector<std::uint32_t> effects;  // the fixed colour's red
  };
  // The callbacks hold a reference into the map. Adding other devices leaves it valid, but erasing
  // the entry does not, so a device must be unregistered before its entry is erased. An empty
  // serial is replaced by one made from the id, so this helper cannot add a device without a
  // serial.
  void add(const std::string& id, const std::string& serial = "") {
    auto& d = devices_[id];
    tracker_.register_device(
        id, {19, "prism", serial.empty() ? "SN-" + id : serial},
        [&d](const sync_tracker::sync_list& list, bool sync) { d.syncs.emplace_back(list, sync); },
        [&d](std::chrono::steady_clock::time_point, std::chrono::milliseconds period) { d.periods.push_back(period.count()); },
        [&d](const RgbEffect& effect) { d.effects.push_back(effect.fixed().color().r()); });
  }
  // Needs at least one sync callback for the device, because the last element of an empty vector
  // must not be read.
  bool last_sync(const std::string& id) { return devices_[id].syncs.back().second; }
  // The result of the read is ignored on purpose: without a stored record the message stays empty
  // and counts as no groups.
  RgbEffectsSyncSettings stored() {
    RgbEffectsSyncSettings groups;
    device_settings::get_global_message("rgb_effects_sync_settings", groups);
    return groups;
  }
  std::map<std::string, device> devices_;
  // Declared after the map and so destroyed before it, since its callbacks refer to the map's
  // entries.
  sync_tracker tracker_;
};

TEST_F(sync_groups, AGroupFormsLeadsAndFallsApart) {
  add("A");
  add("B");
  add("C");
  // UNKNOWN is not registered and is dropped, leaving two keys. The effect passed along becomes
  // the group's and is given to both members, the caller included.
  tracker_.set_sync_devices("A", {{true, "B"}, {true, "UNKNOWN"}}, fixed(7, 0, 0));
  ASSERT_EQ(stored().sync_groups_size(), 1);
  EXPECT_EQ(stored().sync_groups(0).device_keys_size(), 2);
  EXPECT_EQ(devices_["A"].effects.back(), 7u);
  EXPECT_EQ(devices_["B"].effects.back(), 7u);
  EXPECT_TRUE(last_sync("A"));
  EXPECT_TRUE(last_sync("B"));
  EXPECT_FALSE(last_sync("C"));
  // A device outside the group is told as well: its own flag is false, but the list marks the
  // other two as being in sync.
  EXPECT_EQ(devices_["C"].syncs.back().first, (sync_tracker::sync_list{{true, "A"}, {true, "B"}}));

  // The leader's timing goes to its followers; a follower's goes nowhere.
  tracker_.share_timepoint("A", std::chrono::steady_clock::now(), std::chrono::milliseconds(1000));
  tracker_.share_timepoint("B", std::chrono::steady_clock::now(), std::chrono::milliseconds(500));
  EXPECT_EQ(devices_["B"].periods, std::vector<std::int64_t>{1000});
  EXPECT_TRUE(devices_["A"].periods.empty());

  // A follower's effect goes to the leader and becomes the group's.
  tracker_.share_effect("B", fixed(9, 0, 0));
  EXPECT_EQ(devices_["A"].effects.back(), 9u);
  EXPECT_EQ(stored().sync_groups(0).effect().fixed().color().r(), 9u);

  // Taking out B would leave A alone, so the group ends and both are told that they are no longer
  // in sync.
  tracker_.set_sync_devices("A", {{false, "B"}}, fixed(1, 0, 0));
  EXPECT_EQ(stored().sync_groups_size(), 0);
  EXPECT_FALSE(last_sync("A"));
  EXPECT_FALSE(last_sync("B"));
}

TEST_F(sync_groups, ADepartingLeaderHandsOverAndRejoinsAsAFollower) {
  add("A");
  add("B");
  add("C");
  tracker_.set_sync_devices("A", {{true, "B"}, {true, "C"}}, fixed(3, 0, 0));
  // B takes over the lead: its timing now reaches C, which a follower's would not. The departure
  // does not shrink the stored group, and that is how A finds its way back.
  tracker_.unregister_device("A");
  EXPECT_TRUE(last_sync("B"));
  EXPECT_TRUE(last_sync("C"));
  EXPECT_EQ(stored().sync_groups(0).device_keys_size(), 3) << "the stored group stays";
  tracker_.share_timepoint("B", std::chrono::steady_clock::now(), std::chrono::milliseconds(800));
  EXPECT_EQ(devices_["C"].periods, std::vector<std::int64_t>{800});
  // A is already unregistered, so no callback still refers to this entry. The fresh entry makes
  // the exact comparisons below cover only what happens after the return.
  devices_.erase("A");
  add("A");
  tracker_.share_timepoint("B", std::chrono::steady_clock::now(), std::chrono::milliseconds(600));
  EXPECT_EQ(devices_["A"].periods, std::vector<std::int64_t>{600}) << "A follows B now";
  EXPECT_EQ(devices_["A"].effects, std::vector<std::uint32_t>{3}) << "at registration it gets the group's effect";
}

TEST_F(sync_groups, ADeviceWithoutASerialNumberNeverJoins) {
  add("A");
  auto& lonely = devices_["N"];
  // Registered directly because the helper would supply a serial. The stored groups name their
  // members by key, and without a serial the key cannot tell two devices of one model apart.
  tracker_.register_device("N", {19, "prism", ""}, [&](const sync_tracker::sync_list&, bool s) { lonely.syncs.push_back({{}, s}); },
                           [](auto, auto) {}, [](const RgbEffect&) {});
  tracker_.set_sync_devices("N", {{true, "A"}}, fixed(1, 0, 0));
  // Joining is tried from both sides: neither the device's own request nor another's may form a
  // group, and the device gets no sync callback at all.
  tracker_.set_sync_devices("A", {{true, "N"}}, fixed(1, 0, 0));
  EXPECT_EQ(stored().sync_groups_size(), 0);
  EXPECT_TRUE(lonely.syncs.empty());
}

}  // namespace
}  // namespace hvx::devices
