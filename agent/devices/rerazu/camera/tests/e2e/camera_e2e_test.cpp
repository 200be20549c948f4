// The webcam family in the real programs: the device emulator with emulated cameras of the
// catalog, CadroUpdater and CadroAgent under one CADRO_ROOT, and this test as the user
// interface on the agent's socket.
#include <gtest/gtest.h>

#include <algorithm>

#include "agent/devices/rerazu/camera/emulation/emulated_camera.h"
#include "camera_suite.h"
#include "common/testing/cadro_root_test.h"
#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::camera_e2e {
namespace {

using hvx::devices::camera_catalog;
using hvx::devices::camera_nameplate;
using hvx::protocol::Result;
using hvx::protocol::devices::CommonSettings;
using hvx::protocol::devices::Device;
using hvx::protocol::devices::Devices;
using hvx::protocol::devices::Rerazu;
namespace emu = hvx::devices::emulation;

// Vendor id, product id and serial number in upper-case hex, as the agent names its devices; the
// serial comes from the string given to the emulated camera in scenario().
constexpr char grove_id[] = "2B9A_0120_5100A0";
// The settings entry shared by the model, with nothing after the last underscore. The next
// constant is the same name with the serial number added, for settings kept for one camera.
constexpr char grove_model_entry[] = "CAMERA_Grove_";
constexpr char grove_own_entry[] = "CAMERA_Grove_5100A0";
constexpr char juniper_id[] = "2B9A_0150_4A1B2C3D";

// Puts the id in place of the first "%s". A format without one makes replace() throw
// std::out_of_range, so a mistyped route ends the test at once.
std::string route(const char* format, const std::string& id) {
  std::string path = format;
  path.replace(path.find("%s"), 2, id);
  return path;
}

// The result of UnpackTo is ignored: a payload of another type gives empty settings, and the
// caller's comparison of values then fails.
Rerazu::Settings settings_of(const Message& m) {
  Rerazu::Settings s;
  m.payload().UnpackTo(&s);
  return s;
}

// Each test builds a scenario, brings the programs up, plugs cameras through the emulator's
// command channel and then acts as a client on the agent's socket. What the camera received is
// read back from the emulator, and what was kept is read from the settings once the agent has
// stopped.
class camera_e2e : public hvx::testing::cadro_root_test {
 protected:
  // A Grove (the suite keeps all its settings, under its model) and a Juniper (it keeps its
  // own, and has auto-framing), both unplugged at start.
  nlohmann::json scenario(bool present, const std::function<void(nlohmann::json&)>& edit_grove = {}) {
    // The two cameras sit on different ports, and their hex strings become the serial parts of
    // grove_id and juniper_id.
    auto grove_camera = emu::emulated_camera_at("grove", {1}, "0x5100a0");
    auto juniper_camera = emu::emulated_camera_at("juniper", {2}, "0x4a1b2c3d");
    grove_camera.present = juniper_camera.present = present;
    auto s = emu::camera_scenario({{emu::row_by_codename(catalog, "Grove"), grove_camera},
                                   {emu::row_by_codename(catalog, "Juniper"), juniper_camera}});
    // The Grove is listed first, so its entry is devices[0]; a change of the order above would
    // hand the edit the wrong camera.
    if (edit_grove) edit_grove(s["devices"][0]);
    return s;
  }
  // The restore after an arrival writes the stored settings again; most tests count the
  // writes of their own requests, so by default it must not come while they run, however slowly.
  void bring_up(const nlohmann::json& devices, int restore_delay_ms = 3600000) {
    // The default delay of 3600000 ms is one hour, far beyond any test here; a test of the restore
    // itself passes a short one.
    processes = std::make_unique<suite>(root(), devices,
                                        "camera_settings_restore_delay_ms = " + std::to_string(restore_delay_ms) + "\n");
    // The emulator has to be ready before the other programs start, since they find their devices
    // through it.
    ASSERT_TRUE(processes->emulator_ready());
    ASSERT_TRUE(processes->start());
    connect();
  }
  // Subscribes before any test plugs a camera, so that its arrival is not missed. It also serves
  // for a second connection after an agent restart, as subscriptions belong to the client that
  // made them.
  void connect() {
    ui = std::make_unique<api_client>(processes->socket_path());
    ASSERT_TRUE(ui->connected());
    for (const char* path : {"/devices/arrival", "/devices/state_changed", "/devices/removal"}) {
      ASSERT_TRUE(ui->subscribe(path)) << path;
    }
  }
  // One camera is two emulated devices, the video device and, under the same name with "-hid", its
  // side channels. The camera goes in first.
  void plug(const std::string& camera) {
    for (const std::string& id : {camera, camera + "-hid"}) {
      ASSERT_EQ(processes->emulator().command({{"cmd", "plug"}, {"device", id}})["ok"], true) << id;
    }
  }
  // Takes the two devices out in the reverse order, so the camera is the last to go.
  void unplug(const std::string& camera) {
    for (const std::string& id : {camera + "-hid", camera}) {
      ASSERT_EQ(processes->emulator().command({{"cmd", "unplug"}, {"device", id}})["ok"], true) << id;
    }
  }
  // The camera's next broadcast on any of the paths, the earliest the agent sent: the client
  // keeps what it skipped in the order it came.
  std::optional<Message> next_broadcast(const std::vector<std::string>& paths, const std::string& id) {
    return ui->wait_for([&](const Message& b) {
      Device d;
      // The type check comes before the id check: a payload that is no Device fails to unpack and
      // is skipped.
      return b.verb() == Message::BROADCAST && std::find(paths.begin(), paths.end(), b.path()) != paths.end() &&
             b.payload().UnpackTo(&d) && d.id() == id;
    });
  }
  // The device of the camera's next announcement on the path.
  std::optional<Device> announcement(const std::string& path, const std::string& id) {
    auto m = next_broadcast({path}, id);
    // Empty when no such broadcast came in time, so callers must check it before use.
    if (!m) return std::nullopt;
    Device d;
    m->payload().UnpackTo(&d);
    return d;
  }
  // Takes both broadcasts of an arrival out of the client's queue. A later wait for either path
  // then sees a new one and not a leftover of this arrival.
  void wait_arrival(const std::string& id) {
    ASSERT_TRUE(announcement("/devices/arrival", id)) << id;
    ASSERT_TRUE(announcement("/devices/state_changed", id)) << id;
  }
  // A missing reply fails the test and gives an empty message, so callers can go on reading fields
  // without a null check.
  Message ask(Message::Verb verb, const std::string& path, const google::protobuf::Message* payload = nullptr) {
    auto reply = ui->ask(verb, path, payload);
    EXPECT_TRUE(reply) << path;
    return reply.value_or(Message());
  }
  Message set(const std::string& path, const Rerazu::Settings& settings) { return ask(Message::SET, path, &settings); }
  // Forgets what the emulator recorded so far, so that writes() and requests() afterwards show
  // just what came later.
  void clear_requests() { processes->emulator().command({{"cmd", "requests"}, {"clear", true}}); }
  // The values written to one control since the last clear, as lower-case hex in the order they
  // were sent; comparing the whole list also catches a value written twice.
  std::vector<std::string> writes(int unit, int selector) {
    return control_writes(processes->emulator(), unit, selector);
  }

  camera_catalog catalog;
  std::unique_ptr<suite> processes;
  // Declared after the programs and so destroyed before them: the connection closes while the
  // agent still runs.
  std::unique_ptr<api_client> ui;
};

TEST_F(camera_e2e, a_plugged_camera_is_announced_listed_and_removed) {
  bring_up(scenario(false));
  plug("grove");
  // Waits on both paths at once, because two separate waits would succeed in either order and
  // could not show which came first.
  auto first = next_broadcast({"/devices/arrival", "/devices/state_changed"}, grove_id);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->path(), "/devices/arrival") << "the arrival comes before the camera's state";
  Device arrived;
  ASSERT_TRUE(first->payload().UnpackTo(&arrived));
  EXPECT_EQ(arrived.display_name(), "Harvenix Grove");
  auto changed = announcement("/devices/state_changed", grove_id);
  ASSERT_TRUE(changed) << "the arrival is followed by the camera's state";
  EXPECT_EQ(changed->display_name(), "Harvenix Grove");
  EXPECT_EQ(changed->info().serial_number(), "5100A0");

  auto list = ask(Message::GET, "/devices");
  Devices devices;
  ASSERT_TRUE(list.payload().UnpackTo(&devices));
  // The side channels were plugged as a device of their own but belong to the camera, so the list
  // has one entry and not two.
  ASSERT_EQ(devices.devices_size(), 1);
  EXPECT_EQ(devices.devices(0).id(), grove_id);

  unplug("grove");
  auto removed = announcement("/devices/removal", grove_id);
  ASSERT_TRUE(removed);
  list = ask(Message::GET, "/devices");
  // Unpacking replaces the earlier contents of the message, so the zero below is from the new
  // list.
  ASSERT_TRUE(list.payload().UnpackTo(&devices));
  EXPECT_EQ(devices.devices_size(), 0);
}

// The agent told to stop while it reads the controls of a camera that answers each control
// transfer half a second late: the opening ends at its next transfer and the agent ends at once.
// Before, the stop waited for the whole opening (about two hundred transfers, minutes here) and
// announced the camera on the way out.
TEST_F(camera_e2e, a_stop_while_a_slow_camera_opens_ends_the_agent_at_once) {
  // Does not use bring_up(): the camera must be present from the start, and the hold has to be in
  // place between the emulator's start and the agent's.
  processes = std::make_unique<suite>(root(), scenario(true), "camera_settings_restore_delay_ms = 3600000\n");
  ASSERT_TRUE(processes->emulator_ready());
  ASSERT_EQ(processes->emulator().command({{"cmd", "hold"}, {"device", "grove"}, {"op", "usb_control"}, {"ms", 500}})["ok"],
            true);
  ASSERT_TRUE(processes->start());
  // Without this wait the stop could come before the opening began, and the test would pass
  // without having tried anything.
  ASSERT_TRUE(processes->emulator().wait_held("grove"));
  EXPECT_EQ(processes->stop_agent(), 0) << "the agent did not end within the suite's 10 s";
  // Read after the agent has ended, so the log is complete and the missing line cannot merely be
  // late.
  const std::string log = hvx::testing::read_file(processes->agent_log());
  EXPECT_EQ(log.find(std::string("announcing arrival for box [") + grove_id + "]"), std::string::npos);
}

// A camera whose link stays up but which answers no more transfers, a request under way, and the
// agent told to stop: the control transfer under way ends by its own time-out (1 s), no other
// control goes out, and the request is answered before the agent ends. A camera that read each
// control of the request in turn would hold the stop a second for each.
TEST_F(camera_e2e, a_stop_ends_a_request_whose_transfer_a_camera_never_answers) {
  bring_up(scenario(false));
  plug("juniper");
  wait_arrival(juniper_id);
  // Set after the arrival, so that the opening is done and the request is the one that meets the
  // silent camera. Without a time in the command, the hold lasts.
  ASSERT_EQ(processes->emulator().command({{"cmd", "hold"}, {"device", "juniper"}})["ok"], true);
  const auto path = route("/devices/%s/uvc_video_settings", juniper_id);
  // Posted without waiting for the reply, which would not come while the camera is silent.
  ASSERT_TRUE(ui->post(Message::GET, path));
  ASSERT_TRUE(processes->emulator().wait_held("juniper"));
  // Counted once the request's transfer is held and compared after the stop; equal counts mean
  // that no further control was tried.
  const auto transfers = processes->emulator().requests("usb_control");
  // The client leaves before the stop, so the reply is looked for in the agent's log and not on
  // the socket.
  ui.reset();
  EXPECT_EQ(processes->stop_agent(hvx::testing::prompt_stop_limit), 0) << "the agent did not end within 4 s";
  EXPECT_EQ(processes->emulator().requests("usb_control"), transfers) << "the camera got transfers after the stop";
  // Answered, with the camera's absence: what the reads cut short gave is not the camera's.
  const auto log = hvx::testing::log_messages(processes->agent_log());
  // rfind with position 0 tests for a prefix. The space after the path keeps a longer path with
  // the same beginning out of the count, which must be 1: answered, and not twice.
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [&](const std::string& m) { return m.rfind("sending via API: backend GET " + path + " ", 0) == 0; }),
            1);
}

// A GET of a camera's settings under way as the camera is unplugged: its read is held on the bus,
// the camera unplugged meanwhile, and the read released fails as the camera is gone. The answer
// is the camera's absence, as for a request that comes after its routes went. Before, it was
// SUCCESS with the settings of a camera that answered nothing, `{"triggerConfigs": []}`.
TEST_F(camera_e2e, settings_asked_as_the_camera_goes_are_answered_with_its_absence) {
  bring_up(scenario(false));
  // Each pass plugs the camera anew, since the one before ended with its removal.
  for (const char* format : {"/devices/%s/uvc_camera_settings", "/devices/%s/uvc_keenframe_settings"}) {
    const auto path = route(format, juniper_id);
    plug("juniper");
    wait_arrival(juniper_id);
    ASSERT_EQ(processes->emulator().command({{"cmd", "hold"}, {"device", "juniper"}, {"op", "usb_control"}})["ok"], true);
    // Has to return at once: the test must still unplug the camera and release the read before a
    // reply can come.
    ASSERT_TRUE(ui->post(Message::GET, path));
    ASSERT_TRUE(processes->emulator().wait_held("juniper")) << path;
    // The order matters: unplugged while its read is held, then released, so that the read is
    // certain to fail on a camera that has gone.
    unplug("juniper");
    ASSERT_EQ(processes->emulator().command({{"cmd", "release"}, {"device", "juniper"}})["ok"], true);
    // Picks the reply by verb and path, as the broadcasts of the unplugging may come before it.
    auto reply = ui->wait_for([&](const Message& m) { return m.verb() == Message::GET && m.path() == path; });
    ASSERT_TRUE(reply) << path;
    EXPECT_EQ(reply->result().code(), Result::NO_SUCH_PATH) << path << ": " << reply->DebugString();
    EXPECT_EQ(reply->result().what(), "path has been unregistered") << path;
    // Takes this pass's removal out of the queue before the next pass plugs the camera again.
    ASSERT_TRUE(announcement("/devices/removal", juniper_id)) << path;
  }
}

TEST_F(camera_e2e, every_route_reads_and_sets_the_cameras_controls) {
  bring_up(scenario(false));
  plug("juniper");
  wait_arrival(juniper_id);
  // Drops the transfers made while the camera opened, so that each list below holds just what the
  // test's own SET wrote.
  clear_requests();

  Rerazu::Settings camera;
  camera.mutable_camera_settings()->mutable_zoom()->set_value(300);
  camera.mutable_camera_settings()->mutable_zoom()->set_mode(Rerazu::MANUAL);
  camera.mutable_camera_settings()->set_fov(78);
  EXPECT_EQ(set(route("/devices/%s/uvc_camera_settings", juniper_id), camera).result().code(), Result::SUCCESS);
  // 300 is 0x012c, sent low byte first as 2c 01.
  EXPECT_EQ(writes(emu::units::camera_terminal, 11), std::vector<std::string>{"2c01"}) << "zoom 300";
  // The camera takes a position in its list of fields of view and not degrees: in 90, 78, 65,
  // counted from 0, 78 is at 1.
  EXPECT_EQ(writes(emu::units::videopipe, 5), std::vector<std::string>{"01"}) << "field of view index of 78";
  auto read = settings_of(ask(Message::GET, route("/devices/%s/uvc_camera_settings", juniper_id)));
  EXPECT_EQ(read.camera_settings().zoom().value(), 300);
  EXPECT_EQ(read.camera_settings().fov(), 78u);

  Rerazu::Settings video;
  video.mutable_video_settings()->mutable_brightness()->set_value(100);
  EXPECT_EQ(set(route("/devices/%s/uvc_video_settings", juniper_id), video).result().code(), Result::SUCCESS);
  // 100 is 0x64, in two bytes with the low one first.
  EXPECT_EQ(writes(emu::units::processing, 2), std::vector<std::string>{"6400"});
  read = settings_of(ask(Message::GET, route("/devices/%s/uvc_video_settings", juniper_id)));
  EXPECT_EQ(read.video_settings().brightness().value(), 100);

  Rerazu::Settings audio;
  audio.mutable_audio_settings()->set_noise_suppression_level(Rerazu::AudioSettings::HIGH);
  EXPECT_EQ(set(route("/devices/%s/uvc_audio_settings", juniper_id), audio).result().code(), Result::SUCCESS);
  EXPECT_EQ(writes(emu::units::peripheral, 26), std::vector<std::string>{"03"});
  read = settings_of(ask(Message::GET, route("/devices/%s/uvc_audio_settings", juniper_id)));
  EXPECT_EQ(read.audio_settings().noise_suppression_level(), Rerazu::AudioSettings::HIGH);

  Rerazu::Settings keenframe;
  keenframe.mutable_keenframe_settings()->set_enabled(true);
  keenframe.mutable_keenframe_settings()->set_framing_size(Rerazu::KeenframeSettings::SIZE_LARGE);
  keenframe.mutable_keenframe_settings()->set_framing_sensitivity(Rerazu::KeenframeSettings::SENSITIVITY_SLOW);
  EXPECT_EQ(set(route("/devices/%s/uvc_keenframe_settings", juniper_id), keenframe).result().code(), Result::SUCCESS);
  // Three settings in one SET end in a single write of the whole record: six bytes and 24 zero
  // bytes, 30 in all. A write for each setting would make the list longer and fail here.
  EXPECT_EQ(writes(emu::units::app_settings, 1),
            std::vector<std::string>{"010100025a01" + std::string(48, '0')})
      << "the shared record, written with the user's priority";
  read = settings_of(ask(Message::GET, route("/devices/%s/uvc_keenframe_settings", juniper_id)));
  EXPECT_TRUE(read.keenframe_settings().enabled());
  EXPECT_EQ(read.keenframe_settings().framing_size(), Rerazu::KeenframeSettings::SIZE_LARGE);

  Rerazu::Capabilities caps;
  ASSERT_TRUE(ask(Message::GET, route("/devices/%s/uvc_capabilities", juniper_id)).payload().UnpackTo(&caps));
  // The order counts as well as the values, because the index written for the field of view above
  // refers to it.
  EXPECT_EQ(std::vector<std::uint32_t>(caps.camera().fov().begin(), caps.camera().fov().end()),
            (std::vector<std::uint32_t>{90, 78, 65}));
  EXPECT_EQ(caps.camera().zoom_factor(), 500u) << "the zoom range from 100 to 500";
  EXPECT_TRUE(caps.camera().keenframe().processing_control());

  CommonSettings common;
  ASSERT_TRUE(ask(Message::GET, route("/devices/%s/common_settings", juniper_id)).payload().UnpackTo(&common));
  EXPECT_EQ(common.persistence(), CommonSettings::INDIVIDUAL) << "the Juniper keeps its own settings";
  EXPECT_TRUE(common.cadro_managed());

  // These two routes are commands: the SET carries no payload.
  EXPECT_EQ(ask(Message::SET, route("/devices/%s/uvc_start_streaming", juniper_id)).result().code(), Result::SUCCESS);
  EXPECT_EQ(ask(Message::SET, route("/devices/%s/factory_reset", juniper_id)).result().code(), Result::SUCCESS);
  EXPECT_EQ(writes(emu::units::device_information, 12), std::vector<std::string>{"01"}) << "the camera's own reset";
}

TEST_F(camera_e2e, a_set_the_camera_refuses_fails_and_stores_nothing) {
  // Makes the emulated camera refuse SET_CUR on the sharpness control alone. Its reads still work,
  // so the agent sees a control that exists but cannot be set.
  bring_up(scenario(false, [](nlohmann::json& grove) {
    for (auto& control : grove["uvc"]["controls"]) {
      if (control["unit"] == emu::units::processing && control["selector"] == 8) control["error"] = {"SET_CUR"};
    }
  }));
  plug("grove");
  wait_arrival(grove_id);
  Rerazu::Settings accepted;
  // An accepted value goes first, so that the check at the end finds a stored entry that holds
  // brightness and lacks sharpness, and not merely an empty one.
  accepted.mutable_video_settings()->mutable_brightness()->set_value(90);
  EXPECT_EQ(set(route("/devices/%s/uvc_video_settings", grove_id), accepted).result().code(), Result::SUCCESS);
  Rerazu::Settings refused;
  refused.mutable_video_settings()->mutable_sharpness()->set_value(50);
  auto reply = set(route("/devices/%s/uvc_video_settings", grove_id), refused);
  EXPECT_EQ(reply.result().code(), Result::INVALID_ARG);
  EXPECT_EQ(reply.result().what(), "Set webcam Video data failed");

  // The stored settings are read after the agent has ended, when it can no longer change them.
  ASSERT_EQ(processes->stop_agent(), 0);
  const auto stored = processes->device_entry(grove_model_entry);
  // Asserted before the lookups below: operator[] on a constant JSON object requires that the key
  // exists.
  ASSERT_TRUE(stored.contains("video_settings")) << stored.dump();
  EXPECT_EQ(stored["video_settings"]["brightness"]["value"], 90);
  EXPECT_FALSE(stored["video_settings"].contains("sharpness")) << stored.dump();
}

TEST_F(camera_e2e, common_settings_are_set_and_kept_for_the_camera) {
  bring_up(scenario(false));
  plug("grove");
  wait_arrival(grove_id);
  const std::string common_route = route("/devices/%s/common_settings", grove_id);
  CommonSettings individual;
  // Sets the one field and leaves the other out; the read below shows that a field left out keeps
  // its value, as the camera is still managed.
  individual.set_persistence(CommonSettings::INDIVIDUAL);
  ASSERT_EQ(ask(Message::SET, common_route, &individual).result().code(), Result::SUCCESS);
  CommonSettings read;
  ASSERT_TRUE(ask(Message::GET, common_route).payload().UnpackTo(&read));
  EXPECT_EQ(read.persistence(), CommonSettings::INDIVIDUAL) << "the Grove now keeps its settings per camera";
  EXPECT_TRUE(read.cadro_managed());
  Rerazu::Settings video;
  // Sent after the change to INDIVIDUAL, so it has to land in the camera's own entry and not in
  // the model's.
  video.mutable_video_settings()->mutable_brightness()->set_value(90);
  ASSERT_EQ(set(route("/devices/%s/uvc_video_settings", grove_id), video).result().code(), Result::SUCCESS);

  CommonSettings unmanaged;
  unmanaged.set_cadro_managed(false);
  ASSERT_EQ(ask(Message::SET, common_route, &unmanaged).result().code(), Result::SUCCESS);
  // Skips the state broadcasts that still show the camera as managed, such as any sent for the
  // persistence change, and waits for the one that does not.
  auto no_longer_managed = ui->wait_for([](const Message& b) {
    Device d;
    return b.verb() == Message::BROADCAST && b.path() == "/devices/state_changed" && b.payload().UnpackTo(&d) &&
           d.id() == grove_id && !d.managed();
  });
  EXPECT_TRUE(no_longer_managed) << "the camera's state shows it is no longer managed";
  // The value 40 differs from the stored 90, so the check of the settings below can tell whether
  // the refused SET left a trace.
  video.mutable_video_settings()->mutable_brightness()->set_value(40);
  auto refused = set(route("/devices/%s/uvc_video_settings", grove_id), video);
  EXPECT_EQ(refused.result().code(), Result::NOT_MANAGED);

  ASSERT_EQ(processes->stop_agent(), 0);
  const auto own = processes->device_entry(grove_own_entry);
  ASSERT_TRUE(own.contains("common_settings")) << own.dump();
  // The groups are stored under snake_case names, but the fields inside them in camel case, hence
  // cadroManaged in the next check.
  EXPECT_EQ(own["common_settings"]["persistence"], "INDIVIDUAL") << own.dump();
  EXPECT_EQ(own["common_settings"]["cadroManaged"], false) << own.dump();
  ASSERT_TRUE(own.contains("video_settings")) << own.dump();
  EXPECT_EQ(own["video_settings"]["brightness"]["value"], 90) << "kept for this camera alone, the refused value not";
  // The model's entry got no video settings, so another Grove would not take over this camera's
  // brightness.
  EXPECT_FALSE(processes->device_entry(grove_model_entry).contains("video_settings"));
}

TEST_F(camera_e2e, settings_survive_a_replug_and_an_agent_restart) {
  bring_up(scenario(false));
  plug("grove");
  wait_arrival(grove_id);
  Rerazu::Settings video;
  video.mutable_video_settings()->mutable_brightness()->set_value(90);
  ASSERT_EQ(set(route("/devices/%s/uvc_video_settings", grove_id), video).result().code(), Result::SUCCESS);

  unplug("grove");
  ASSERT_TRUE(announcement("/devices/removal", grove_id));
  // Clears the first SET's write of 90, which would otherwise look the same as the restored one.
  clear_requests();
  plug("grove");
  wait_arrival(grove_id);
  // Subscribed before the stream starts, because the start is what brings the broadcast waited for
  // below.
  ASSERT_TRUE(ui->subscribe(route("/devices/%s/uvc_video_settings", grove_id)));
  // With the restore an hour away, the start of streaming is what makes the agent write the stored
  // settings here.
  ASSERT_EQ(ask(Message::SET, route("/devices/%s/uvc_start_streaming", grove_id)).result().code(), Result::SUCCESS);
  // 90 is 0x5a, low byte first. One entry means that it was written once.
  EXPECT_EQ(writes(emu::units::processing, 2), std::vector<std::string>{"5a00"}) << "the stored brightness";
  auto rebroadcast = ui->wait_for_broadcast(route("/devices/%s/uvc_video_settings", grove_id));
  ASSERT_TRUE(rebroadcast);
  EXPECT_EQ(settings_of(*rebroadcast).video_settings().brightness().value(), 90);

  // The client goes before the agent it is connected to; connect() makes a new one after the
  // restart.
  ui.reset();
  ASSERT_EQ(processes->stop_agent(), 0);
  const auto stored = processes->device_entry(grove_model_entry);
  ASSERT_TRUE(stored.contains("video_settings")) << stored.dump();
  EXPECT_EQ(stored["video_settings"]["brightness"]["value"], 90);

  clear_requests();
  // Just the agent starts again. The emulator has kept running with the camera plugged, so no plug
  // and no wait for an arrival follow.
  ASSERT_TRUE(processes->start_agent());
  connect();
  ASSERT_EQ(ask(Message::GET, "/devices").result().code(), Result::SUCCESS);
  // Repeated until it succeeds, because the camera's route exists only once the agent has found
  // the camera again.
  ASSERT_TRUE(hvx::testing::eventually([&] {
    auto r = ui->ask(Message::SET, route("/devices/%s/uvc_start_streaming", grove_id));
    return r && r->result().code() == Result::SUCCESS;
  }, 10s)) << "the camera, still plugged, is back after the restart";
  // Still a single write after the retries: the attempts before the camera was back reached no
  // control.
  EXPECT_EQ(writes(emu::units::processing, 2), std::vector<std::string>{"5a00"});
}

// The auto-framing camera of the demo with the fields of its catalog group, as the user
// interface sees them.
TEST_F(camera_e2e, the_auto_framing_camera_offers_what_its_catalog_group_gives) {
  bring_up(scenario(false));
  plug("juniper");
  wait_arrival(juniper_id);
  Rerazu::Capabilities caps;
  ASSERT_TRUE(ask(Message::GET, route("/devices/%s/uvc_capabilities", juniper_id)).payload().UnpackTo(&caps));
  EXPECT_TRUE(caps.camera().pan_and_tilt_on_min_zoom());
  EXPECT_TRUE(caps.camera().document_mode());
  EXPECT_TRUE(caps.camera().hdr());
  EXPECT_TRUE(caps.camera().hw_settings());
  EXPECT_FALSE(caps.camera().supports_4k());
  EXPECT_TRUE(caps.camera().keenframe().processing_control());
  EXPECT_TRUE(caps.camera().keenframe().framing_size());
  EXPECT_TRUE(caps.camera().keenframe().framing_sensitivity());

  // Document mode and the video orientation that goes with it can be read and set.
  auto read = settings_of(ask(Message::GET, route("/devices/%s/uvc_camera_settings", juniper_id)));
  // Presence and value are checked apart: the field has to be there, which shows that the camera
  // offers the mode, and its value is off before the SET.
  EXPECT_TRUE(read.camera_settings().has_document_mode());
  EXPECT_FALSE(read.camera_settings().document_mode());
  EXPECT_TRUE(read.camera_settings().has_video_orientation());
  clear_requests();
  Rerazu::Settings document;
  document.mutable_camera_settings()->set_document_mode(true);
  EXPECT_EQ(set(route("/devices/%s/uvc_camera_settings", juniper_id), document).result().code(), Result::SUCCESS);
  // One byte for the switch, and a single write for it; the GET that follows reads the mode back
  // as on.
  EXPECT_EQ(writes(emu::units::videopipe, 13), std::vector<std::string>{"01"});
  read = settings_of(ask(Message::GET, route("/devices/%s/uvc_camera_settings", juniper_id)));
  EXPECT_TRUE(read.camera_settings().document_mode());

  Devices devices;
  ASSERT_TRUE(ask(Message::GET, "/devices").payload().UnpackTo(&devices));
  ASSERT_EQ(devices.devices_size(), 1);
  EXPECT_TRUE(devices.devices(0).capabilities().color_code());
  EXPECT_TRUE(devices.devices(0).capabilities().mic_control());
}

// Cameras of other firms give their firmware version through a unit of their own, or only
// through their USB release number; the maker's camera through its Device Information unit,
// with its hardware revision beside it and no firmware CRC.
TEST_F(camera_e2e, each_camera_shows_the_firmware_version_of_the_first_unit_that_gives_one) {
  // One camera of the table: its USB ids, the unit that answers with a version, the raw answer,
  // the USB release number, and the version text the agent should show.
  struct version_case {
    const char* id;
    std::uint16_t vendor_id, product_id;
    emu::version_source source;
    std::vector<std::uint8_t> answer;
    std::uint16_t release;
    const char* version;
  };
  std::vector<std::uint8_t> elgato_text = {'C', 'R', 'W', 'C', '_', '1', '_', '2', '_', '3', '4', '5',
                                           '_', 'C', 'R', 'W', 'C', '_', 'D', 'V', 'T'};
  // The text has 21 characters; zeros fill it up to the 32 bytes of the answer. The version is
  // read from the numbers between the underscores, 1, 2 and 345, and the rest is ignored.
  elgato_text.resize(32, 0);
  const std::vector<version_case> cases = {
      {"tevrin", 0x1d6c, 0x0b01, emu::version_source::tevrin, {0x01, 0x02, 0x07}, 0x0205, "1.2.7"},
      {"ait", 0x413c, 0xc022, emu::version_source::ait_custom, {0x00, 0x00, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00}, 0x0205,
       "3.4.1.2"},
      {"lenovo", 0x17ef, 0x4831, emu::version_source::lenovo, {0x02, 0x01, 0x00}, 0x0205, "1.2"},
      {"elgato", 0x0fd9, 0x0066, emu::version_source::elgato, elgato_text, 0x0205, "1.2.345"},
      {"bare", 0x1d6c, 0x0b02, emu::version_source::none, {}, 0x0110, "1.10"},
  };
  std::vector<std::pair<camera_nameplate, emu::emulated_camera>> cameras;
  int port = 1;
  for (const auto& c : cases) {
    camera_nameplate row;
    row.vendor_id = c.vendor_id;
    row.product_id = c.product_id;
    row.display_name = std::string("Camera ") + c.id;
    auto camera = emu::emulated_camera_at(c.id, {port++}, std::string("0x0") + std::to_string(port));
    // These cameras have no HID device beside them; the side channels belong to the maker's
    // cameras.
    camera.side_channels = false;
    camera.version = c.source;
    camera.version_answer = c.answer;
    camera.release = c.release;
    // The version command of this camera: 0xF0FE, little-endian in eight bytes.
    if (c.source == emu::version_source::ait_custom) camera.ait_commands = {{0xfe, 0xf0, 0, 0, 0, 0, 0, 0}};
    cameras.emplace_back(row, camera);
  }
  auto grove = emu::emulated_camera_at("grove", {port}, "0x5100a0");
  // The maker's camera comes last, as a sixth device beside the five of the table, so that all the
  // ways to a version are tried in one run.
  cameras.emplace_back(emu::row_by_codename(catalog, "Grove"), grove);
  bring_up(emu::camera_scenario(cameras));

  Devices devices;
  ASSERT_TRUE(hvx::testing::eventually([&] {
    // Cleared on each try, so that a reply that cannot be unpacked does not leave the list of the
    // try before to be counted.
    devices.Clear();
    return ask(Message::GET, "/devices").payload().UnpackTo(&devices) &&
           devices.devices_size() == static_cast<int>(cases.size()) + 1;
  }, 20s)) << devices.devices_size() << " cameras listed";
  // Finds a camera by its ids as the agent writes them, four lower-case hex digits; the buffers
  // have room for these and the closing zero. If no device matches, the result is an empty
  // interface, whose empty version then fails the comparison.
  auto interface_of = [&](std::uint16_t vendor_id, std::uint16_t product_id) {
    char vid[5], pid[5];
    std::snprintf(vid, sizeof vid, "%04x", vendor_id);
    std::snprintf(pid, sizeof pid, "%04x", product_id);
    for (const auto& d : devices.devices()) {
      const auto& i = d.virtual_device().modes(0).interfaces(0);
      if (i.vid() == vid && i.pid() == pid) return i;
    }
    return hvx::protocol::devices::DeviceInterface();
  };
  for (const auto& c : cases) {
    const auto i = interface_of(c.vendor_id, c.product_id);
    EXPECT_EQ(i.firmware_version(), c.version) << c.id;
  }
  const auto maker = interface_of(0x2b9a, 0x0120);
  EXPECT_EQ(maker.firmware_version(), "2.5.310");
  EXPECT_EQ(maker.eeprom_version(), "1.0");
  EXPECT_EQ(maker.sensor_version(), "3.1");
  EXPECT_EQ(maker.hardware_revision(), 0x5aa5u);
  // An empty string stands for no CRC: the interface leaves the field unset.
  EXPECT_EQ(maker.firmware_crc(), "");
}

// A SET the camera takes nothing of fails; beside values it takes, an invalid value is left
// out of what is stored, so the restore after the next arrival (its delay measured on the
// emulator's clock) never meets it again.
TEST_F(camera_e2e, only_what_the_camera_took_is_stored_and_restored_after_the_delay) {
  // Long enough to be told apart from an immediate restore, and short enough to wait for.
  constexpr int restore_delay_ms = 500;
  bring_up(scenario(false), restore_delay_ms);
  plug("grove");
  wait_arrival(grove_id);
  const std::string path = route("/devices/%s/uvc_video_settings", grove_id);
  Rerazu::Settings invalid;
  // 70 is no value the agent accepts here. As the only setting in the request, it leaves nothing
  // to apply, and the SET fails.
  invalid.mutable_video_settings()->set_anti_flicker(70);
  auto reply = set(path, invalid);
  EXPECT_EQ(reply.result().code(), Result::INVALID_ARG);
  EXPECT_EQ(reply.result().what(), "Set webcam Video data failed");
  // The same invalid value beside a valid one: the SET succeeds on the brightness, and its reply
  // does not mention the 70.
  Rerazu::Settings mixed = invalid;
  mixed.mutable_video_settings()->mutable_brightness()->set_value(90);
  EXPECT_EQ(set(path, mixed).result().code(), Result::SUCCESS);

  unplug("grove");
  ASSERT_TRUE(announcement("/devices/removal", grove_id));
  clear_requests();
  plug("grove");
  wait_arrival(grove_id);
  // No request is sent after the replug, so this write can come from the delayed restore alone.
  ASSERT_TRUE(hvx::testing::eventually(
      [&] { return !timed_control_writes(processes->emulator(), emu::units::processing, 2).empty(); }, 20s))
      << "the stored brightness comes back";
  const auto restored = timed_control_writes(processes->emulator(), emu::units::processing, 2);
  EXPECT_EQ(restored.front().data, "5a00");
  // The restore writes what was stored, so a write to this control would mean that the refused 70
  // had been kept.
  EXPECT_TRUE(writes(emu::units::processing, 5).empty()) << "no power-line frequency was stored";
  // The first opening since clear_requests(), which is that of the replugged camera.
  const auto opened = processes->emulator().timed_requests("usb_open");
  ASSERT_FALSE(opened.empty());
  // Both times are the emulator's, so a slow test machine can lengthen the wait but cannot make
  // the difference look too short.
  EXPECT_GE(restored.front().time_ms - opened.front().time_ms, restore_delay_ms);

  ASSERT_EQ(processes->stop_agent(), 0);
  auto messages = hvx::testing::log_messages(processes->agent_log());
  // Compares whole messages. A third line would mean that the restore had tried the value again.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "[2b9a_0120] Invalid anti flicker value: 70"), 2)
      << "one for each SET, none from the restore";
  const auto stored = processes->device_entry(grove_model_entry);
  ASSERT_TRUE(stored.contains("video_settings")) << stored.dump();
  EXPECT_EQ(stored["video_settings"]["brightness"]["value"], 90);
  EXPECT_FALSE(stored["video_settings"].contains("antiFlicker")) << stored.dump();
}

TEST_F(camera_e2e, side_channel_reports_become_notifications) {
  bring_up(scenario(false));
  plug("grove");
  wait_arrival(grove_id);
  const std::string notification = route("/devices/%s/uvc_settings/notification", grove_id);
  ASSERT_TRUE(ui->subscribe(notification));
  // The key in this log line is the camera's own, which shows that the HID device was matched to
  // it by ids and serial number.
  ASSERT_TRUE(hvx::testing::eventually([&] {
    return hvx::testing::read_file(processes->agent_log()).find("Camera button HID arrival [" + std::string(grove_id)) !=
           std::string::npos;
  }, 10s)) << "the side channels, keyed like their camera, reach it";
  // A report sent before its channel is open is lost; once open, the bus keeps it for the reader.
  ASSERT_TRUE(hvx::testing::eventually([&] {
    // Counted afresh on each try, because requests() returns the whole record. An entry without a
    // device field gives an empty name and adds nothing.
    std::size_t opened = 0;
    for (const auto& r : processes->emulator().requests("hid_open")) opened += r.value("device", "") == "grove-hid";
    return opened == 3;
  }, 10s)) << "all three side channels open";

  // Settings changed on the camera: zoom 300.
  std::string zoom = "0a03" "01022c01";
  // Two hex digits for each byte: the zeros fill the report up to its full size. The last two
  // bytes before them, 2c 01, are the 300 expected below, low byte first.
  zoom.resize(2 * emu::app_settings_report_size, '0');
  ASSERT_EQ(processes->emulator().command({{"cmd", "input_report"}, {"device", "grove-hid"}, {"data", zoom}})["ok"],
            true);
  // The notification has the form of a GET reply, with just the field that changed on the camera
  // filled in by this report.
  auto changed = ui->wait_for_broadcast(notification);
  ASSERT_TRUE(changed);
  EXPECT_EQ(settings_of(*changed).camera_settings().zoom().value(), 300);

  // The button: microphone muted.
  ASSERT_EQ(processes->emulator().command({{"cmd", "input_report"}, {"device", "grove-hid"}, {"data", "04000401"}})["ok"],
            true);
  // Each wait takes one broadcast off the queue, so the reports are sent one by one and each is
  // matched with its own notification.
  auto pressed = ui->wait_for_broadcast(notification);
  ASSERT_TRUE(pressed);
  EXPECT_TRUE(settings_of(*pressed).audio_settings().mic_mute());

  // The dynamic-crop channel: the camera started streaming.
  ASSERT_EQ(processes->emulator().command({{"cmd", "input_report"}, {"device", "grove-hid"}, {"data", "4010"}})["ok"],
            true);
  // The third channel reports on the same notification path as the other two; a client needs one
  // subscription for all of them.
  auto streaming = ui->wait_for_broadcast(notification);
  ASSERT_TRUE(streaming);
  EXPECT_TRUE(settings_of(*streaming).camera_settings().stream_status());
}

}  // namespace
}  // namespace hvx::camera_e2e
