// The Vexo family in the real programs: the device emulator with the family's emulated
// devices, CadroUpdater and CadroAgent under one CADRO_ROOT, and this test as the user
// interface on the agent's socket.
#include <gtest/gtest.h>

#include <algorithm>

#include "agent/devices/vexo/emulation/emulated_vexo.h"
#include "agent_suite.hpp"
#include "common/ipc/protobuf_json.h"
#include "common/testing/cadro_root_test.h"
#include "proto/hvx/protocol/devices.pb.h"
#include "proto/hvx/protocol/haptic.pb.h"
#include "vexo_e2e_support.h"

namespace hvx::vexo_e2e {
namespace {

using hvx::protocol::Message;
using hvx::protocol::Result;
using hvx::protocol::devices::Device;
using hvx::protocol::devices::Devices;
using hvx::testing::api_client;
using hvx::testing::eventually;
using hvx::testing::suite;
namespace emu = hvx::devices::emulation;
using json = nlohmann::json;
using namespace std::chrono_literals;

const std::string mouse_id = "2B9A_B019_2304HM0001";
const std::string keyboard_id = "2B9A_B415_2305LK0007";
const std::string light_id = "2B9A_C921_2306RL0042";
const std::string light2_id = "2B9A_C921_2306RL0043";
const std::string light_ble_id = "2B9A_C922_2306RL0042";

json payload_of(const Message& m) {
  if (!m.has_payload()) return nullptr;
  auto j = hvx::util::protobuf::to_json(m, false).value("payload", json());
  if (j.is_object()) j.erase("@type");
  return j;
}

class vexo_e2e : public hvx::testing::cadro_root_test {
 protected:
  std::vector<emu::emulated_vexo> devices(bool present) {
    auto light2 = emu::rgb_light("light2");
    light2.serial = "2306RL0043";
    light2.first_index = 80;
    light2.ports = {6};
    std::vector<emu::emulated_vexo> list{emu::haptic_mouse(), emu::light_keyboard(), emu::serial_less_presenter(),
                                         emu::rgb_light(), emu::rgb_light_bluetooth(), light2};
    for (auto& d : list) d.present = present;
    return list;
  }
  void bring_up(bool present) { bring_up_with(devices(present)); }
  void bring_up_with(std::vector<emu::emulated_vexo> list) {
    devices_ = std::move(list);
    processes = std::make_unique<suite>(root(), emu::vexo_scenario(devices_),
                                        "presenters_support_enabled = true\nstervo_dfu_enabled = true\n");
    ASSERT_TRUE(processes->emulator_ready());
    ASSERT_TRUE(processes->start());
    connect();
  }
  void connect() {
    ui = std::make_unique<api_client>(processes->socket_path());
    ASSERT_TRUE(ui->connected());
    for (const char* path : {"/devices/arrival", "/devices/removal"}) ASSERT_TRUE(ui->subscribe(path)) << path;
  }
  const emu::emulated_vexo& device(const std::string& id) {
    return *std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) { return d.id == id; });
  }
  void plug(const std::string& id) {
    ASSERT_EQ(processes->emulator().command({{"cmd", "plug"}, {"device", id}})["ok"], true) << id;
  }
  void unplug(const std::string& id) {
    ASSERT_EQ(processes->emulator().command({{"cmd", "unplug"}, {"device", id}})["ok"], true) << id;
  }
  std::optional<Device> announcement(const std::string& path, const std::string& id) {
    auto m = ui->wait_for([&](const Message& b) {
      Device d;
      return b.verb() == Message::BROADCAST && b.path() == path && b.payload().UnpackTo(&d) && d.id() == id;
    });
    if (!m) return std::nullopt;
    Device d;
    m->payload().UnpackTo(&d);
    return d;
  }
  // Every device listed by GET "/devices", by id.
  std::map<std::string, Device> listed() {
    std::map<std::string, Device> out;
    auto reply = ui->ask(Message::GET, "/devices");
    Devices list;
    if (reply && reply->payload().UnpackTo(&list)) {
      for (const auto& d : list.devices()) out[d.id()] = d;
    }
    return out;
  }
  Message ask(Message::Verb verb, const std::string& path, const google::protobuf::Message* payload = nullptr) {
    auto reply = ui->ask(verb, path, payload);
    EXPECT_TRUE(reply) << path;
    return reply.value_or(Message());
  }
  std::vector<std::string> reports() { return emulated_vexo_devices(processes->emulator()).reports(); }
  bool saw_report(const std::string& report, std::size_t count = 1) {
    return emulated_vexo_devices(processes->emulator()).saw_report(report, count);
  }
  json personality(const std::string& id, json command) {
    return emulated_vexo_devices(processes->emulator()).personality(id, std::move(command));
  }
  std::optional<json> next_broadcast(const std::string& path) {
    auto m = ui->wait_for([&](const Message& b) { return b.verb() == Message::BROADCAST && b.path() == path; });
    if (!m) return std::nullopt;
    return payload_of(*m);
  }
  std::string agent_log() { return hvx::testing::read_file(processes->agent_log()); }
  void stop_beside_devices_that_take_nothing(const std::vector<emu::emulated_vexo>& list, std::size_t listed_count);

  std::vector<emu::emulated_vexo> devices_;
  std::unique_ptr<suite> processes;
  std::unique_ptr<api_client> ui;
};

TEST_F(vexo_e2e, DevicesArriveWithTheirCapabilitiesTheTwinIsSkippedAndUnpluggingRemoves) {
  bring_up(false);
  for (const char* id : {"mouse", "keyboard", "presenter", "light"}) plug(id);
  const auto mouse = announcement("/devices/arrival", mouse_id);
  ASSERT_TRUE(mouse);
  EXPECT_EQ(mouse->display_name(), "Vexo Stervo Haptic Mouse");
  EXPECT_TRUE(mouse->capabilities().haptic_feedback());
  EXPECT_TRUE(mouse->capabilities().battery_status());
  EXPECT_TRUE(mouse->capabilities().silent_fw_transfer());
  EXPECT_FALSE(mouse->capabilities().light_measurement());
  const auto keyboard = announcement("/devices/arrival", keyboard_id);
  ASSERT_TRUE(keyboard);
  EXPECT_TRUE(keyboard->capabilities().light_measurement());
  EXPECT_FALSE(keyboard->capabilities().haptic_feedback());
  const auto light = announcement("/devices/arrival", light_id);
  ASSERT_TRUE(light);
  EXPECT_TRUE(light->capabilities().rgb_light());
  EXPECT_TRUE(light->capabilities().device_rename());
  EXPECT_FALSE(light->capabilities().battery_status());
  // The presenter has no serial number: its id is its interface's native id.
  ASSERT_TRUE(eventually([&] {
    const auto all = listed();
    return std::any_of(all.begin(), all.end(), [](const auto& d) { return d.second.display_name() == "Vexo Halvern Presenter"; });
  }));

  plug("light-ble");
  ASSERT_TRUE(eventually([&] { return agent_log().find("skip secondary device [" + light_ble_id + "]") != std::string::npos; }));
  EXPECT_EQ(listed().count(light_ble_id), 0u);
  EXPECT_EQ(listed().count(light_id), 1u);

  unplug("mouse");
  const auto removed = announcement("/devices/removal", mouse_id);
  ASSERT_TRUE(removed);
  EXPECT_EQ(listed().count(mouse_id), 0u);
}

// The mouse unplugged while the agent writes to it (the emulated mouse holds its answer): the
// agent lets the write end before the transport goes, drops the mouse, and takes it back with
// its routes once it is plugged in again.
TEST_F(vexo_e2e, AMouseUnpluggedWhileTheAgentWritesToItComesBackWhenPluggedInAgain) {
  bring_up(true);
  ASSERT_TRUE(eventually([&] { return listed().count(mouse_id) == 1; }));
  ASSERT_EQ(processes->emulator().command({{"cmd", "hold"}, {"device", "mouse"}, {"op", "hid_output"}})["ok"], true);
  hvx::protocol::haptic::HapticPlayRequest play;
  play.set_waveform(hvx::protocol::haptic::SHARP_STATE_CHANGE);
  ASSERT_TRUE(ui->post(Message::SET, "/devices/" + mouse_id + "/haptic/play", &play));
  ASSERT_TRUE(processes->emulator().wait_held("mouse"));
  unplug("mouse");
  auto released = processes->emulator().release_after("mouse", std::chrono::milliseconds(300), "hid_close");
  ASSERT_TRUE(announcement("/devices/removal", mouse_id));
  released.get();
  EXPECT_EQ(listed().count(mouse_id), 0u);

  plug("mouse");
  ASSERT_TRUE(announcement("/devices/arrival", mouse_id));
  // Its routes stand a moment after its arrival is announced.
  EXPECT_TRUE(eventually([&] { return ask(Message::GET, "/battery_state/" + mouse_id).result().code() == Result::SUCCESS; }));
  EXPECT_EQ(ask(Message::SET, "/devices/" + mouse_id + "/haptic/play", &play).result().code(), Result::SUCCESS);
  ui.reset();
  // Under a sanitizer a report changes the exit status.
  EXPECT_EQ(processes->stop_agent(), 0);
}

// The agent told to stop while a mouse that never answers a write is opening: the write under way
// is given up, no further request goes out, and the agent ends within a few seconds. Before,
// every request of the opening waited out the bus's 5 s in turn, and then the write under way
// still did.
TEST_F(vexo_e2e, AStopWhileAMouseThatNeverAnswersOpensSendsItNothingMore) {
  bring_up(false);
  ASSERT_EQ(processes->emulator().command({{"cmd", "hold"}, {"device", "mouse"}, {"op", "hid_output"}})["ok"], true);
  plug("mouse");
  ASSERT_TRUE(processes->emulator().wait_held("mouse"));
  const auto written_before = processes->emulator().requests("hid_output").size();
  EXPECT_EQ(processes->stop_agent(hvx::testing::prompt_stop_limit), 0) << "the agent did not end within 4 s";
  EXPECT_EQ(processes->emulator().requests("hid_output").size(), written_before)
      << "the opening wrote to the mouse after the agent was told to stop";
  EXPECT_EQ(agent_log().find("announcing arrival for box [" + mouse_id + "]"), std::string::npos);
}

// Devices whose links stay up but which take no more data (every transfer held from a moment
// on), a GET of the mouse under way, and the agent told to stop: the request's write is given up
// and the request answers its failure; no device gets more than one write after the stop (the
// first of a detach or of an opening, which the stop gives up too), and the request's is not
// tried again. Before, the request's write waited out the bus's 5 s, which held the stop as long.
void vexo_e2e::stop_beside_devices_that_take_nothing(const std::vector<emu::emulated_vexo>& list, std::size_t listed_count) {
  bring_up_with(list);
  ASSERT_TRUE(eventually([&] { return listed().size() == listed_count && listed().count(mouse_id) == 1; }, 20s));
  for (const auto& d : list) ASSERT_EQ(processes->emulator().command({{"cmd", "hold"}, {"device", d.id}})["ok"], true);
  ASSERT_TRUE(ui->post(Message::GET, "/battery_state/" + mouse_id));
  ASSERT_TRUE(processes->emulator().wait_held("mouse"));
  const auto before = processes->emulator().requests("hid_output");
  const std::string request = before.back()["data"];
  ui.reset();
  EXPECT_EQ(processes->stop_agent(hvx::testing::prompt_stop_limit), 0) << "the agent did not end within 4 s";
  for (const auto& [handle, written] : emulated_vexo_devices(processes->emulator()).reports_after(before.size())) {
    EXPECT_EQ(written.size(), 1u) << "handle " << handle << " was written to after a write it did not answer";
    EXPECT_EQ(std::count(written.begin(), written.end(), request), 0) << "the request's write was tried again";
  }
  const auto messages = hvx::testing::log_messages(processes->agent_log());
  EXPECT_EQ(std::count(messages.begin(), messages.end(),
                       "Request ([GET /battery_state/" + mouse_id + "]) failed with ffffffff: Get BatteryUnifiedLevelStatus status data failed"),
            1);
}

TEST_F(vexo_e2e, AStopEndsARequestWhoseWriteAMouseNeverAnswers) {
  stop_beside_devices_that_take_nothing({emu::haptic_mouse()}, 1);
}

TEST_F(vexo_e2e, AStopEndsARequestWhileNoDeviceTakesData) {
  // The devices of vexo.json; the Bluetooth twin of the light is not listed.
  stop_beside_devices_that_take_nothing({emu::haptic_mouse(), emu::light_keyboard(), emu::serial_less_presenter(),
                                         emu::presenter_remote(), emu::rgb_light(), emu::rgb_light_bluetooth()},
                                        5);
}

TEST_F(vexo_e2e, BatteryLightLevelAndHapticsAreServed) {
  bring_up(true);
  ASSERT_TRUE(eventually([&] { return listed().count(mouse_id) && listed().count(keyboard_id); }));
  const auto battery = ask(Message::GET, "/battery_state/" + mouse_id);
  ASSERT_EQ(battery.result().code(), Result::SUCCESS);
  EXPECT_EQ(payload_of(battery), (json{{"detailedPercentage", 55}, {"userPercentage", 55}, {"chargingStatus", "FULLCHARGE"}}));
  EXPECT_EQ(ask(Message::GET, "/devices/" + mouse_id + "/battery_state").result().code(), Result::NO_SUCH_PATH);
  ASSERT_TRUE(ui->subscribe("/battery_state/" + mouse_id));
  ASSERT_TRUE(personality("mouse", {{"action", "event"}, {"feature", "1000"}, {"event", 0}, {"data", "283204"}})["ok"]);
  EXPECT_EQ(next_broadcast("/battery_state/" + mouse_id),
            (json{{"detailedPercentage", 40}, {"userPercentage", 40}, {"chargingStatus", "SLOWCHARGING"}}));

  const auto& kbd = device("keyboard");
  const auto measured = ask(Message::GET, "/devices/" + keyboard_id + "/light_measurement");
  EXPECT_EQ(measured.result().code(), Result::SUCCESS);
  EXPECT_FALSE(measured.has_payload());
  EXPECT_TRUE(saw_report(emu::request_report(kbd, "4303", 1, 0xD, "0100")));
  ASSERT_TRUE(ui->subscribe("/devices/" + keyboard_id + "/light_measurement"));
  ASSERT_TRUE(personality("keyboard", {{"action", "event"}, {"feature", "4303"}, {"event", 0}, {"data", "012c"}})["ok"]);
  EXPECT_EQ(next_broadcast("/devices/" + keyboard_id + "/light_measurement"), (json{{"luxValue", 300}}));

  hvx::protocol::haptic::HapticPlayRequest play;
  play.set_waveform(hvx::protocol::haptic::SHARP_STATE_CHANGE);
  EXPECT_EQ(ask(Message::SET, "/devices/" + mouse_id + "/haptic/play", &play).result().code(), Result::SUCCESS);
  EXPECT_TRUE(saw_report(emu::request_report(device("mouse"), "19b0", 4, 0xD, "00")));
}

TEST_F(vexo_e2e, TheKeyboardLinksTheMouseAndAnUnmanagedKeyboardKeepsItsBatteryAcrossARestart) {
  bring_up(true);
  ASSERT_TRUE(eventually([&] { return listed().count(mouse_id) && listed().count(keyboard_id); }));
  std::optional<json> links;
  ASSERT_TRUE(eventually([&] {
    links = payload_of(ask(Message::GET, "/devices/" + keyboard_id + "/quorrel"));
    return links->contains("devices");
  }));
  EXPECT_EQ((*links)["devices"], json::array({{{"enabled", true}, {"deviceId", mouse_id}}}));
  hvx::protocol::devices::VedaRevava unlink;
  auto* entry = unlink.add_devices();
  entry->set_device_id(mouse_id);
  entry->set_enabled(false);
  EXPECT_EQ(ask(Message::SET, "/devices/" + keyboard_id + "/quorrel", &unlink).result().code(), Result::SUCCESS);
  for (const char* host : {"00", "01", "02"}) {
    EXPECT_TRUE(saw_report(emu::request_report(device("mouse"), "1814", 3, 0xD, std::string(host) + "00"))) << host;
  }

  hvx::protocol::devices::CommonSettings unmanaged;
  unmanaged.set_cadro_managed(false);
  EXPECT_EQ(ask(Message::SET, "/devices/" + keyboard_id + "/common_settings", &unmanaged).result().code(), Result::SUCCESS);
  EXPECT_EQ(ask(Message::GET, "/devices/" + keyboard_id + "/hosts_info").result().code(), Result::NO_SUCH_PATH);
  EXPECT_EQ(ask(Message::GET, "/battery_state/" + keyboard_id).result().code(), Result::SUCCESS);

  ui.reset();
  processes->stop_agent();
  ASSERT_TRUE(processes->start_agent());
  connect();
  ASSERT_TRUE(eventually([&] { return listed().count(keyboard_id) == 1; }));
  EXPECT_EQ(ask(Message::GET, "/devices/" + keyboard_id + "/hosts_info").result().code(), Result::NO_SUCH_PATH);
  EXPECT_EQ(ask(Message::GET, "/battery_state/" + keyboard_id).result().code(), Result::SUCCESS);
  EXPECT_EQ(payload_of(ask(Message::GET, "/devices/" + keyboard_id + "/common_settings")), (json{{"cadroManaged", false}}));
}

TEST_F(vexo_e2e, LightsClampRefuseWriteTheirEffectReloadAndSync) {
  bring_up(true);
  ASSERT_TRUE(eventually([&] { return listed().count(light_id) && listed().count(light2_id); }));
  const auto& light = device("light");
  // The first start writes the default colour to the first effect of the first cluster.
  EXPECT_TRUE(saw_report(emu::request_report(light, "8071", 1, 0xD, "000000c8ff0000000000000003")));

  ASSERT_TRUE(ui->subscribe("/devices/" + light_id + "/illumination"));
  hvx::protocol::devices::IlluminationLight bright;
  bright.set_brightness(500);
  EXPECT_EQ(ask(Message::SET, "/devices/" + light_id + "/illumination", &bright).result().code(), Result::SUCCESS);
  EXPECT_EQ(next_broadcast("/devices/" + light_id + "/illumination"), (json{{"brightnessClamped", 400}}));

  hvx::protocol::devices::RgbEffect red;
  red.mutable_fixed()->mutable_color()->set_r(300);
  const auto refused = ask(Message::SET, "/devices/" + light_id + "/rgb_effects", &red);
  EXPECT_EQ(refused.result().code(), Result::INVALID_ARG);
  EXPECT_EQ(refused.result().what(), "Wrong format of RGBEffect request");
  EXPECT_EQ(payload_of(ask(Message::GET, "/devices/" + light_id + "/rgb_effects")),
            (json{{"fixed", {{"color", {{"r", 0}, {"g", 200}, {"b", 255}}}, {"control", "DEFAULT"}}}}));

  // Another program set the light's software control: read again one period later, once.
  const auto read_report = emu::request_report(light, "8071", 5, 0xD, "00");
  const long long sent = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
  ASSERT_TRUE(personality("light", {{"action", "external"}, {"feature", "8071"}, {"function", 5}, {"swid", 2}, {"data", "01"}})["ok"]);
  ASSERT_TRUE(saw_report(read_report));
  long long read_at = 0;
  std::size_t reads = 0;
  for (const auto& r : processes->emulator().timed_requests("hid_output")) {
    if (r.request.value("data", std::string()) != read_report) continue;
    read_at = r.time_ms;
    ++reads;
  }
  EXPECT_EQ(reads, 1u);
  EXPECT_GE(read_at - sent, 190);

  // The two lights in sync: one stored group.
  hvx::protocol::devices::RgbEffectsSync sync;
  auto* other = sync.add_sync_devices();
  other->set_sync(true);
  other->set_id(light2_id);
  EXPECT_EQ(ask(Message::SET, "/devices/" + light_id + "/rgb_effects_sync", &sync).result().code(), Result::SUCCESS);
  ASSERT_TRUE(eventually([&] {
    return payload_of(ask(Message::GET, "/devices/" + light2_id + "/rgb_effects_sync")) ==
           json{{"syncDevices", {{{"sync", true}, {"id", light_id}}}}};
  }));

  // A 31-byte name is kept by the agent for the light without a name feature; 32 bytes are not.
  hvx::protocol::devices::Name name;
  name.set_name(std::string(31, 'L'));
  EXPECT_EQ(ask(Message::SET, "/devices/" + light_id + "/name", &name).result().code(), Result::SUCCESS);
  name.set_name(std::string(32, 'L'));
  const auto too_long = ask(Message::SET, "/devices/" + light_id + "/name", &name);
  EXPECT_EQ(too_long.result().code(), Result::INVALID_ARG);
  EXPECT_EQ(too_long.result().what(), "Setting device friendly name failed.");
  // A payload of another type is answered by the route, under the request's id.
  hvx::protocol::devices::LightMeasurement lux;
  lux.set_lux_value(5);
  const auto wrong = ask(Message::SET, "/devices/" + light_id + "/name", &lux);
  EXPECT_EQ(wrong.result().code(), Result::INVALID_ARG);
  EXPECT_EQ(wrong.result().what(), "Wrong format of friendly name request");

  ui.reset();
  processes->stop_agent();
  const auto stored = processes->device_entry("STREAMING_LIGHT_prism_2306RL0042");
  EXPECT_EQ(stored["friendly_name_settings"], (json{{"name", std::string(31, 'L')}, {"maxLen", 31}}));
  const auto settings = processes->exported_settings();
  json groups;
  for (const auto& entry : settings["devicesSettings"]) {
    if (entry.value("deviceId", "") != "global") continue;
    for (const auto& value : entry["settings"]) {
      if (value.value("param", "") == "rgb_effects_sync_settings") groups = json::parse(value.value("stringValue", "{}"));
    }
  }
  ASSERT_EQ(groups["syncGroups"].size(), 1u) << groups.dump();
  EXPECT_EQ(groups["syncGroups"][0]["deviceKeys"],
            json::array({"STREAMING_LIGHT_prism_2306RL0042", "STREAMING_LIGHT_prism_2306RL0043"}));
}

}  // namespace
}  // namespace hvx::vexo_e2e
