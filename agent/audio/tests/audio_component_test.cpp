// The audio and volume components on the device bus's audio devices (the emulator process),
// their routes served by the real router: reads and writes of each channel, changes made
// elsewhere, default devices, the level meter and the ids the system reports.
#include "agent/audio/audio_component.h"

#include <gtest/gtest.h>

#include <map>

#include "agent/audio/tests/router_linker.h"
#include "common/ipc/tests/ipc_test_support.h"
#include "emulator_process.hpp"
#include "platform/bus/client.hpp"

namespace {

using namespace hvx::ipc_testing;
using hvx::audio::audio_component;
using hvx::audio::audio_record;
using hvx::audio::volume_component;
using hvx::protocol::audio::AudioMeterNotification;
using hvx::protocol::audio::Volume;
using hvx::router::request;
using hvx::testing::emulator_process;

using hvx::audio::testing::router_linker;

// The object ids are what the tests pass as capture and render ids. "mic" has two channel volumes
// instead of a single one, with 0.504 and 0.496 on either side of 0.5, and "bare" has a volume but
// no mute, for the failure paths.
nlohmann::json scenario() {
  return {{"devices",
           {{{"id", "spk"}, {"kind", "audio"}, {"object_id", 70}, {"uid", "SPK"}, {"transport", "usb "},
             {"output_streams", 1}, {"output", {{"volume", 0.5}, {"mute", false}}}},
            {{"id", "mic"}, {"kind", "audio"}, {"object_id", 71}, {"uid", "MIC"}, {"transport", "usb "},
             {"input_streams", 1}, {"input", {{"channels", {0.504, 0.496}}, {"mute", false}}}},
            {{"id", "bare"}, {"kind", "audio"}, {"object_id", 72}, {"uid", "BARE"}, {"transport", "usb "},
             {"output_streams", 1}, {"output", {{"volume", 0.4}}}}}}};
}

// Runs a real component against emulated devices. Requests enter through the router's routes, as a
// client's would, while state() and change() go straight to the emulator, so a test can compare
// what the component says with what the device holds.
class audio_component_test : public router_test {
 protected:
  void SetUp() override {
    router_test::SetUp();
    ASSERT_TRUE(emulator.ready());
  }
  // The component goes first, while the router its routes belong to is still up.
  void TearDown() override {
    component.reset();
    router_test::TearDown();
  }

  // The component asks this factory for the volume object of a device, which ties it to the
  // fixture's bus-backed audio system.
  audio_component::volume_factory factory() {
    return [this](const std::string& id, const audio_record& record) -> std::unique_ptr<hvx::audio::volume_component_base> {
      return volume_component::create(id, record, system);
    };
  }
  // The record holds the capture id first, then the render id. An earlier component lives until
  // the new one has been created, so a test that needs its routes gone resets it beforehand.
  bool make(audio_record record = {"71", "70", ""}) {
    component = audio_component::create("hs1", record, responder, factory());
    return component != nullptr;
  }
  // Sends no payload at all, which the routes answer differently from an empty Volume.
  std::shared_ptr<request> send(Message::Verb verb, const std::string& path) {
    return routes().push(make_message(verb, path), nullptr, true);
  }
  std::shared_ptr<request> send(Message::Verb verb, const std::string& path, const Volume& v) {
    return routes().push(make_message(verb, path, v), nullptr, true);
  }
  // The defaults, gain 0 and not muted, matter: with channel INVALID they give the same message as
  // Volume().
  static Volume volume(Volume::Channel channel, float gain = 0, bool muted = false) {
    Volume v;
    v.set_channel(channel);
    v.set_gain(gain);
    v.set_muted(muted);
    return v;
  }
  // The first check is an ASSERT because the lines after it dereference the request. It leaves
  // this helper only; the calling test goes on.
  static void expect_result(const std::shared_ptr<request>& r, int code, const std::string& text) {
    ASSERT_TRUE(r && r->completed());
    EXPECT_EQ(r->message().result().code(), code);
    EXPECT_EQ(r->message().result().what(), text);
  }
  // Asks the emulator for the device's present values, bypassing the component.
  nlohmann::json state(const std::string& device) {
    return emulator.command({{"cmd", "personality"}, {"device", device}, {"state", true}});
  }
  // Changes a device as another program would, without a request through the component. Element 0
  // addresses the single volume or mute of a scope, element 1 the first channel.
  void change(const std::string& device, const char* property, const char* scope, int element, nlohmann::json value) {
    auto r = emulator.command({{"cmd", "personality"},
                               {"device", device},
                               {"set", {{"property", property}, {"scope", scope}, {"element", element}, {"value", value}}}});
    ASSERT_EQ(r["ok"], true) << r.dump();
  }

  // The members depend on each other in this order: the client connects to the emulator's bus, the
  // audio system uses the client, and the responder uses the linker. Moving one above what it
  // needs would hand it an unconstructed object.
  emulator_process emulator{scenario()};
  std::shared_ptr<hvx::platform::bus::client> client = hvx::platform::bus::client::connect(emulator.bus_path());
  std::shared_ptr<hvx::platform::audio::audio_system> system = hvx::platform::audio::make_bus_audio_system(client);
  router_linker linker;
  hvx::router::protobuf_responder responder{"hs1", linker};
  std::unique_ptr<audio_component> component;
};

// The ids are read like strtoul input: leading space, a plus sign and trailing text are accepted,
// so " 71 trailing" is 71 and "12a" is 12. Text without leading digits, or 4294967296, which is 2
// to the 32nd and one past the 32-bit range, refuses the record. Id 0 parses but is refused as not
// reported. A missing volume or mute property is logged and the component is still made.
TEST_F(audio_component_test, reported_ids_decide_whether_there_is_a_component) {
  struct row {
    audio_record record;
    bool made;
    const char* log;
  };
  const std::vector<row> rows = {
      {{"71", "70", ""}, true, "Input device (hs1) reported by OS"},
      {{" 71 trailing", "+70", ""}, true, "Output device (hs1) reported by OS"},
      {{"12a", "70", ""}, true, "Input device does not have desired volume property"},
      {{"abc", "70", ""}, false, "Reported incorrect capture device id (abc) or render device id (70)"},
      {{"71", "", ""}, false, "Reported incorrect capture device id (71) or render device id ()"},
      {{"71", "4294967296", ""}, false, "Reported incorrect capture device id (71) or render device id (4294967296)"},
      {{"71", "0", ""}, false, "Output device (hs1) not reported by OS"},
      {{"0", "70", ""}, false, "Input device (hs1) not reported by OS"},
      {{"71", "72", ""}, true, "Output device does not have desired mute property"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.record.capture_id + " / " + r.record.render_id);
    // Several rows can log the same text, so the row has to raise the count; finding the text
    // somewhere in the log would prove nothing.
    const int before = count_log(r.log);
    EXPECT_EQ(make(r.record), r.made);
    // Log lines may arrive after make() has returned, hence the wait.
    EXPECT_TRUE(hvx::testing::eventually([&] { return count_log(r.log) > before; }));
    EXPECT_EQ(linker.size(), r.made ? 5u : 0u);  // GET and SET volume, make_default, start and stop meter
    // Destroying the component must take its links away, and the next row starts counting from
    // none.
    component.reset();
    EXPECT_EQ(linker.size(), 0u);
  }
}

// The render id is good and the capture id is not, so creation can fail after the output side has
// been set up. A listener left behind by that attempt would double the broadcasts of the component
// made next.
TEST_F(audio_component_test, a_component_that_failed_on_its_capture_id_keeps_no_output_listener) {
  broadcast_log log({"/audio/hs1/volume_notifications"});
  ASSERT_FALSE(make({"0", "70", ""}));
  ASSERT_TRUE(make());
  change("spk", "volume", "output", 0, 0.3);
  ASSERT_TRUE(log.wait_for("/audio/hs1/volume_notifications", 1));
  // The second change gives a duplicate of the first broadcast time to arrive before the count is
  // taken.
  change("spk", "volume", "output", 0, 0.35);
  ASSERT_TRUE(log.wait_for("/audio/hs1/volume_notifications", 2));
  auto seen = log.payloads<Volume>("/audio/hs1/volume_notifications");
  ASSERT_EQ(seen.size(), 2u);  // one listener, not two
  EXPECT_FLOAT_EQ(seen[0].gain(), 0.3f);
}

// Muting the microphone alone tells the two devices apart: INPUT must come back muted, while
// OUTPUT, SIDETONE and INVALID are all answered from the render device, which is not.
TEST_F(audio_component_test, get_reads_the_channel_named_by_the_request) {
  ASSERT_TRUE(make());
  expect_result(send(Message::GET, "/audio/hs1/volume"), -1, "wrong format of volume request");
  change("mic", "mute", "input", 0, true);
  struct row {
    Volume::Channel channel;
    float gain;
    bool muted;
  };
  // Neither microphone channel is exactly 0.5, so a reply with a raw channel value would fail the
  // INPUT row.
  for (const row& r : {row{Volume::OUTPUT, 0.5f, false}, row{Volume::INPUT, 0.5f, true},  // 0.504 and 0.496
                       row{Volume::SIDETONE, 0.5f, false}, row{Volume::INVALID, 0.5f, false}}) {
    auto reply = send(Message::GET, "/audio/hs1/volume", volume(r.channel));
    ASSERT_EQ(reply->message().result().code(), 1) << r.channel;
    Volume v;
    ASSERT_TRUE(reply->get_payload(v));
    EXPECT_FLOAT_EQ(v.gain(), r.gain) << r.channel;
    EXPECT_EQ(v.muted(), r.muted) << r.channel;
    // The reply repeats the channel asked for, even where the render device stands in for it.
    EXPECT_EQ(v.channel(), r.channel);
  }
}

// Follows one SET through a first write, a repeat after the device was changed elsewhere, and a
// repeat that finds nothing to change. The comparison is with the device's present values, not
// with the last request.
TEST_F(audio_component_test, set_applies_what_differs_from_the_device_and_broadcasts_it) {
  ASSERT_TRUE(make());
  broadcast_log log({"/audio/hs1/volume_notifications"});
  expect_result(send(Message::SET, "/audio/hs1/volume"), -1, "Could not parse new volume settings");

  expect_result(send(Message::SET, "/audio/hs1/volume", volume(Volume::OUTPUT, 0.25f, true)), 1, "");
  EXPECT_EQ(state("spk")["output"], (nlohmann::json{{"volume", 0.25}, {"mute", true}}));
  ASSERT_TRUE(log.wait_for("/audio/hs1/volume_notifications", 1));
  auto first = log.payloads<Volume>("/audio/hs1/volume_notifications");
  // Searches the list because the device's own change can be broadcast too, and such a
  // notification does not carry the mute. 0.25 is exact in binary, so comparing floats with ==
  // holds.
  EXPECT_TRUE(std::any_of(first.begin(), first.end(), [](const Volume& v) {
    return v.channel() == Volume::OUTPUT && v.muted() && v.gain() == 0.25f;  // the request itself
  }));

  // Changed elsewhere: the same SET again must reach the device.
  change("spk", "volume", "output", 0, 0.8);
  expect_result(send(Message::SET, "/audio/hs1/volume", volume(Volume::OUTPUT, 0.25f, true)), 1, "");
  EXPECT_EQ(state("spk")["output"]["volume"], 0.25);

  // Equal to the device's values: nothing is written.
  const auto writes = emulator.requests("audio_set").size();
  expect_result(send(Message::SET, "/audio/hs1/volume", volume(Volume::OUTPUT, 0.25f, true)), 1, "");
  // The request still succeeds; only the count of audio_set requests shows that it stopped short
  // of the device.
  EXPECT_EQ(emulator.requests("audio_set").size(), writes);

  // A device with channel volumes gets the gain on both channels, which evens out 0.504 and 0.496
  // to 0.75 and 0.75.
  expect_result(send(Message::SET, "/audio/hs1/volume", volume(Volume::INPUT, 0.75f)), 1, "");
  EXPECT_EQ(state("mic")["input"], (nlohmann::json{{"channels", {0.75, 0.75}}, {"mute", false}}));
}

// An all-default Volume is what a client sends when it fills in nothing. Until INVALID has been
// set through this route, such a request is answered with success and ignored.
TEST_F(audio_component_test, an_all_default_volume_on_a_channel_never_set_touches_nothing) {
  ASSERT_TRUE(make());
  broadcast_log log({"/audio/hs1/volume_notifications"});
  const auto writes = emulator.requests("audio_set").size();
  // Not muted, gain 0, channel INVALID: the render device would go silent and unmuted.
  expect_result(send(Message::SET, "/audio/hs1/volume", Volume()), 1, "");
  EXPECT_EQ(emulator.requests("audio_set").size(), writes);
  EXPECT_EQ(state("spk")["output"], (nlohmann::json{{"volume", 0.5}, {"mute", false}}));
  // Equal to the device's values: nothing is written either.
  expect_result(send(Message::SET, "/audio/hs1/volume", volume(Volume::OUTPUT, 0.5f)), 1, "");
  EXPECT_EQ(emulator.requests("audio_set").size(), writes);
  // The first broadcast is the first SET that was applied.
  expect_result(send(Message::SET, "/audio/hs1/volume", volume(Volume::OUTPUT, 0.3f)), 1, "");
  ASSERT_TRUE(log.wait_for("/audio/hs1/volume_notifications", 1));
  const auto seen = log.payloads<Volume>("/audio/hs1/volume_notifications");
  // The two earlier requests broadcast nothing, so the first entry must be the 0.3 one. The ASSERT
  // guards the index below.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].channel(), Volume::OUTPUT);
  EXPECT_FLOAT_EQ(seen[0].gain(), 0.3f);
  // Once this route has set channel INVALID, an all-default Volume is an ordinary request.
  expect_result(send(Message::SET, "/audio/hs1/volume", volume(Volume::INVALID, 0.75f)), 1, "");
  // INVALID acts on the render device: 0.75 here, then 0.0 from the same empty message that was
  // ignored at the start.
  EXPECT_EQ(state("spk")["output"], (nlohmann::json{{"volume", 0.75}, {"mute", false}}));
  expect_result(send(Message::SET, "/audio/hs1/volume", Volume()), 1, "");
  EXPECT_EQ(state("spk")["output"], (nlohmann::json{{"volume", 0.0}, {"mute", false}}));
}

// The GET fails as a whole although the volume could be read. The SET deals with the mute before
// the volume, so its failure leaves 0.4 in place instead of 0.9; the other order would leave a
// half-applied request.
TEST_F(audio_component_test, a_render_device_without_mute_fails_reads_and_writes_without_touching_the_volume) {
  ASSERT_TRUE(make({"71", "72", ""}));
  expect_result(send(Message::GET, "/audio/hs1/volume", volume(Volume::OUTPUT)), -1, "Get mute data failed");
  expect_result(send(Message::SET, "/audio/hs1/volume", volume(Volume::OUTPUT, 0.9f)), -1, "Setting mute failed");
  EXPECT_EQ(state("bare")["output"], (nlohmann::json{{"volume", 0.4}}));
}

// The speaker's mute is changed first and must stay silent: a broadcast for it would come ahead of
// the microphone's and put OUTPUT in seen[0].
TEST_F(audio_component_test, changes_made_elsewhere_broadcast_the_volume_but_not_the_mute) {
  ASSERT_TRUE(make());
  broadcast_log log({"/audio/hs1/volume_notifications"});
  change("spk", "mute", "output", 0, true);
  change("mic", "volume", "input", 1, 0.2);
  // Waiting before the next change fixes the order of the two broadcasts.
  ASSERT_TRUE(log.wait_for("/audio/hs1/volume_notifications", 1));
  change("spk", "volume", "output", 0, 0.7);
  ASSERT_TRUE(log.wait_for("/audio/hs1/volume_notifications", 2));
  auto seen = log.payloads<Volume>("/audio/hs1/volume_notifications");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].channel(), Volume::INPUT);
  EXPECT_FLOAT_EQ(seen[0].gain(), 0.2f);  // the lower channel
  EXPECT_FALSE(seen[0].muted());
  EXPECT_EQ(seen[1].channel(), Volume::OUTPUT);
  // The speaker has been muted since the first change, yet its notification says it is not, so a
  // client that needs the mute has to send a GET.
  EXPECT_FLOAT_EQ(seen[1].gain(), 0.7f);
  EXPECT_FALSE(seen[1].muted());  // the mute is not read for a notification
}

// A missing payload gives -1. A channel other than OUTPUT or INPUT gives -8, with a text that
// speaks of the output device even for SIDETONE.
TEST_F(audio_component_test, make_default_takes_output_or_input_only) {
  ASSERT_TRUE(make());
  expect_result(send(Message::SET, "/audio/hs1/make_default"), -1, "wrong format of volume request");
  expect_result(send(Message::SET, "/audio/hs1/make_default", volume(Volume::SIDETONE)), -8,
                "Set default output device for 'hs1' failed");
  expect_result(send(Message::SET, "/audio/hs1/make_default", volume(Volume::OUTPUT)), 1, "");
  expect_result(send(Message::SET, "/audio/hs1/make_default", volume(Volume::INPUT)), 1, "");
  // The emulator names the defaults by its own device ids, which shows that INPUT went to the
  // capture device and OUTPUT to the render device.
  EXPECT_EQ(emulator.command({{"cmd", "audio_defaults"}})["defaults"],
            (nlohmann::json{{"input", "mic"}, {"output", "spk"}}));
}

// The expected peaks fit fifteen times the level, rounded: 0.03 gives 0.45 and so 0, 0.04 gives
// 0.6 and so 1, 0.05 gives 0.75 and again 1, 0.1 gives 2 and 1.0 gives 15. The meter begins at 0,
// so the first three levels are silent and seven levels make three broadcasts.
TEST_F(audio_component_test, the_meter_broadcasts_only_changes_of_its_sixteen_levels) {
  ASSERT_TRUE(make());
  broadcast_log log({"/audio/hs1/meter_notification"});
  expect_result(send(Message::SET, "/audio/hs1/stop_meter", Volume()), 1, "");  // never started
  expect_result(send(Message::SET, "/audio/hs1/start_meter"), -1, "wrong format of volume request");
  expect_result(send(Message::SET, "/audio/hs1/start_meter", Volume()), 1, "");
  auto pushed = emulator.command({{"cmd", "personality"}, {"device", "mic"},
                                  {"levels", {0.0, 0.03, 0.0, 0.04, 0.05, 0.1, 1.0}}});
  // One open capture received the levels; without it the wait below could not succeed.
  ASSERT_EQ(pushed["meters"], 1);
  ASSERT_TRUE(log.wait_for("/audio/hs1/meter_notification", 3));
  auto seen = log.payloads<AudioMeterNotification>("/audio/hs1/meter_notification");
  ASSERT_EQ(seen.size(), 3u);
  std::vector<unsigned> levels;
  for (const auto& n : seen) {
    levels.push_back(n.peak_value());
    EXPECT_EQ(n.channel(), Volume::INPUT);
    EXPECT_EQ(n.friendly_name(), "");
    EXPECT_EQ(n.audio_id(), "");
  }
  EXPECT_EQ(levels, (std::vector<unsigned>{1, 2, 15}));
  // Stopped, it sends nothing; started again, it goes on from the last level.
  expect_result(send(Message::SET, "/audio/hs1/stop_meter", Volume()), 1, "");
  emulator.command({{"cmd", "personality"}, {"device", "mic"}, {"levels", {0.5}}});
  // Serves as a barrier: once this read is answered, the 0.5 pushed before it has been dealt with
  // while the meter was stopped.
  system->volume(71, hvx::platform::audio::scope::input, 1);  // answered after the level was seen
  expect_result(send(Message::SET, "/audio/hs1/start_meter", Volume()), 1, "");
  // The last level sent was 15, so 1.0 is no change and 0.2, which gives 3, becomes the fourth
  // broadcast. Had the stop cleared the last level, 15 would stand there instead.
  emulator.command({{"cmd", "personality"}, {"device", "mic"}, {"levels", {1.0, 0.2}}});
  ASSERT_TRUE(log.wait_for("/audio/hs1/meter_notification", 4));
  seen = log.payloads<AudioMeterNotification>("/audio/hs1/meter_notification");
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3].peak_value(), 3u);
}

// Covers a device that refuses once and a device that is gone. Both give the same code and text,
// and a refusal must not keep a later start from working.
TEST_F(audio_component_test, a_meter_that_cannot_start_is_a_fault) {
  ASSERT_TRUE(make());
  ASSERT_EQ(emulator.command({{"cmd", "fault"}, {"device", "mic"}, {"fault", "fail_next_open"}})["ok"], true);
  // The capture is refused once; the next start opens it.
  expect_result(send(Message::SET, "/audio/hs1/start_meter", Volume()), -8, "Cannot start meter hs1");
  expect_result(send(Message::SET, "/audio/hs1/start_meter", Volume()), 1, "");
  // The count of open meters confirms that the second start really opened the capture.
  EXPECT_EQ(emulator.command({{"cmd", "personality"}, {"device", "mic"}, {"levels", {0.5}}})["meters"], 1);
  component.reset();
  emulator.command({{"cmd", "unplug"}, {"device", "mic"}});
  // The client learns of the unplugging after the command returns. Making the component before its
  // list has dropped from three devices to two could still find the microphone.
  ASSERT_TRUE(hvx::testing::eventually([&] { return client->devices("audio").size() == 2; }));
  ASSERT_TRUE(make());  // the capture device is gone: the meter cannot find it
  expect_result(send(Message::SET, "/audio/hs1/start_meter", Volume()), -8, "Cannot start meter hs1");
}

}  // namespace
