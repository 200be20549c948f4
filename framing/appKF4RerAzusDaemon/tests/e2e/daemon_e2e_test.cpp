// The auto-framing daemon in the real programs: the device emulator with the emulated auto-framing
// camera, CadroUpdater and CadroAgent under one CADRO_ROOT, HvxKeenframe installed in its bundle
// beside them, and this test as the user who sets the camera's auto-framing through the agent.
// The daemon and the agent meet only in the camera's app-settings unit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/testing/cadro_root_test.h"
#include "common/testing/test_process.h"
#include "daemon_rig.hpp"

namespace hvx::keenframe_e2e {
namespace {

namespace fs = std::filesystem;
using hvx::protocol::Result;
using hvx::testing::eventually;

constexpr char juniper_id[] = "2B9A_0150_4A1B2C3D";
constexpr char serial[] = "0x4a1b2c3d";
const std::string zeros_24 = std::string(48, '0');
// The agent's record at the camera's arrival: version 1, disabled, speed and level Normal,
// priority 50 (Default_Cadro), application 1 (Cadro).
const std::string agent_arrival_record = "010001013201" + zeros_24;
// The user's SET: enabled, speed Faster, level Further, priority 90 (User_Applied), Cadro.
const std::string user_record = "010102025a01" + zeros_24;
// The controls of the daemon's PTZ output: zoom on the video-pipe unit (11), selector 6; pan
// and tilt on the peripheral unit (12), selector 12.
constexpr int zoom_value = 1536, zoom_index = 2816, zoom_length = 2;
constexpr int pan_tilt_value = 3072, pan_tilt_index = 3072, pan_tilt_length = 8;

long long monotonic_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool holds(const std::vector<int>& crop, double x, double y) {
  return crop.size() == 4 && x >= crop[0] && x <= crop[0] + crop[2] && y >= crop[1] && y <= crop[1] + crop[3];
}

class daemon_e2e : public hvx::testing::cadro_root_test {
 protected:
  void bring_up(const nlohmann::json& scenario = camera_scenario()) {
    rig = std::make_unique<daemon_rig>(root(), scenario);
    ASSERT_TRUE(rig->daemon().installed()) << rig->daemon().program();
    ASSERT_TRUE(rig->programs().emulator_ready());
    ASSERT_TRUE(rig->programs().start());
  }
  daemon_process& daemon() { return rig->daemon(); }
  // The agent first: its arrival record is on the camera, then the daemon starts and settles
  // its settings with it.
  void agent_then_daemon() {
    ASSERT_TRUE(eventually([&] { return rig->app_settings_writes() == std::vector<std::string>{agent_arrival_record}; },
                           60s))
        << ::testing::PrintToString(rig->app_settings_writes());
    ASSERT_TRUE(eventually([&] { return rig->agent_serves(juniper_id); }, 30s)) << "the camera's routes";
    ASSERT_TRUE(rig->start_daemon()) << hvx::testing::read_file(daemon().log_file());
    ASSERT_TRUE(daemon().wait_for_prefix("Current configuration:", 1, 60s));
  }
  std::string user_defaults() {
    auto r = hvx::testing::run_command(
        python() +
        " -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1])).get(sys.argv[2]), sort_keys=True))' " +
        (user() / "Preferences" / "com.Harvenix.KeenframeForRerAzus.json").string() + " " + serial + " 2>/dev/null");
    return r.output;
  }
  void expect_set_succeeds(const hvx::testing::command_result& r) {
    ASSERT_EQ(r.status, 0) << r.output;
    auto reply = reply_of(r);
    ASSERT_TRUE(reply) << r.output;
    EXPECT_EQ(reply->result().code(), Result::SUCCESS) << r.output;
  }
  // Auto-framing on through the agent, the camera streaming with the head in the left third:
  // the daemon frames it and writes its first pan/tilt.
  void framing_the_left_head() {
    frames = make_face_frames(root() / "frames");
    ASSERT_FALSE(frames.left.empty()) << "one face in each frame";
    EXPECT_LT(frames.left_x, 1280.0 / 3) << "the head in the left third";
    EXPECT_GT(frames.right_x, 2 * 1280.0 / 3) << "the head in the right third";
    ASSERT_TRUE(rig->show({frames.left}));
    ASSERT_NO_FATAL_FAILURE(agent_then_daemon());
    expect_set_succeeds(rig->set_keenframe_settings(juniper_id, true, "SIZE_LARGE", "SENSITIVITY_QUICK"));
    ASSERT_TRUE(daemon().wait_for("Enable flag changed: true", 1, 60s));
    crops_before = daemon().count_prefix("New crop accepted:");
    phase_from_ms = monotonic_ms();
    ASSERT_EQ(rig->camera({{"stream_start", true}})["ok"], true);
    ASSERT_TRUE(daemon().wait_for("Received new AutoCrop state: On", 1, 60s));
    ASSERT_TRUE(eventually([&] { return !rig->pan_tilt_writes().empty(); }, 90s))
        << "the head in the left third is framed";
  }
  // The crops accepted since the phase began, each with the writes that followed it and the
  // conversion of the python script.
  nlohmann::json checked_moves() {
    auto r = hvx::testing::run_command(python() + " " + script("calc_ptz_check.py").string() + " --scenario " +
                                       (fs::path(rig->emulator().folder()) / "scenario.json").string() +
                                       " --requests " + rig->requests_log().string() + " --log " +
                                       daemon().log_file().string() + " --skip-crops " +
                                       std::to_string(crops_before) + " --from-ms " + std::to_string(phase_from_ms));
    EXPECT_EQ(r.status, 0) << r.output;
    auto report = nlohmann::json::parse(r.output, nullptr, false);
    EXPECT_TRUE(report.is_object()) << r.output;
    return report.is_object() ? report["moves"] : nlohmann::json::array();
  }
  std::size_t crops_since_phase() { return daemon().count_prefix("New crop accepted:") - crops_before; }
  // Every crop of the phase has its zoom and pan/tilt write, so the last is the newest.
  bool every_crop_written() {
    std::size_t written = 0;
    for (const auto& w : rig->pan_tilt_writes()) written += w.time_ms >= phase_from_ms;
    return crops_since_phase() > 0 && written == crops_since_phase();
  }

  std::unique_ptr<daemon_rig> rig;
  face_frames frames;
  std::size_t crops_before = 0;
  long long phase_from_ms = 0;
};

TEST_F(daemon_e2e, the_daemon_after_the_agent_adopts_its_record_and_follows_the_users_settings) {
  ASSERT_NO_FATAL_FAILURE(bring_up());
  ASSERT_NO_FATAL_FAILURE(agent_then_daemon());
  EXPECT_TRUE(daemon().wait_for_prefix("Detected camera FW 2.5.310"));
  EXPECT_EQ(daemon().texts_with_prefix("Current configuration:"),
            std::vector<std::string>{
                "Current configuration: Version:1, enable flag:Disabled, framing level:Normal, framing speed:Normal, "
                "priority:Default_Keenframe, application id:Keenframe different than XU_KF4RerAzu_SETTINGS_CONTROL. "
                "Overwriting configuration to: Version:1, enable flag:Disabled, framing level:Normal, framing "
                "speed:Normal, priority:Default_Cadro, application id:Cadro"});
  // Adopted: the camera's values equal the defaults, so only the client-persisted flag changes.
  ASSERT_TRUE(eventually([&] { return user_defaults() == "{\"client_persisted\": true}\n"; }, 30s))
      << "the agent's record adopted: " << user_defaults();
  EXPECT_EQ(rig->app_settings_writes(), std::vector<std::string>{agent_arrival_record}) << "the daemon writes nothing back";
  EXPECT_TRUE(rig->zoom_writes().empty());
  EXPECT_TRUE(rig->pan_tilt_writes().empty()) << "auto-framing is off: no PTZ";

  expect_set_succeeds(rig->set_keenframe_settings(juniper_id, true, "SIZE_LARGE", "SENSITIVITY_QUICK"));
  ASSERT_TRUE(eventually([&] { return rig->app_settings_writes().size() == 2; }, 30s));
  EXPECT_EQ(rig->app_settings_writes().back(), user_record);
  // The camera reports the new record (0A 01 and the 30 bytes) to the daemon.
  EXPECT_TRUE(daemon().wait_for("Received new framing speed: Faster"));
  EXPECT_TRUE(daemon().wait_for("Received new framing size: Further"));
  EXPECT_TRUE(daemon().wait_for("Enable flag changed: true"));
  EXPECT_TRUE(eventually([&] { return user_defaults() ==
                                      "{\"client_persisted\": true, \"enable_flag\": true, \"framing_level\": 2, "
                                      "\"framing_speed\": 2}\n"; }, 30s))
      << user_defaults();

  // Enabled, auto-crop is On although the camera does not stream: nothing was framed, and the
  // end sends the camera home, zoom first.
  ASSERT_TRUE(daemon().wait_for("Received new AutoCrop state: On"));
  ASSERT_EQ(daemon().stop(SIGTERM), 0);
  EXPECT_EQ(daemon().count("Received signal 15 , exiting."), 1u);
  EXPECT_EQ(daemon().count("Restoring HOME PTZ"), 1u);
  const auto zooms = rig->zoom_writes();
  const auto pan_tilts = rig->pan_tilt_writes();
  ASSERT_EQ(zooms.size(), 1u);
  ASSERT_EQ(pan_tilts.size(), 1u);
  EXPECT_EQ(zooms[0].data, "0100");
  EXPECT_EQ(pan_tilts[0].data, "0000000000000000");
  EXPECT_LE(zooms[0].time_ms, pan_tilts[0].time_ms);
}

// The head in the left third, then frames with it in the right third: every accepted crop is
// written at once as zoom, then pan/tilt, as the conversion gives them for the camera's ranges;
// SIGTERM sends the camera home.
TEST_F(daemon_e2e, a_moving_head_steers_the_camera_and_sigterm_sends_it_home) {
  ASSERT_NO_FATAL_FAILURE(bring_up());
  ASSERT_NO_FATAL_FAILURE(framing_the_left_head());
  ASSERT_TRUE(eventually([&] { return every_crop_written(); }, 30s));
  const long before = rig->frames_served();
  ASSERT_TRUE(rig->show({frames.right}));
  ASSERT_TRUE(eventually([&] { return rig->frames_served() > before; }, 30s)) << "the right-third frames are served";
  ASSERT_TRUE(eventually(
      [&] {
        const auto moves = checked_moves();
        return every_crop_written() && !moves.empty() &&
               holds(moves.back()["crop"].get<std::vector<int>>(), frames.right_x, frames.right_y);
      },
      90s))
      << "the head in the right third is framed: " << checked_moves().dump();

  const auto moves = checked_moves();
  ASSERT_GE(moves.size(), 2u) << moves.dump();
  std::vector<int> previous;
  for (const auto& move : moves) {
    const auto crop = move["crop"].get<std::vector<int>>();
    SCOPED_TRACE(move.dump());
    if (crop == previous) continue;
    previous = crop;
    EXPECT_TRUE(holds(crop, frames.left_x, frames.left_y) || holds(crop, frames.right_x, frames.right_y))
        << "the crop holds the face the cascade finds";
    ASSERT_TRUE(move["zoom_write"].is_object());
    ASSERT_TRUE(move["pan_tilt_write"].is_object());
    const auto& zoom = move["zoom_write"];
    const auto& pan_tilt = move["pan_tilt_write"];
    EXPECT_EQ(zoom["value"], zoom_value);
    EXPECT_EQ(zoom["index"], zoom_index);
    EXPECT_EQ(zoom["length"], zoom_length);
    EXPECT_EQ(pan_tilt["value"], pan_tilt_value);
    EXPECT_EQ(pan_tilt["index"], pan_tilt_index);
    EXPECT_EQ(pan_tilt["length"], pan_tilt_length);
    const std::string pt = pan_tilt["data"], z = zoom["data"];
    ASSERT_EQ(pt.size(), 16u);
    ASSERT_EQ(z.size(), 4u);
    const auto expected = move["expected"].get<std::vector<long long>>();
    EXPECT_EQ((std::vector<long long>{le_value(pt, 0, 4, true), le_value(pt, 4, 4, true), le_value(z, 0, 2, false)}),
              expected)
        << "pan, tilt, zoom";
    EXPECT_LE(zoom["time_ms"].get<long long>(), pan_tilt["time_ms"].get<long long>()) << "zoom first";
    ASSERT_TRUE(move["snapshot_after_ms"].is_number()) << "a snapshot request follows the write";
    EXPECT_LE(move["snapshot_after_ms"].get<long long>(), 200);
  }
  EXPECT_TRUE(holds(moves.front()["crop"].get<std::vector<int>>(), frames.left_x, frames.left_y));
  EXPECT_GT(moves.back()["expected"][0].get<long long>(), moves.front()["expected"][0].get<long long>())
      << "the pan grows with the move to the right";

  ASSERT_EQ(daemon().stop(SIGTERM), 0);
  EXPECT_EQ(daemon().count("Received signal 15 , exiting."), 1u);
  EXPECT_EQ(daemon().count("Restoring HOME PTZ"), 1u);
  const auto zooms = rig->zoom_writes();
  const auto pan_tilts = rig->pan_tilt_writes();
  ASSERT_FALSE(zooms.empty());
  ASSERT_FALSE(pan_tilts.empty());
  EXPECT_EQ(zooms.back().data, "0100") << "home: zoom 1";
  EXPECT_EQ(pan_tilts.back().data, "0000000000000000") << "home: pan 0, tilt 0";
  EXPECT_LE(zooms.back().time_ms, pan_tilts.back().time_ms);
}

// A main stream of 4000x1 in the snapshot headers leaves the conversion a frame of 1280x0: the
// crops of the framed head are accepted but no zoom or pan/tilt reaches the camera, and the
// snapshots go on; once the headers carry 1920x1080 again the moved head is steered.
TEST_F(daemon_e2e, a_main_stream_of_4000x1_sends_no_ptz_until_a_whole_one_comes) {
  ASSERT_NO_FATAL_FAILURE(bring_up());
  ASSERT_EQ(rig->camera({{"main_stream", {4000, 1}}})["ok"], true);
  frames = make_face_frames(root() / "frames");
  ASSERT_FALSE(frames.left.empty()) << "one face in each frame";
  ASSERT_TRUE(rig->show({frames.left}));
  ASSERT_NO_FATAL_FAILURE(agent_then_daemon());
  expect_set_succeeds(rig->set_keenframe_settings(juniper_id, true, "SIZE_LARGE", "SENSITIVITY_QUICK"));
  ASSERT_TRUE(daemon().wait_for("Enable flag changed: true", 1, 60s));
  const auto zooms_before = rig->zoom_writes().size();
  const auto pan_tilts_before = rig->pan_tilt_writes().size();
  ASSERT_EQ(rig->camera({{"stream_start", true}})["ok"], true);
  ASSERT_TRUE(daemon().wait_for("Received new AutoCrop state: On", 1, 60s));
  ASSERT_TRUE(daemon().wait_for_prefix("New crop accepted:", 1, 90s)) << "the head in the left third is seen";
  const long served = rig->frames_served();
  ASSERT_TRUE(eventually([&] { return rig->frames_served() >= served + 3; }, 30s)) << "snapshots go on";
  EXPECT_GE(daemon().count("No PTZ conversion for main stream resolution (4000x1) , its frame is (1280x0)"), 1u);
  EXPECT_EQ(rig->zoom_writes().size(), zooms_before) << "no zoom, least of all FF FF";
  EXPECT_EQ(rig->pan_tilt_writes().size(), pan_tilts_before);
  for (const auto& w : rig->zoom_writes()) EXPECT_NE(w.data, "ffff");

  ASSERT_EQ(rig->camera({{"main_stream", {1920, 1080}}})["ok"], true);
  ASSERT_TRUE(rig->show({frames.right}));
  ASSERT_TRUE(eventually([&] { return rig->pan_tilt_writes().size() > pan_tilts_before; }, 90s))
      << "the moved head is steered with a whole main stream";
  ASSERT_GT(rig->zoom_writes().size(), zooms_before);
  EXPECT_NE(rig->zoom_writes().back().data, "ffff");
}

// A zoom set through the agent's camera route makes the camera report it (40 11): the daemon
// pauses, its snapshots stop and nothing is written until a stream stop and start bring
// auto-crop On again, even with the head moved meanwhile.
TEST_F(daemon_e2e, a_zoom_through_the_agent_pauses_framing_until_the_stream_restarts) {
  ASSERT_NO_FATAL_FAILURE(bring_up());
  ASSERT_NO_FATAL_FAILURE(framing_the_left_head());
  ASSERT_TRUE(eventually([&] { return every_crop_written(); }, 30s));
  const auto written = rig->pan_tilt_writes().size();
  const auto stopped = daemon().count("SnapshotsPolling thread stopped");
  expect_set_succeeds(rig->set_zoom(juniper_id, 200));
  const auto camera_zoom = rig->writes(1, 11);
  ASSERT_FALSE(camera_zoom.empty());
  EXPECT_EQ(camera_zoom.back().data, "c800") << "the camera's own zoom, 200";
  ASSERT_TRUE(daemon().wait_for("Received new AutoCrop state: Pause", 1, 30s));
  ASSERT_TRUE(daemon().wait_for("SnapshotsPolling thread stopped", stopped + 1, 30s)) << "no snapshots while paused";
  ASSERT_TRUE(rig->show({frames.right}));

  const auto on = daemon().count("Received new AutoCrop state: On");
  const long long restart_ms = monotonic_ms();
  ASSERT_EQ(rig->camera({{"stream_stop", true}})["ok"], true);
  ASSERT_EQ(rig->camera({{"stream_start", true}})["ok"], true);
  ASSERT_TRUE(daemon().wait_for("Received new AutoCrop state: On", on + 1, 30s));
  ASSERT_TRUE(eventually([&] { return rig->pan_tilt_writes().size() > written; }, 90s)) << "framing again";
  const auto writes = rig->pan_tilt_writes();
  for (std::size_t k = written; k < writes.size(); ++k) {
    EXPECT_GE(writes[k].time_ms, restart_ms) << "no PTZ while paused: write " << k << " " << writes[k].data;
  }
  EXPECT_GT(le_value(writes.back().data, 0, 4, true), le_value(writes[written - 1].data, 0, 4, true))
      << "the moved head framed after the restart";
}

// Six failed snapshot payloads in a row end the service; the daemon builds it again three
// seconds later, on a fresh device for the camera, and steers again.
TEST_F(daemon_e2e, six_failed_payloads_rebuild_the_service_three_seconds_later) {
  ASSERT_NO_FATAL_FAILURE(bring_up());
  ASSERT_NO_FATAL_FAILURE(framing_the_left_head());
  const std::string new_device = std::string("Created new FennrickDevice for device with serial number:  ") + serial;
  ASSERT_EQ(daemon().count(new_device), 1u);
  ASSERT_EQ(rig->camera({{"fail_payloads", 6}})["ok"], true);
  ASSERT_TRUE(daemon().wait_for("Handling ControllerService error", 1, 90s));
  ASSERT_TRUE(daemon().wait_for(new_device, 2, 60s)) << "a new device for the camera";
  long long error_at = -1, rebuilt_at = -1;
  std::size_t devices = 0;
  for (const auto& l : daemon().log()) {
    if (l.text == "Handling ControllerService error" && error_at < 0) error_at = millis_of(l.time);
    if (l.text == new_device && ++devices == 2) rebuilt_at = millis_of(l.time);
  }
  EXPECT_GE(rebuilt_at - error_at, 3000) << "the rebuild waits 3 s";
  const auto written = rig->pan_tilt_writes().size();
  ASSERT_TRUE(rig->show({frames.right}));
  EXPECT_TRUE(eventually([&] { return rig->pan_tilt_writes().size() > written; }, 90s)) << "PTZ writes again";
}

// A SIGTERM within the three seconds after a service error: the daemon ends with 0, sends the
// camera home (auto-crop was On), and the pending rebuild never runs.
TEST_F(daemon_e2e, a_signal_within_the_restart_delay_ends_the_daemon_without_a_rebuild) {
  ASSERT_NO_FATAL_FAILURE(bring_up());
  ASSERT_NO_FATAL_FAILURE(framing_the_left_head());
  const std::string new_device = std::string("Created new FennrickDevice for device with serial number:  ") + serial;
  ASSERT_EQ(rig->camera({{"fail_payloads", 6}})["ok"], true);
  ASSERT_TRUE(daemon().wait_for("Handling ControllerService error", 1, 90s));
  ASSERT_EQ(daemon().stop(SIGTERM), 0);
  long long error_at = -1, signal_at = -1;
  for (const auto& l : daemon().log()) {
    if (l.text == "Handling ControllerService error" && error_at < 0) error_at = millis_of(l.time);
    if (l.text == "Received signal 15 , exiting.") signal_at = millis_of(l.time);
  }
  ASSERT_LT(signal_at - error_at, 3000) << "the signal came within the restart delay";
  EXPECT_EQ(daemon().count(new_device), 1u) << "no rebuild after the end";
  EXPECT_EQ(daemon().count("Restoring HOME PTZ"), 1u);
  const auto pan_tilts = rig->pan_tilt_writes();
  ASSERT_FALSE(pan_tilts.empty());
  EXPECT_EQ(pan_tilts.back().data, "0000000000000000");
}

TEST_F(daemon_e2e, without_a_camera_the_daemon_waits_and_sigint_ends_it) {
  auto scenario = camera_scenario();
  for (auto& device : scenario["devices"]) device["present"] = false;
  ASSERT_NO_FATAL_FAILURE(bring_up(scenario));
  ASSERT_TRUE(rig->start_daemon());
  EXPECT_TRUE(daemon().wait_for("There are no suitable devices"));
  EXPECT_EQ(daemon().stop(SIGINT), 0);
  EXPECT_EQ(daemon().count("Received signal 2 , exiting."), 1u);
  EXPECT_TRUE(rig->zoom_writes().empty());
}

TEST_F(daemon_e2e, a_second_camera_waits_until_the_first_is_unplugged) {
  ASSERT_NO_FATAL_FAILURE(bring_up());
  ASSERT_NO_FATAL_FAILURE(agent_then_daemon());
  const std::string first = camera_uid(2);
  const auto second = another_camera("cam2", 3, "0x5c6d7e8f");
  ASSERT_EQ(second.size(), 3u);
  for (const auto& entry : second) {
    ASSERT_EQ(rig->emulator().command({{"cmd", "add"}, {"device", entry}})["ok"], true) << entry.dump();
  }
  EXPECT_TRUE(daemon().wait_for("Currently controller service is handling video device " + first +
                                " . Ignoring arrived video device."));
  for (const char* id : {"cam-video", "cam-hid", "cam"}) {
    ASSERT_EQ(rig->emulator().command({{"cmd", "unplug"}, {"device", id}})["ok"], true) << id;
  }
  EXPECT_TRUE(daemon().wait_for("Video device uid name: " + first + " removed"));
  EXPECT_TRUE(daemon().wait_for("Created new FennrickDevice for device with serial number:  0x5c6d7e8f", 1, 60s))
      << "the second camera is taken";
}

// The only camera unplugged while it is framed: the daemon waits without one; plugged in again,
// it arrives and the daemon frames the head again.
TEST_F(daemon_e2e, an_unplugged_camera_is_framed_again_when_it_comes_back) {
  ASSERT_NO_FATAL_FAILURE(bring_up());
  ASSERT_NO_FATAL_FAILURE(framing_the_left_head());
  const std::string uid = camera_uid(2);
  const auto no_camera = daemon().count("There are no suitable devices");
  for (const char* id : {"cam-video", "cam-hid", "cam"}) {
    ASSERT_EQ(rig->emulator().command({{"cmd", "unplug"}, {"device", id}})["ok"], true) << id;
  }
  ASSERT_TRUE(daemon().wait_for("Video device uid name: " + uid + " removed"));
  ASSERT_TRUE(daemon().wait_for("There are no suitable devices", no_camera + 1));
  const auto written = rig->pan_tilt_writes().size();
  ASSERT_TRUE(rig->show({frames.right}));
  for (const char* id : {"cam", "cam-hid", "cam-video"}) {
    ASSERT_EQ(rig->emulator().command({{"cmd", "plug"}, {"device", id}})["ok"], true) << id;
  }
  EXPECT_TRUE(daemon().wait_for("Begin processing video device uid: " + uid, 1, 20s));
  // The new service's first crop is the whole frame (pan 0), written at once since auto-crop
  // stayed On; then the head in the right third (pan above 0).
  EXPECT_TRUE(eventually(
      [&] {
        const auto writes = rig->pan_tilt_writes();
        for (std::size_t k = written; k < writes.size(); ++k) {
          if (le_value(writes[k].data, 0, 4, true) > 0) return true;
        }
        return false;
      },
      90s))
      << "the head in the right third framed again";
}

// A user run whose per-user temporary folder is not its own falls back to the root log folder,
// which the user may not write: start-up fails with exit 15.
TEST_F(daemon_e2e, a_user_run_with_an_unsafe_temporary_folder_exits_15) {
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv (util-linux) is not installed";
  if (::geteuid() != 0) GTEST_SKIP() << "the test runs the daemon as nobody: it must run as root";
  constexpr int nobody = 65534;
  struct unsafe_case {
    const char* what;
    bool link;
  };
  for (const unsafe_case c : {unsafe_case{"someone else's folder", false}, unsafe_case{"a link", true}}) {
    SCOPED_TRACE(c.what);
    const fs::path run = root() / (c.link ? "link" : "owned");
    const fs::path tmp = run / "tmp";
    fs::create_directories(tmp);
    ::chmod(root().c_str(), 0755);
    ::chmod(run.c_str(), 0755);
    ::chmod(tmp.c_str(), 01777);
    const fs::path planted = tmp / ("cadro-" + std::to_string(nobody));
    if (c.link) {
      const fs::path elsewhere = run / "elsewhere";
      fs::create_directories(elsewhere);
      ASSERT_EQ(::chown(elsewhere.c_str(), nobody, nobody), 0);
      ::chmod(elsewhere.c_str(), 0700);
      fs::create_symlink(elsewhere, planted);
    } else {
      fs::create_directories(planted);
      ::chmod(planted.c_str(), 0700);
    }
    // The root log folder's parent exists and only root may write it.
    const fs::path cadro_root = run / "root";
    fs::create_directories(cadro_root / "log");
    ::chmod(cadro_root.c_str(), 0755);
    ::chmod((cadro_root / "log").c_str(), 0755);
    daemon_process installed(cadro_root);
    ASSERT_TRUE(installed.installed());
    // The user runs the installed program with the libraries it loads beside it: the build
    // folder may be closed to it.
    std::string why;
    ASSERT_EQ(hvx::testing::copy_for_any_user(built_daemon(), installed.program().parent_path(), why),
              installed.program())
        << why;
    const fs::path errors = run / "stderr.txt";
    auto r = hvx::testing::run_command(
        "cd / && env CADRO_ROOT=" + cadro_root.string() + " TMPDIR=" + tmp.string() +
        " HVX_LOG_SINK=stderr CADRO_DEVICE_BUS=" + (run / "no-bus").string() + " timeout 60 setpriv --reuid=" +
        std::to_string(nobody) + " --regid=" + std::to_string(nobody) + " --clear-groups " +
        installed.program().string() + " >/dev/null 2>" + errors.string() + "; echo $?");
    EXPECT_EQ(r.output, "15\n") << hvx::testing::read_file(errors);
    EXPECT_NE(hvx::testing::read_file(errors).find("Failed to run web cam daemon:"), std::string::npos)
        << hvx::testing::read_file(errors);
    EXPECT_FALSE(fs::exists(cadro_root / "log" / "hvxkeenframe"));
    EXPECT_TRUE(fs::is_empty(c.link ? run / "elsewhere" : planted)) << "nothing written in the unsafe folder";
  }
}

}  // namespace
}  // namespace hvx::keenframe_e2e
