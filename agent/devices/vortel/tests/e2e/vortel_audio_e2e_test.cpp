// A headset's audio side in the real programs: the emulated headset and its audio devices on
// the device bus, CadroAgent serving the audio component's routes and the diagnostics report on
// its socket, the test as the user interface.
#include <gtest/gtest.h>

#include <regex>

#include "agent/devices/vortel/emulation/emulated_vortel.h"
#include "agent/devices/vortel/tests/e2e/vortel_e2e_support.h"
#include "agent_suite.hpp"
#include "common/testing/cadro_root_test.h"
#include "proto/hvx/protocol/audio.pb.h"
#include "proto/hvx/protocol/devices.pb.h"
#include "proto/hvx/protocol/diagnostics.pb.h"

namespace hvx::vortel_e2e {
namespace {

using hvx::devices::vortelpp_catalog;
using hvx::protocol::Message;
using hvx::protocol::Result;
using hvx::protocol::audio::AudioMeterNotification;
using hvx::protocol::audio::EqInfo;
using hvx::protocol::audio::EqPreset;
using hvx::protocol::audio::Equalizer;
using hvx::protocol::audio::Volume;
using hvx::protocol::diagnostics::ReportInfo;
using hvx::testing::api_client;
using hvx::testing::eventually;
using hvx::testing::suite;
namespace emu = hvx::devices::vortel_emulation;
using namespace std::chrono_literals;

// Runs the agent against an emulated Calvrin and checks its audio routes from both ends: what the
// user interface gets back on the socket, and what the emulator recorded as reaching the audio
// devices. A test starts with bring_up, whose returned device id fills the routes it uses; an
// empty id means that some step of the start failed. Requests go through ask, broadcasts are
// awaited on ui, and the emulator's command call plays the part of the hardware. A broadcast has
// to be subscribed to before the action that causes it.
class vortel_audio_e2e : public hvx::testing::cadro_root_test {
 protected:
  // A Calvrin over Bluetooth with its microphone (object 101) and speaker (102); the battery
  // answers 85 %, 80 %, charging fast.
  std::string bring_up() {
    emu::emulated_headset calvrin{"calvrin", {}, "00-1b-66-c0-00-01", "CV-0001"};
    auto entries = emu::bluetooth_headset(emu::bluetooth_row(catalog, "Calvrin"), calvrin, 100);
    // entry_of returns a reference into entries, so the push below changes the entry itself. It
    // has to happen before entries is copied into the scenario.
    auto& functions = entry_of(entries, "calvrin")["vortel"]["functions"];
    // The answer is three hex bytes: 0x55 = 85, 0x50 = 80, then 02 for the charging state. The
    // diagnostics test relies on the second one, 80.
    functions.push_back({{"feature", "0104"}, {"function", 0}, {"answer", "555002"}});
    json scenario{{"devices", entries}};
    // Everything starts unplugged, because an agent that found the headset at its own start would
    // announce it before ui had subscribed.
    for (auto& d : scenario["devices"]) d["present"] = false;
    processes = std::make_unique<suite>(root(), scenario,
                                        "vortel_transport_period_ms = 50\nvortel_delayed_start_ms = 100\n");
    if (!processes->emulator_ready() || !processes->start()) return {};
    ui = std::make_unique<api_client>(processes->socket_path());
    if (!ui->connected() || !ui->subscribe("/devices/arrival")) return {};
    // The arrival awaited below needs the microphone and speaker as well as the headset, so all
    // three are plugged first.
    for (const char* id : {"calvrin", "calvrin-mic", "calvrin-speaker"})
      if (processes->emulator().command({{"cmd", "plug"}, {"device", id}})["ok"] != true) return {};
    const auto m = ui->wait_for_broadcast("/devices/arrival", 20s);
    hvx::protocol::devices::Device device;
    // UnpackTo also fails when the payload holds another message type, which ends in the same
    // empty id.
    if (!m || !m->payload().UnpackTo(&device)) return {};
    return device.id();
  }
  void TearDown() override {
    // The client goes before the processes that serve its socket, and both go before the base
    // class tears down the root they were started on.
    ui.reset();
    processes.reset();
    cadro_root_test::TearDown();
  }
  Message ask(Message::Verb verb, const std::string& path, const google::protobuf::Message* payload = nullptr) {
    auto reply = ui->ask(verb, path, payload, 30s);
    // No reply within 30 s becomes a default Message. Its payload is empty, so a caller's UnpackTo
    // returns false instead of a null being dereferenced.
    return reply ? *reply : Message();
  }

  const vortelpp_catalog catalog;
  // Declared before ui: members are destroyed in reverse order, so the client is gone first even
  // without TearDown.
  std::unique_ptr<suite> processes;
  std::unique_ptr<api_client> ui;
};

TEST_F(vortel_audio_e2e, volume_reaches_the_speaker_and_the_microphone_meter_reports_levels) {
  const auto id = bring_up();
  ASSERT_FALSE(id.empty());
  const std::string meter_route = route("/audio/%s/meter_notification", id);
  ASSERT_TRUE(ui->subscribe(meter_route));
  const std::string notifications = route("/audio/%s/volume_notifications", id);
  ASSERT_TRUE(ui->subscribe(notifications));

  // An empty Volume changes nothing on the speaker and is not broadcast.
  const Volume empty;
  EXPECT_EQ(ask(Message::SET, route("/audio/%s/volume", id), &empty).result().code(), Result::SUCCESS);
  EXPECT_TRUE(processes->emulator().requests("audio_set").empty());

  Volume volume;
  volume.set_channel(Volume::OUTPUT);
  volume.set_gain(0.5f);
  EXPECT_EQ(ask(Message::SET, route("/audio/%s/volume", id), &volume).result().code(), Result::SUCCESS);
  const auto first = ui->wait_for_broadcast(notifications, 20s);
  Volume announced;
  ASSERT_TRUE(first && first->payload().UnpackTo(&announced));
  EXPECT_EQ(announced.channel(), Volume::OUTPUT);  // the first broadcast is this SET's
  EXPECT_FLOAT_EQ(announced.gain(), 0.5f);
  // The empty SET left no audio_set behind, so whatever is recorded here comes from the 0.5
  // request.
  auto sets = processes->emulator().requests("audio_set");
  ASSERT_FALSE(sets.empty());
  EXPECT_EQ(sets.back()["device"], "calvrin-speaker");
  EXPECT_EQ(sets.back()["scope"], "output");
  // 0.5 has an exact binary form, so the float gain compares equal to the double in the JSON.
  EXPECT_EQ(sets.back()["value"], 0.5);

  // A GET names its channel in the payload. The input still reads 1.0 after the output went to
  // 0.5, which shows that the two are kept apart.
  Volume input;
  input.set_channel(Volume::INPUT);
  Volume read;
  ASSERT_TRUE(ask(Message::GET, route("/audio/%s/volume", id), &input).payload().UnpackTo(&read));
  EXPECT_FLOAT_EQ(read.gain(), 1.0f);

  EXPECT_EQ(ask(Message::SET, route("/audio/%s/start_meter", id), &input).result().code(), Result::SUCCESS);
  // The meter must be running before levels are pushed. Three levels with a peak of 0.04 give a
  // single notification of 1; a second one would be picked up by the later wait in place of the 3
  // that 0.2 gives.
  ASSERT_EQ(processes->emulator().command({{"cmd", "personality"}, {"device", "calvrin-mic"},
                                           {"levels", {0.03, 0.04, 0.04}}})["meters"], 1);
  AudioMeterNotification level;
  const auto m = ui->wait_for_broadcast(meter_route, 20s);
  ASSERT_TRUE(m && m->payload().UnpackTo(&level));
  EXPECT_EQ(level.peak_value(), 1u);
  EXPECT_EQ(level.channel(), Volume::INPUT);
  // One notification only: the next one seen is the level pushed after.
  processes->emulator().command({{"cmd", "personality"}, {"device", "calvrin-mic"}, {"levels", {0.2}}});
  const auto next = ui->wait_for_broadcast(meter_route, 20s);
  ASSERT_TRUE(next && next->payload().UnpackTo(&level));
  EXPECT_EQ(level.peak_value(), 3u);
}

TEST_F(vortel_audio_e2e, the_equaliser_tells_its_limits_and_keeps_an_added_preset_in_the_settings) {
  const auto id = bring_up();  // a Calvrin has EQ kind 5
  ASSERT_FALSE(id.empty());
  EqInfo info;
  ASSERT_TRUE(ask(Message::GET, route("/audio/%s/equalizer/info", id)).payload().UnpackTo(&info));
  // The margins are the range of a signed byte, which fits a preset made of whole numbers.
  EXPECT_EQ(info.top_margin(), 127.0f);
  EXPECT_EQ(info.bottom_margin(), -128.0f);
  EXPECT_TRUE(info.only_integers());
  EXPECT_EQ(info.type(), Equalizer::VPP);

  Equalizer mine;
  mine.set_type(Equalizer::VPP);
  mine.set_name("Mine");
  for (int v : {3, -3, 0, 0, 0}) mine.add_vpp(v);
  const auto reply = ask(Message::SET, route("/audio/%s/equalizer/add_preset", id), &mine);
  ASSERT_EQ(reply.result().code(), Result::SUCCESS) << reply.result().what();
  EqPreset added;
  ASSERT_TRUE(reply.payload().UnpackTo(&added));
  // 36 characters is the length of a UUID in text form. The check is fatal because an empty id
  // would match any stored preset lacking one in the loop below.
  ASSERT_EQ(added.id().size(), 36u);
  EXPECT_TRUE(added.equalizer().is_active());

  // The settings are read once the agent has ended, so the preset is shown to outlive the process.
  processes->stop_agent();
  const auto settings = processes->exported_settings();
  // settings is const, and indexing a const json with a missing key is undefined, hence the fatal
  // check first.
  ASSERT_TRUE(settings.contains("eqPresets")) << settings.dump();
  // Counting the matches catches both a lost preset, where the loop would check nothing, and one
  // stored twice.
  int found = 0;
  for (const auto& preset : settings["eqPresets"]) {
    if (preset.value("id", "") != added.id()) continue;
    ++found;
    EXPECT_EQ(preset["name"], "Mine");
    EXPECT_EQ(preset["equalizer"]["mode"], 4);
    EXPECT_EQ(preset["equalizer"]["type"], "VPP");
    // The parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(preset["equalizer"]["vpp"], (json{3, -3, 0, 0, 0}));
  }
  EXPECT_EQ(found, 1);
}

TEST_F(vortel_audio_e2e, the_diagnostics_report_packs_the_summary_and_the_recording) {
  const auto id = bring_up();
  ASSERT_FALSE(id.empty());
  const auto folder = root() / "reports";
  // The folder must exist beforehand: a save_path that cannot be found is refused.
  std::filesystem::create_directories(folder);
  hvx::testing::write_file(root() / "rec" / "test 1.wav", "RIFF-test-sound");
  hvx::testing::write_file(root() / "empty.log", "");
  ReportInfo info;
  info.set_device_id(id);
  info.set_save_path(folder.string());
  info.set_record_file_path((root() / "rec" / "test 1.wav").string());

  const auto reply = ask(Message::SET, "/headset_diagnostics", &info);
  ASSERT_EQ(reply.result().code(), Result::SUCCESS) << reply.result().what();
  ReportInfo made;
  ASSERT_TRUE(reply.payload().UnpackTo(&made));
  ASSERT_TRUE(std::regex_match(made.report_id(), std::regex("[0-9A-F]{6}"))) << made.report_id();
  const std::string archive = (folder / (made.report_id() + ".zip")).string();
  // -Z1 prints bare entry names, so the comparison fixes their order and rules out extras. The
  // recording keeps its file name, space included, but moves from rec to Test Recordings.
  EXPECT_EQ(hvx::testing::run_command("unzip -Z1 '" + archive + "'").output,
            "TestSummary.txt\nTest Recordings/test 1.wav\n");
  const std::string summary = hvx::testing::run_command("unzip -p '" + archive + "' TestSummary.txt").output;
  // Searching backwards from position 0 can match only at the start, so this is a starts-with
  // test.
  EXPECT_EQ(summary.rfind(">>>>> Headset\r\n\r\nDevice name: ", 0), 0u) << summary;
  // Battery level is the 80 of the emulated answer, not the 85. Both volumes are 100% because this
  // test sets neither.
  for (const char* line : {"Connection type: Bluetooth\r\n", "Battery level: 80\r\n", "Charging: Yes\r\n",
                           "System Volume level: 100%\r\n", "Mic Volume level: 100%\r\n",
                           "Audio Driver version: Something went wrong while fetching this data\r\n"})
    EXPECT_NE(summary.find(line), std::string::npos) << line << summary;

  // Two reports asked back to back run one after the other: the second's archive is written
  // once the first's is.
  ASSERT_TRUE(ui->post(Message::SET, "/headset_diagnostics", &info));
  ASSERT_TRUE(ui->post(Message::SET, "/headset_diagnostics", &info));
  std::vector<std::filesystem::path> archives;
  for (int n = 0; n < 2; ++n) {
    // The filter passes over broadcasts and messages on other paths, leaving the answers to the
    // two posts.
    const auto answer = ui->wait_for(
        [](const Message& m) { return m.path() == "/headset_diagnostics" && m.verb() != Message::BROADCAST; }, 30s);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->result().code(), Result::SUCCESS) << answer->result().what();
    ReportInfo done;
    ASSERT_TRUE(answer->payload().UnpackTo(&done));
    archives.push_back(folder / (done.report_id() + ".zip"));
    // Checked as soon as the answer is in: an answer must not come before its archive is on disk.
    ASSERT_TRUE(std::filesystem::exists(archives.back()));
  }
  EXPECT_NE(archives[0], archives[1]);
  // Equal times are accepted, since the file system's clock may be too coarse to tell two quick
  // writes apart.
  EXPECT_LE(std::filesystem::last_write_time(archives[0]), std::filesystem::last_write_time(archives[1]));

  info.set_save_path("");
  auto refused = ask(Message::SET, "/headset_diagnostics", &info);
  EXPECT_EQ(refused.result().code(), Result::INVALID_ARG);
  EXPECT_EQ(refused.result().what(), "Path specified in save_path cannot be found!");
  // The valid folder is put back so that the next refusal can come only from the log file, which
  // exists but is empty.
  info.set_save_path(folder.string());
  info.set_log_file_path((root() / "empty.log").string());
  refused = ask(Message::SET, "/headset_diagnostics", &info);
  EXPECT_EQ(refused.result().code(), Result::UNAUTHORIZED);
  EXPECT_EQ(refused.result().what(), "Reading of log file was failed");
}

}  // namespace
}  // namespace hvx::vortel_e2e
