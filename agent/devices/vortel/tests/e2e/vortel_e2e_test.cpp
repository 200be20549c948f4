// The Vortel family in the real programs: the device emulator with emulated headsets and docks
// of the catalog, CadroUpdater and CadroAgent under one CADRO_ROOT with the arrival's waits
// shortened, and this test as the user interface on the agent's socket.
#include <gtest/gtest.h>

#include <algorithm>

#include "agent/devices/vortel/emulation/emulated_vortel.h"
#include "agent/devices/vortel/tests/e2e/vortel_e2e_support.h"
#include "agent_suite.hpp"
#include "common/testing/cadro_root_test.h"
#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::vortel_e2e {
namespace {

using hvx::devices::vortelpp_catalog;
using hvx::protocol::Message;
using hvx::protocol::Result;
using hvx::testing::api_client;
using hvx::testing::eventually;
using hvx::testing::suite;
namespace emu = hvx::devices::vortel_emulation;
namespace pd = hvx::protocol::devices;
using namespace std::chrono_literals;

// Arrivals known to come early wait 100 ms instead of 5 s, a transport that does not open is
// tried again after 50 ms. The checks keep their 300, 600, ... 2100 ms for the ping's answer: a
// loaded machine may answer late, and an answered ping ends the wait at once.
constexpr char short_waits[] = "vortel_transport_period_ms = 50\nvortel_delayed_start_ms = 100\n";
// The same with checks of 20, 40, ... 140 ms, for a headset that never answers.
constexpr char short_checks[] =
    "vortel_check_step_ms = 20\nvortel_transport_period_ms = 50\nvortel_delayed_start_ms = 100\n";

json* entry(json& scenario, const std::string& id) {
  for (auto& d : scenario["devices"]) {
    if (d["id"] == id) return &d;
  }
  return nullptr;
}

// A request to the headset behind the dock, which the tests hold at the dock on its way through
// the dock's bridge.
struct bridged_request {
  Message::Verb verb;
  const char* path;
  const char* failure;  // how the agent logs its answer once its write is given up
};

class vortel_e2e : public hvx::testing::cadro_root_test {
 protected:
  // The scenario's present devices are plugged, in its order, once the user interface listens:
  // an agent that found them at its start would announce them before anyone subscribed.
  void bring_up(const json& scenario, const std::string& features = short_waits) {
    json held = scenario;
    std::vector<std::string> later;
    for (auto& d : held["devices"]) {
      if (!d.value("present", true)) continue;
      d["present"] = false;
      later.push_back(d["id"]);
    }
    processes = std::make_unique<suite>(root(), held, features);
    ASSERT_TRUE(processes->emulator_ready());
    ASSERT_TRUE(processes->start());
    ui = std::make_unique<api_client>(processes->socket_path());
    ASSERT_TRUE(ui->connected());
    for (const char* path : {"/devices/arrival", "/devices/removal", "/devices/onetouch_event"}) {
      ASSERT_TRUE(ui->subscribe(path)) << path;
    }
    plug(later);
  }
  void TearDown() override {
    // What the agent did, for a failure on a loaded machine.
    if (HasFailure() && processes) {
      std::error_code ec;
      for (const auto& f : std::filesystem::directory_iterator(processes->agent_log().parent_path(), ec)) {
        std::fprintf(stderr, "agent log file: %s %ju\n", f.path().c_str(), static_cast<std::uintmax_t>(f.file_size(ec)));
      }
      for (const auto& m : hvx::testing::log_messages(processes->agent_log())) {
        if (m.find("ortel") != std::string::npos || m.find("vpp") != std::string::npos ||
            m.find("udio") != std::string::npos || m.find("arrival") != std::string::npos ||
            m.find("BT ") != std::string::npos) {
          std::fprintf(stderr, "agent: %s\n", m.c_str());
        }
      }
    }
    ui.reset();
    processes.reset();
    cadro_root_test::TearDown();
  }
  void command(const json& cmd) { ASSERT_EQ(processes->emulator().command(cmd)["ok"], true) << cmd.dump(); }
  void plug(const std::vector<std::string>& ids) {
    for (const auto& id : ids) command({{"cmd", "plug"}, {"device", id}});
  }
  void personality(const std::string& device, json cmd) {
    cmd["cmd"] = "personality";
    cmd["device"] = device;
    command(cmd);
  }
  // The headset, then its audio devices once the agent talks to it: the audio devices find
  // their place through the USB device, which the agent must know first.
  void plug_wired_headset() {
    plug({"hollin-usb", "hollin"});
    ASSERT_TRUE(eventually([&] { return hid_packets().size() >= 5; }, 10s));
    plug({"hollin-mic", "hollin-speaker"});
  }
  // The device of the next arrival broadcast.
  std::optional<pd::Device> arrival(std::chrono::milliseconds limit = 20s) {
    auto m = ui->wait_for_broadcast("/devices/arrival", limit);
    if (!m) return std::nullopt;
    pd::Device d;
    if (!m->payload().UnpackTo(&d)) return std::nullopt;
    return d;
  }
  Message ask(Message::Verb verb, const std::string& path, const google::protobuf::Message* payload = nullptr) {
    auto reply = ui->ask(verb, path, payload, 15s);
    return reply ? *reply : Message();
  }
  std::vector<packet> hid_packets() {
    std::vector<packet> out;
    for (const auto& r : processes->emulator().requests("hid_output")) out.push_back(hid_packet(r["data"]));
    return out;
  }
  std::vector<std::string> rfcomm_writes() {
    std::vector<std::string> out;
    for (const auto& r : processes->emulator().requests("rfcomm_write")) out.push_back(r["data"]);
    return out;
  }
  // The HID packets to one function of one feature index, their parameters in hex.
  std::vector<std::string> hid_calls(int index, int function) {
    std::vector<std::string> out;
    for (const auto& p : hid_packets()) {
      if (p.control == 0 && p.index == index && p.function == function) out.push_back(p.params);
    }
    return out;
  }
  std::vector<std::string> rfcomm_calls(int index, int function) {
    std::vector<std::string> out;
    for (const auto& w : rfcomm_writes()) {
      const auto p = rfcomm_packet(w);
      if (p.index == index && p.function == function) out.push_back(p.params);
    }
    return out;
  }
  int count_log(const std::string& text) {
    const auto messages = hvx::testing::log_messages(processes->agent_log());
    return static_cast<int>(std::count(messages.begin(), messages.end(), text));
  }
  // How a headset whose link stays up keeps a request waiting.
  enum class silence { takes_no_data, never_answers };
  void stop_beside_a_silent_rotate_to_mute(const json& scenario, const std::string& node, const char* op, silence how);
  std::string bring_up_the_dock_and_its_headset(const json& scenario);
  void post_held_bridged_request(const bridged_request& r, const std::string& headset_id);

  const vortelpp_catalog catalog;
  std::unique_ptr<suite> processes;
  std::unique_ptr<api_client> ui;
};

// A Hollin (tag 0x5023, usage 0xFF53/0x0404) on port 1, with its audio devices unplugged.
json wired_scenario(bool audio_present) {
  vortelpp_catalog catalog;
  emu::emulated_headset h{"hollin", {1}, "", "HL-0001"};
  h.present = false;
  auto entries = emu::wired_headset(emu::usb_row(catalog, "Hollin", 7), h);
  for (int i : {2, 3}) entries[i]["present"] = audio_present;
  return json{{"devices", entries}};
}

TEST_F(vortel_e2e, a_wired_headset_is_pinged_identified_and_announced_once_its_audio_devices_are_there) {
  bring_up(wired_scenario(false));
  plug({"hollin-usb", "hollin"});
  // The ping, then the device information's index and its hardware, firmware and serial.
  ASSERT_TRUE(eventually([&] { return hid_packets().size() >= 5; }, 10s));
  const auto first = processes->emulator().requests("hid_output");
  EXPECT_EQ(first[0]["data"], "50230400001d01");
  EXPECT_EQ(first[1]["data"], "50230500000d0100");
  std::set<int> identity;
  for (std::size_t i = 2; i < 5; ++i) {
    const auto p = hid_packet(first[i]["data"]);
    EXPECT_EQ(p.index, 1);
    identity.insert(p.function);
  }
  EXPECT_EQ(identity, (std::set<int>{0, 1, 2}));
  // Boxed but not announced while its microphone and speaker are missing.
  ASSERT_TRUE(eventually([&] {
    return hvx::testing::read_file(processes->agent_log()).find("adding vpp item [") != std::string::npos;
  }));
  Message listed = ask(Message::GET, "/devices");
  pd::Devices devices;
  ASSERT_TRUE(listed.payload().UnpackTo(&devices));
  EXPECT_EQ(devices.devices_size(), 0);

  plug({"hollin-mic", "hollin-speaker"});
  const auto device = arrival();
  ASSERT_TRUE(device);
  EXPECT_EQ(device->display_name(), emu::usb_row(catalog, "Hollin", 7).display_name);
  EXPECT_EQ(device->type(), pd::Device::HEADSET);
  const auto& c = device->capabilities();
  // The wired professional set with its EQ.
  EXPECT_TRUE(c.button_customization());
  EXPECT_TRUE(c.rotate_to_mute());
  EXPECT_TRUE(c.deep_sleep_timer());
  EXPECT_TRUE(c.voice_prompt_language());
  EXPECT_TRUE(c.three_state_voice_prompt());
  EXPECT_TRUE(c.sidetone());
  EXPECT_TRUE(c.mic_level());
  EXPECT_TRUE(c.five_state_anc());
  EXPECT_TRUE(c.anti_startle());
  EXPECT_TRUE(c.noise_exposure());
  EXPECT_TRUE(c.anc_button_customization());
  EXPECT_TRUE(c.anc_long_press());
  EXPECT_TRUE(c.silent_fw_transfer());
  EXPECT_TRUE(c.mic_eq());
  EXPECT_TRUE(c.immersive_call());
  EXPECT_TRUE(c.standard_eq());
  EXPECT_FALSE(c.sleep_timer());
  EXPECT_FALSE(c.device_rename());
  EXPECT_FALSE(c.bridge_compatible_fwu());
  EXPECT_FALSE(c.meeting_alert());
}

TEST_F(vortel_e2e, an_unanswered_headset_gets_seven_pings_and_then_nothing) {
  auto scenario = wired_scenario(true);
  (*entry(scenario, "hollin"))["personality"] = "generic";
  bring_up(scenario, short_checks);
  plug({"hollin-usb", "hollin", "hollin-mic", "hollin-speaker"});
  ASSERT_TRUE(eventually([&] { return !processes->emulator().requests("hid_close").empty(); }, 15s));
  ASSERT_TRUE(eventually([&] { return count_log("No more retries will be made") > 0; }));
  const auto pings = processes->emulator().requests("hid_output");
  ASSERT_EQ(pings.size(), 7u);
  for (std::size_t i = 0; i < pings.size(); ++i) {
    const std::string data = pings[i]["data"];
    char expected[32];
    std::snprintf(expected, sizeof expected, "50230400001d%02zx", i + 1);
    EXPECT_EQ(data.substr(0, 14), expected) << i;
  }
  EXPECT_GE(count_log("[Vortel++][2b9a:0a10:ff53:HL-0001] Waiting for the ping FAILED! [-3]"), 7);
  EXPECT_EQ(count_log("No more retries will be made"), 1);
  Message listed = ask(Message::GET, "/devices");
  pd::Devices devices;
  ASSERT_TRUE(listed.payload().UnpackTo(&devices));
  EXPECT_EQ(devices.devices_size(), 0);
  EXPECT_EQ(processes->emulator().requests("hid_output").size(), 7u);
}

TEST_F(vortel_e2e, a_refused_function_and_a_missing_feature_answer_with_their_codes) {
  auto scenario = wired_scenario(false);
  auto& vortel = (*entry(scenario, "hollin"))["vortel"];
  auto& features = vortel["features"];
  features.erase(std::remove(features.begin(), features.end(), json{{"id", "0108"}}), features.end());
  for (auto& f : vortel["functions"]) {
    if (f["feature"] == "0502" && f["function"] == 2) f = {{"feature", "0502"}, {"function", 2}, {"error", 5}};
  }
  bring_up(scenario);
  plug_wired_headset();
  const auto device = arrival();
  ASSERT_TRUE(device);
  const auto id = device->id();

  const auto voice = ask(Message::GET, route("/devices/%s/misc/voice_notification", id));
  EXPECT_EQ(voice.result().code(), Result::INVALID_ARG);
  EXPECT_EQ(voice.result().what(), "Get Voice notification failed");
  // The device answered 00 FF 00 0D 05.
  const auto index = index_of(vortel, "0502");
  EXPECT_EQ(hid_calls(index, 2).size(), 1u);

  // 258 does not fit the headset's byte: refused rather than sent as 2.
  pd::HeadsetMisc misc;
  misc.set_voice_notification(258);
  const auto refused = ask(Message::SET, route("/devices/%s/misc/voice_notification", id), &misc);
  EXPECT_EQ(refused.result().code(), Result::INVALID_ARG);
  EXPECT_EQ(refused.result().what(), "Setting Voice notification failed.");
  EXPECT_TRUE(hid_calls(index, 3).empty());
  misc.set_voice_notification(2);
  EXPECT_EQ(ask(Message::SET, route("/devices/%s/misc/voice_notification", id), &misc).result().code(),
            Result::SUCCESS);
  EXPECT_EQ(hid_calls(index, 3), std::vector<std::string>{"02"});

  const auto sleep = ask(Message::GET, route("/devices/%s/sleep_timer", id));
  EXPECT_EQ(sleep.result().code(), Result::NOT_READY);
  EXPECT_EQ(sleep.result().what(), "Component not initialized");
  // The agent's log reaches its file a moment after the lines are written.
  EXPECT_TRUE(eventually([&] { return count_log("VPP feature for " + id + " is unavailable") == 1; }));
}

// The agent told to stop while a headset that never answers a write is opening: the write under
// way is given up, no further packet goes out, and the agent ends within a few seconds. Before,
// each later packet of the opening (and each of its retries) waited out the bus's 5 s, and then
// the write under way still did.
TEST_F(vortel_e2e, a_stop_while_a_headset_that_never_answers_opens_sends_it_nothing_more) {
  bring_up(wired_scenario(false));
  command({{"cmd", "hold"}, {"device", "hollin"}, {"op", "hid_output"}});
  plug({"hollin-usb", "hollin"});
  ASSERT_TRUE(processes->emulator().wait_held("hollin"));
  const auto written_before = hid_packets().size();
  ui.reset();
  EXPECT_EQ(processes->stop_agent(hvx::testing::prompt_stop_limit), 0) << "the agent did not end within 4 s";
  EXPECT_EQ(hid_packets().size(), written_before) << "the opening wrote to the headset after the agent was told to stop";
}

// A headset whose link stays up but which answers nothing more, and the agent told to stop while
// a SET of rotate to mute waits: either its writes are held from the SET on (the write under way
// is given up and tried no more), or it takes the packet and drops its answer (the wait for the
// answer is given up). The packet went out once, nothing follows it, and the request answers its
// failure before the agent ends. Before, a held packet went out three times, each write waiting
// out the bus's 5 s with a pause of 0.5 s between them, and the stop took about 16 s; a dropped
// answer held it for the request's 5 s.
void vortel_e2e::stop_beside_a_silent_rotate_to_mute(const json& scenario, const std::string& node, const char* op,
                                                     silence how) {
  bring_up(scenario);
  if (op == std::string("hid_output")) plug_wired_headset();
  const auto device = arrival();
  ASSERT_TRUE(device);
  const auto path = route("/devices/%s/misc/rotate_to_mute", device->id());
  const auto before = processes->emulator().requests(op).size();
  if (how == silence::takes_no_data) {
    command({{"cmd", "hold"}, {"device", node}});
  } else {
    personality(node, {{"action", "fault"}, {"fault", "no_answer"}});
  }
  pd::HeadsetMisc misc;
  misc.set_rotate_to_mute(true);
  ASSERT_TRUE(ui->post(Message::SET, path, &misc));
  if (how == silence::takes_no_data) {
    ASSERT_TRUE(processes->emulator().wait_held(node));
  } else {
    ASSERT_EQ(processes->emulator().wait_requests(op, before + 1).size(), before + 1);
  }
  const auto written = processes->emulator().requests(op);
  ui.reset();
  EXPECT_EQ(processes->stop_agent(hvx::testing::prompt_stop_limit), 0) << "the agent did not end within 4 s";
  EXPECT_EQ(processes->emulator().requests(op), written) << "the headset was written to after the agent was told to stop";
  EXPECT_EQ(count_log("Request ([SET " + path + "]) failed with ffffffff: Setting Rotate to mute failed."), 1);
  EXPECT_EQ(count_log("[Vortel++] Failed to send packet, attempt [1]"), 0);
}

TEST_F(vortel_e2e, a_stop_ends_a_request_whose_write_a_usb_headset_never_answers) {
  stop_beside_a_silent_rotate_to_mute(wired_scenario(false), "hollin", "hid_output", silence::takes_no_data);
}

TEST_F(vortel_e2e, a_stop_ends_a_request_whose_answer_a_usb_headset_never_gives) {
  stop_beside_a_silent_rotate_to_mute(wired_scenario(false), "hollin", "hid_output", silence::never_answers);
}

TEST_F(vortel_e2e, a_stop_ends_a_request_whose_write_a_bluetooth_headset_never_answers) {
  emu::emulated_headset trevvan;
  trevvan.id = "trevvan";
  trevvan.ports = {};
  trevvan.address = "00-1b-66-c0-00-02";
  trevvan.serial = "TV-0001";
  stop_beside_a_silent_rotate_to_mute(
      json{{"devices", emu::bluetooth_headset(emu::bluetooth_row(catalog, "Trevvan"), trevvan, 110)}}, "trevvan",
      "rfcomm_write", silence::takes_no_data);
}

// The headset unplugged while the agent writes to it (the emulated headset holds its answer): the
// agent lets the write end before the transport goes, drops the headset, and takes it back with
// its routes once it is plugged in again.
TEST_F(vortel_e2e, a_headset_unplugged_while_the_agent_writes_to_it_comes_back_when_plugged_in_again) {
  bring_up(wired_scenario(false));
  plug_wired_headset();
  const auto device = arrival();
  ASSERT_TRUE(device);
  const auto id = device->id();
  command({{"cmd", "hold"}, {"device", "hollin"}, {"op", "hid_output"}});
  pd::HeadsetMisc misc;
  misc.set_voice_notification(2);
  ASSERT_TRUE(ui->post(Message::SET, route("/devices/%s/misc/voice_notification", id), &misc));
  ASSERT_TRUE(processes->emulator().wait_held("hollin"));
  for (const char* node : {"hollin", "hollin-speaker", "hollin-mic", "hollin-usb"}) command({{"cmd", "unplug"}, {"device", node}});
  auto released = processes->emulator().release_after("hollin", 300ms, "hid_close");
  const auto removed = ui->wait_for_broadcast("/devices/removal", 20s);
  ASSERT_TRUE(removed);
  released.get();

  // As plug_wired_headset does: the audio devices once the agent talks to the headset again.
  const auto before = hid_packets().size();
  plug({"hollin-usb", "hollin"});
  ASSERT_TRUE(eventually([&] { return hid_packets().size() >= before + 5; }, 10s));
  plug({"hollin-mic", "hollin-speaker"});
  const auto back = arrival();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->id(), id);
  EXPECT_EQ(ask(Message::SET, route("/devices/%s/misc/voice_notification", id), &misc).result().code(), Result::SUCCESS);
  ui.reset();
  // Under a sanitizer a report changes the exit status.
  EXPECT_EQ(processes->stop_agent(), 0);
}

TEST_F(vortel_e2e, sleep_timers_go_out_in_the_rows_format_and_come_back_as_broadcasts) {
  emu::emulated_headset calvrin{"calvrin", {}, "00-1b-66-c0-00-01", "CV-0001"};
  emu::emulated_headset trevvan{"trevvan", {}, "00-1b-66-c0-00-02", "TV-0001"};
  auto a = emu::bluetooth_headset(emu::bluetooth_row(catalog, "Calvrin"), calvrin, 100);
  auto b = emu::bluetooth_headset(emu::bluetooth_row(catalog, "Trevvan"), trevvan, 110);
  a.insert(a.end(), b.begin(), b.end());
  json scenario{{"devices", a}};
  bring_up(scenario);
  std::map<std::string, std::string> ids;
  for (int n = 0; n < 2; ++n) {
    const auto device = arrival();
    ASSERT_TRUE(device);
    ids[device->model_id()] = device->id();
  }
  ASSERT_TRUE(ui->subscribe(route("/devices/%s/sleep_timer", ids["Calvrin"])));
  const int calvrin_index = index_of((*entry(scenario, "calvrin"))["vortel"], "0108");
  const int trevvan_index = index_of((*entry(scenario, "trevvan"))["vortel"], "0108");

  // A long-sleep row: 300 s as 60 s times 5.
  pd::SleepTimer timer;
  timer.set_shutdown(300);
  EXPECT_EQ(ask(Message::SET, route("/devices/%s/sleep_timer", ids["Calvrin"]), &timer).result().code(), Result::SUCCESS);
  EXPECT_EQ(rfcomm_calls(calvrin_index, 1), std::vector<std::string>{"3c0000050000"});
  // A Trevvan row: one byte.
  timer.set_shutdown(30);
  EXPECT_EQ(ask(Message::SET, route("/devices/%s/sleep_timer", ids["Trevvan"]), &timer).result().code(), Result::SUCCESS);
  EXPECT_EQ(rfcomm_calls(trevvan_index, 1), std::vector<std::string>{"1e"});
  // More than the field carries: refused, nothing sent.
  timer.set_shutdown(70000);
  const auto refused = ask(Message::SET, route("/devices/%s/sleep_timer", ids["Calvrin"]), &timer);
  EXPECT_EQ(refused.result().code(), Result::INVALID_ARG);
  EXPECT_EQ(refused.result().what(), "Setting sleep timer failed.");
  EXPECT_EQ(rfcomm_calls(calvrin_index, 1).size(), 1u);

  personality("calvrin", {{"action", "event"}, {"feature", "0108"}, {"function", 0}, {"data", "0502030c1e3c"}});
  // The broadcasts of the settings above may come first.
  pd::SleepTimer reported;
  const auto broadcast = ui->wait_for([&](const Message& m) {
    return m.verb() == Message::BROADCAST && m.path() == route("/devices/%s/sleep_timer", ids["Calvrin"]) &&
           m.payload().UnpackTo(&reported) && reported.shutdown() != 300;
  });
  ASSERT_TRUE(broadcast);
  EXPECT_EQ(reported.shutdown(), 60u);
  ASSERT_TRUE(reported.has_deep());
  EXPECT_EQ(reported.deep(), 180u);
}

// A Zubrik dock on port 2 with a Trevvan behind it in slot 2, and the same Trevvan on its own
// Bluetooth link, unplugged.
json dock_scenario(const vortelpp_catalog& catalog) {
  emu::emulated_headset dock{"zubrik", {2}, "", "ZB-0001"};
  emu::emulated_headset headset{"trevvan", {}, "00-1b-66-a0-00-02", "TV-0002"};
  auto entries = emu::dock(catalog, emu::usb_row(catalog, "Zubrik", 12), dock, emu::bluetooth_row(catalog, "Trevvan"),
                           headset, 130);
  headset.present = false;
  auto bt = emu::bluetooth_headset(emu::bluetooth_row(catalog, "Trevvan"), headset, 140);
  entries.insert(entries.end(), bt.begin(), bt.end());
  return json{{"devices", entries}};
}

TEST_F(vortel_e2e, the_dock_lights_a_meeting_alert_reports_its_button_and_takes_a_long_name) {
  auto scenario = dock_scenario(catalog);
  bring_up(scenario);
  std::string dock_id;
  for (int n = 0; n < 2; ++n) {
    const auto device = arrival();
    ASSERT_TRUE(device);
    if (device->type() == pd::Device::HUB) dock_id = device->id();
  }
  ASSERT_FALSE(dock_id.empty());
  const auto& vortel = (*entry(scenario, "zubrik"))["vortel"];
  const int led = index_of(vortel, "010D");
  const int join = index_of(vortel, "010F");
  const int name = index_of(vortel, "0101");

  const auto settings = ask(Message::GET, route("/devices/%s/vortelpp_sw_settings", dock_id));
  pd::VortelPPSWSetting setting;
  ASSERT_TRUE(settings.payload().UnpackTo(&setting));
  EXPECT_TRUE(setting.meeting_alert());

  pd::VortelPPLedAction action;
  action.set_action(pd::VortelPPLedAction::PULSE);
  action.set_red(255);
  action.set_duration(0);
  action.set_period(1000);
  ASSERT_TRUE(ui->post(Message::BROADCAST, "/devices/start_meeting_alert", &action));
  ASSERT_TRUE(eventually([&] { return hid_calls(join, 1).size() >= 2; }));
  std::vector<std::pair<int, std::string>> alert;
  for (const auto& p : hid_packets()) {
    if (p.control == 0 && (p.index == led || p.index == join) && p.function <= 1) {
      alert.emplace_back(p.index == led ? 0x10D0 + p.function : 0x10F0 + p.function, p.params);
    }
  }
  const std::vector<std::pair<int, std::string>> expected = {
      {0x10D1, "ff"}, {0x10F1, "000000"}, {0x10D0, "82ff0000ffffffff0a00"}, {0x10F1, "010000"}};
  EXPECT_EQ(alert, expected);

  personality("zubrik", {{"action", "event"}, {"feature", "010F"}, {"function", 0}, {"data", "02"}});
  const auto pressed = ui->wait_for_broadcast("/devices/onetouch_event");
  ASSERT_TRUE(pressed);
  pd::VortelPPButtonEvent event;
  ASSERT_TRUE(pressed->payload().UnpackTo(&event));
  EXPECT_EQ(event.target(), 2u);

  // The dock takes 60 bytes at most: longer names are refused before anything is written, also
  // those whose length's low byte would read as 0 or 44.
  pd::Name long_name;
  for (std::size_t length : {256, 300, 61}) {
    long_name.set_name(std::string(length, 'b'));
    const auto before = hid_packets().size();
    const auto refused = ask(Message::SET, route("/devices/%s/name", dock_id), &long_name);
    EXPECT_EQ(refused.result().code(), Result::INVALID_ARG) << length;
    EXPECT_EQ(refused.result().what(), "Setting device name failed.") << length;
    const auto all = hid_packets();
    for (auto p = all.begin() + static_cast<std::ptrdiff_t>(before); p != all.end(); ++p) {
      EXPECT_FALSE(p->index == name && p->function == 1) << "a name of " << length << " bytes was written";
    }
  }
  long_name.set_name(std::string(60, 'a'));
  const auto before = hid_packets().size();
  const auto set = ask(Message::SET, route("/devices/%s/name", dock_id), &long_name);
  EXPECT_EQ(set.result().code(), Result::SUCCESS);
  // The answer carries the name and the maximum, as a GET's does.
  pd::Name answered;
  ASSERT_TRUE(set.payload().UnpackTo(&answered));
  EXPECT_EQ(answered.name(), std::string(60, 'a'));
  EXPECT_EQ(answered.max_len(), 60u);
  const auto all = hid_packets();
  std::vector<packet> sent(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  ASSERT_EQ(sent.size(), 3u);  // the maximum asked, then the name in two fragments
  EXPECT_EQ(sent[0].index, name);
  EXPECT_EQ(sent[0].function, 3);
  EXPECT_EQ(sent[1].index, name);
  EXPECT_EQ(sent[1].function, 1);
  EXPECT_EQ(sent[1].control, 1) << "another fragment follows";
  EXPECT_EQ(sent[2].control, 2) << "the second and last fragment";

  // The dock names itself in bytes that are not UTF-8: the record shows them as valid UTF-8.
  personality("zubrik", {{"action", "event"}, {"feature", "0101"}, {"function", 0}, {"data", "0341c328"}});
  std::string shown;
  EXPECT_TRUE(eventually([&] {
    pd::Devices listed;
    if (!ask(Message::GET, "/devices").payload().UnpackTo(&listed)) return false;
    for (const auto& d : listed.devices())
      if (d.id() == dock_id) shown = d.user_defined_name();
    return shown == "A\uFFFD(";
  }, 20s)) << shown;

  // A factory reset erases what the dock stored.
  const std::string key = "HUB_Zubrik_ZB-0001";
  processes->stop_agent();
  EXPECT_EQ(processes->device_entry(key)["vortel_sw_setting"], json({{"meetingAlert", true}}));
  ASSERT_TRUE(processes->start_agent());
  ui = std::make_unique<api_client>(processes->socket_path());
  // The agent finds the dock and its headset at its start, before a subscription could hear it.
  ASSERT_TRUE(eventually([&] {
    pd::Devices listed;
    return ask(Message::GET, "/devices").payload().UnpackTo(&listed) && listed.devices_size() == 2;
  }, 20s));
  EXPECT_EQ(ask(Message::SET, route("/devices/%s/factory_reset", dock_id)).result().code(), Result::SUCCESS);
  processes->stop_agent();
  EXPECT_TRUE(processes->device_entry(key).empty());
}

TEST_F(vortel_e2e, a_headset_behind_the_dock_moves_to_its_own_link_when_the_dock_drops_it) {
  auto scenario = dock_scenario(catalog);
  bring_up(scenario);
  const int ping = 1;  // Root's function 1 at index 0
  std::string headset_id;
  for (int n = 0; n < 2; ++n) {
    const auto device = arrival();
    ASSERT_TRUE(device);
    if (device->type() == pd::Device::HEADSET) headset_id = device->id();
  }
  EXPECT_EQ(headset_id, "00:1B:66:A0:00:02");
  // Its pings went through the dock's bridge feature, as SPP frames of the headset's protocol.
  const int bridge = index_of((*entry(scenario, "zubrik"))["vortel"], "0003");
  const auto bridged = hid_calls(bridge, 1);
  ASSERT_FALSE(bridged.empty());
  EXPECT_NE(bridged.front().find("13a0"), std::string::npos) << bridged.front();
  EXPECT_TRUE(rfcomm_writes().empty());

  plug({"trevvan", "trevvan-mic", "trevvan-speaker"});
  ASSERT_TRUE(eventually([&] {
    return count_log("BT channels for device [00-1b-66-a0-00-02]: [1] ") == 1;
  }));
  EXPECT_TRUE(rfcomm_writes().empty()) << "the bridge wins over Bluetooth";

  personality("zubrik", {{"action", "disconnect"}, {"index", 2}});
  ASSERT_TRUE(eventually([&] { return !rfcomm_writes().empty(); }, 15s));
  EXPECT_EQ(rfcomm_writes().front(), "13a00400001c0142ee");
  EXPECT_EQ(rfcomm_packet(rfcomm_writes().front()).function, ping);

  ui->forget_kept();
  command({{"cmd", "unplug"}, {"device", "trevvan"}});
  const auto removal = ui->wait_for_broadcast("/devices/removal", 15s);
  ASSERT_TRUE(removal);
  pd::Device gone;
  ASSERT_TRUE(removal->payload().UnpackTo(&gone));
  EXPECT_EQ(gone.id(), headset_id);
}

// The dock's devices, the dock with its headset behind it announced, and the headset's routes
// answering; the headset's id.
std::string vortel_e2e::bring_up_the_dock_and_its_headset(const json& scenario) {
  bring_up(scenario);
  if (HasFatalFailure()) return {};
  std::string headset_id;
  for (int n = 0; n < 2; ++n) {
    const auto device = arrival();
    if (!device) {
      ADD_FAILURE() << "the dock and its headset were not both announced";
      return {};
    }
    if (device->type() == pd::Device::HEADSET) headset_id = device->id();
  }
  EXPECT_EQ(headset_id, "00:1B:66:A0:00:02");
  EXPECT_TRUE(eventually([&] {
    return ask(Message::GET, route("/battery_state/%s", headset_id)).result().code() == Result::SUCCESS;
  })) << "the headset's routes do not answer";
  return headset_id;
}

const bridged_request bridged_requests[] = {
    {Message::GET, "/battery_state/%s", "failed with fffffff8: Get battery status data failed"},
    {Message::SET, "/devices/%s/misc/rotate_to_mute", "failed with ffffffff: Setting Rotate to mute failed."},
    {Message::GET, "/devices/%s/misc/voice_notification", "failed with ffffffff: Get Voice notification failed"},
};

// The request posted, and its bridged write waiting at the emulator.
void vortel_e2e::post_held_bridged_request(const bridged_request& r, const std::string& headset_id) {
  pd::HeadsetMisc misc;
  misc.set_rotate_to_mute(true);
  ASSERT_TRUE(ui->post(r.verb, route(r.path, headset_id), r.verb == Message::SET ? &misc : nullptr));
  ASSERT_TRUE(processes->emulator().wait_held("zubrik"));
}

// The agent told to stop while a request to the headset behind the dock waits for its write,
// which the dock takes no more: the headset's worker gives the write up and the dock's bridge
// gives up the dock's own write that carries it, so the request answers its failure, nothing
// more goes out to the dock, and the agent ends within a few seconds, the write still unanswered
// at the emulator. Before, the bridge dropped the give-up and the dock's write waited out the
// bus's 5 s, which held the stop as long.
TEST_F(vortel_e2e, a_stop_ends_a_request_to_the_docks_headset_whose_write_the_dock_never_answers) {
  for (const auto& r : bridged_requests) {
    SCOPED_TRACE(r.path);
    const auto headset_id = bring_up_the_dock_and_its_headset(dock_scenario(catalog));
    ASSERT_FALSE(HasFatalFailure());
    command({{"cmd", "hold"}, {"device", "zubrik"}, {"op", "hid_output"}});
    ASSERT_NO_FATAL_FAILURE(post_held_bridged_request(r, headset_id));
    const auto written = processes->emulator().requests("hid_output");
    ui.reset();
    EXPECT_EQ(processes->stop_agent(hvx::testing::prompt_stop_limit), 0) << "the agent did not end within 4 s";
    EXPECT_EQ(processes->emulator().command({{"cmd", "held"}, {"device", "zubrik"}})["held"], 1)
        << "the dock's write was answered, not given up";
    EXPECT_EQ(processes->emulator().requests("hid_output"), written) << "the dock was written to after the agent was told to stop";
    const std::string verb = r.verb == Message::SET ? "SET" : "GET";
    EXPECT_EQ(count_log("Request ([" + verb + " " + route(r.path, headset_id) + "]) " + r.failure), 1);
    ui.reset();
    processes.reset();
  }
}

// The dock unplugged while a request to the headset behind it waits for its write, which the
// dock holds for 4 s before it answers: the dock's removal gives up the write it carries for the
// headset, and the headset is removed with the dock while that write still waits at the
// emulator. Before, the dock's removal waited for the write (the bus's answer or its 5 s time-out)
// before it told the headset's removal.
TEST_F(vortel_e2e, the_docks_headset_goes_with_the_dock_unplugged_under_its_write) {
  const auto scenario = dock_scenario(catalog);
  const auto headset_id = bring_up_the_dock_and_its_headset(scenario);
  ASSERT_FALSE(HasFatalFailure());
  ui->forget_kept();
  command({{"cmd", "hold"}, {"device", "zubrik"}, {"op", "hid_output"}, {"ms", 4000}});
  ASSERT_NO_FATAL_FAILURE(post_held_bridged_request(bridged_requests[0], headset_id));
  for (const auto& d : scenario["devices"]) {
    const std::string id = d["id"];
    if (id.rfind("zubrik", 0) == 0 && d.value("present", true)) command({{"cmd", "unplug"}, {"device", id}});
  }
  pd::Device gone;
  const auto removal = ui->wait_for([&](const Message& m) {
    return m.path() == "/devices/removal" && m.payload().UnpackTo(&gone) && gone.id() == headset_id;
  }, 20s);
  ASSERT_TRUE(removal) << "the headset was not removed with the dock";
  EXPECT_EQ(processes->emulator().command({{"cmd", "held"}, {"device", "zubrik"}})["held"], 1)
      << "the headset's removal waited for the dock's write";
  ui.reset();
  // Under a sanitizer a report changes the exit status.
  EXPECT_EQ(processes->stop_agent(), 0);
}

TEST_F(vortel_e2e, earbuds_that_swap_roles_describe_the_new_primary_first) {
  emu::emulated_headset buds{"tovalk", {}, "00-1b-66-d0-00-01", "TK-0001"};
  buds.firmware[0] = 6;
  buds.firmware[1] = 23;
  buds.firmware[2] = 0;
  bring_up(json{{"devices", emu::earbuds(emu::bluetooth_row(catalog, "Tovalk"), catalog.secondary_rows().front(), buds,
                                         "TK-0002", 150)}});
  ASSERT_TRUE(ui->subscribe("/devices/state_changed"));
  const auto device = arrival();
  ASSERT_TRUE(device);
  // The secondary earbud joins the box once the primary's bridge has read it.
  ASSERT_TRUE(eventually([&] {
    pd::Devices listed;
    return ask(Message::GET, "/devices").payload().UnpackTo(&listed) && listed.devices_size() == 1 &&
           interface_serials(listed.devices(0)) == std::vector<std::string>{"TK-0001", "TK-0002"};
  }));
  ui->forget_kept();
  personality("tovalk", {{"action", "role_switch"}});
  pd::Device changed;
  const auto broadcast = ui->wait_for([&](const Message& m) {
    return m.path() == "/devices/state_changed" && m.payload().UnpackTo(&changed) &&
           interface_serials(changed) == std::vector<std::string>{"TK-0002", "TK-0001"};
  });
  ASSERT_TRUE(broadcast) << "no description with the earbuds swapped";
  EXPECT_EQ(changed.id(), device->id());
  // The right earbud leads now.
  const auto& primary = changed.virtual_device().modes(0).interfaces(0);
  EXPECT_EQ(primary.orientation(), pd::DeviceInterface::RIGHT);
}

}  // namespace
}  // namespace hvx::vortel_e2e
