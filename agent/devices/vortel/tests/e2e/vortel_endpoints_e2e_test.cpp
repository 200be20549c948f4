// The headset's feature endpoints in the real programs: the emulated headset answers from the
// function table the test writes, CadroAgent serves the endpoints' routes on its socket and the
// test, as the user interface, reads the bytes the headset received.
#include <gtest/gtest.h>

#include <map>

#include "agent/devices/vortel/emulation/emulated_vortel.h"
#include "agent/devices/vortel/tests/e2e/vortel_e2e_support.h"
#include "agent_suite.hpp"
#include "common/testing/cadro_root_test.h"
#include "proto/hvx/protocol/devices.pb.h"
#include "proto/hvx/protocol/util.pb.h"
#include "proto/hvx/protocol/wireless.pb.h"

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
namespace pw = hvx::protocol::wireless;
using namespace std::chrono_literals;

constexpr char short_waits[] = "vortel_transport_period_ms = 50\nvortel_delayed_start_ms = 100\n";

// The rows in place of what the emulated product answers for the same functions.
void answer(json& vortel, const std::vector<json>& rows) {
  auto& functions = vortel["functions"];
  for (const auto& row : rows) {
    for (auto it = functions.begin(); it != functions.end();) {
      it = (*it)["feature"] == row["feature"] && (*it)["function"] == row["function"] ? functions.erase(it) : it + 1;
    }
    functions.push_back(row);
  }
}

json fixed(const char* feature, int function, const char* hex) {
  return {{"feature", feature}, {"function", function}, {"answer", hex}};
}
json stored(const char* feature, int function, const char* hex) {
  return {{"feature", feature}, {"function", function}, {"value", hex}};
}
json storing(const char* feature, int function, int into) {
  return {{"feature", feature}, {"function", function}, {"stores", into}};
}

class vortel_endpoints_e2e : public hvx::testing::cadro_root_test {
 protected:
  // The scenario's devices are plugged once the user interface listens, a group at a time: the
  // next once the headset has had requests (a wired headset's audio devices find it through its
  // USB device, which the agent must know first). The id of the first arrival.
  std::string bring_up(json scenario, const std::vector<std::vector<std::string>>& groups, bool rfcomm,
                       std::optional<pd::Device::Type> type = std::nullopt) {
    rfcomm_ = rfcomm;
    for (auto& d : scenario["devices"]) d["present"] = false;
    processes = std::make_unique<suite>(root(), scenario, short_waits);
    if (!processes->emulator_ready() || !processes->start()) return {};
    ui = std::make_unique<api_client>(processes->socket_path());
    if (!ui->connected() || !ui->subscribe("/devices/arrival")) return {};
    for (const auto& group : groups) {
      // The ping and the identity's four requests.
      if (&group != &groups.front() && !eventually([&] { return sent().size() >= 5; }, 10s)) return {};
      for (const auto& id : group) {
        if (processes->emulator().command({{"cmd", "plug"}, {"device", id}})["ok"] != true) return {};
      }
    }
    pd::Device device;
    const auto m = ui->wait_for(
        [&](const Message& x) {
          return x.verb() == Message::BROADCAST && x.path() == "/devices/arrival" && x.payload().UnpackTo(&device) &&
                 (!type || device.type() == *type);
        },
        20s);
    if (!m) return {};
    return device.id();
  }
  void TearDown() override {
    ui.reset();
    processes.reset();
    cadro_root_test::TearDown();
  }
  void personality(const std::string& device, json cmd) {
    cmd["cmd"] = "personality";
    cmd["device"] = device;
    ASSERT_EQ(processes->emulator().command(cmd)["ok"], true) << cmd.dump();
  }
  std::vector<packet> sent() {
    std::vector<packet> out;
    for (const auto& r : processes->emulator().requests(rfcomm_ ? "rfcomm_write" : "hid_output")) {
      out.push_back(rfcomm_ ? rfcomm_packet(r["data"]) : hid_packet(r["data"]));
    }
    return out;
  }
  // The parameters of every request to one function of one feature index.
  std::vector<std::string> calls(int index, int function) {
    std::vector<std::string> out;
    for (const auto& c : sent()) {
      if (c.index == index && c.function == function) out.push_back(c.params);
    }
    return out;
  }
  Message ask(Message::Verb verb, const std::string& path, const google::protobuf::Message* payload = nullptr) {
    auto reply = ui->ask(verb, path, payload, 15s);
    return reply ? *reply : Message();
  }
  template <class M>
  std::optional<M> broadcast_on(const std::string& path, std::function<bool(const M&)> wanted = nullptr,
                                std::chrono::milliseconds limit = 10s) {
    M out;
    const auto m = ui->wait_for(
        [&](const Message& x) {
          return x.verb() == Message::BROADCAST && x.path() == path && x.payload().UnpackTo(&out) &&
                 (!wanted || wanted(out));
        },
        limit);
    if (!m) return std::nullopt;
    return out;
  }

  const vortelpp_catalog catalog;
  std::unique_ptr<suite> processes;
  std::unique_ptr<api_client> ui;
  bool rfcomm_ = false;
};

// A Calvrin over Bluetooth: battery state and saver, sidetone, mute and wind detection.
json calvrin_scenario(const vortelpp_catalog& catalog) {
  emu::emulated_headset calvrin{"calvrin", {}, "00-1b-66-c0-00-01", "CV-0001"};
  auto entries = emu::bluetooth_headset(emu::bluetooth_row(catalog, "Calvrin"), calvrin, 100);
  auto& vortel = entry_of(entries, "calvrin")["vortel"];
  answer(vortel, {fixed("0104", 0, "5550"),  // one byte short of a state
                  stored("0618", 0, "0102"), storing("0618", 1, 0),
                  stored("0500", 0, "00"), storing("0500", 1, 0), stored("0500", 2, "00"), storing("0500", 3, 2),
                  // States 0x0001 and 0x0007: wind is the second bit.
                  fixed("0116", 0, "0200010007"), fixed("0116", 1, "0140")});
  return json{{"devices", entries}};
}

TEST_F(vortel_endpoints_e2e, a_bluetooth_headset_reports_battery_saver_sidetone_mute_and_wind) {
  auto scenario = calvrin_scenario(catalog);
  const auto id = bring_up(scenario, {{"calvrin", "calvrin-mic", "calvrin-speaker"}}, true);
  ASSERT_FALSE(id.empty());
  const auto& vortel = entry_of(scenario["devices"], "calvrin")["vortel"];
  const int saver = index_of(vortel, "0618");
  const int audio = index_of(vortel, "0500");
  const std::string battery_route = route("/battery_state/%s", id);
  const std::string saver_route = route("/devices/%s/battery_saver", id);
  const std::string level_route = route("/devices/%s/audio/sidetone_level", id);
  const std::string wind_route = route("/devices/%s/wind_detected", id);
  for (const auto& path : {battery_route, saver_route, level_route, wind_route}) ASSERT_TRUE(ui->subscribe(path));

  // Battery: an answer of two bytes is a failed read; an event is broadcast as it comes, a
  // charging code beyond the known ones as UNKNOWN.
  const auto state = ask(Message::GET, battery_route);
  EXPECT_EQ(state.result().code(), Result::FAULTED);
  EXPECT_EQ(state.result().what(), "Get battery status data failed");
  personality("calvrin", {{"action", "event"}, {"feature", "0104"}, {"function", 0}, {"data", "555007"}});
  const auto battery = broadcast_on<pw::BatterySimple>(battery_route);
  ASSERT_TRUE(battery);
  EXPECT_EQ(battery->detailed_percentage(), 85u);
  EXPECT_EQ(battery->user_percentage(), 80u);
  EXPECT_EQ(battery->charging_status(), pw::BatterySimple::UNKNOWN);

  // Battery saver: read, written as two bytes and echoed; a value its byte cannot carry is
  // refused and nothing is sent; the headset's own change is broadcast.
  pd::BatterySaver eco;
  ASSERT_TRUE(ask(Message::GET, saver_route).payload().UnpackTo(&eco));
  EXPECT_EQ(eco.mode(), 1u);
  EXPECT_EQ(eco.flags(), 2u);
  eco.set_mode(3);
  eco.set_flags(0);
  const auto written = ask(Message::SET, saver_route, &eco);
  EXPECT_EQ(written.result().code(), Result::SUCCESS);
  pd::BatterySaver echoed;
  ASSERT_TRUE(written.payload().UnpackTo(&echoed));
  EXPECT_EQ(echoed.mode(), 3u);
  EXPECT_EQ(calls(saver, 1), std::vector<std::string>{"0300"});
  eco.set_mode(257);
  const auto refused_eco = ask(Message::SET, saver_route, &eco);
  EXPECT_EQ(refused_eco.result().code(), Result::INVALID_ARG);
  EXPECT_EQ(refused_eco.result().what(), "Set battery saver wrong format");
  EXPECT_EQ(calls(saver, 1).size(), 1u);
  personality("calvrin", {{"action", "event"}, {"feature", "0618"}, {"function", 0}, {"data", "05"}});
  const auto saver_event = broadcast_on<pd::BatterySaver>(saver_route);
  ASSERT_TRUE(saver_event);
  EXPECT_EQ(saver_event->mode(), 5u);
  EXPECT_EQ(saver_event->flags(), 0u);

  // Sidetone level: -3 goes as its low byte; the headset answers it back in sign and magnitude.
  pd::HeadsetAudio level;
  level.set_sidetone_level(-3);
  EXPECT_EQ(ask(Message::SET, level_route, &level).result().code(), Result::SUCCESS);
  EXPECT_EQ(calls(audio, 3), std::vector<std::string>{"fd"}) << "a kind other than 7 does not save with 255";
  personality("calvrin", {{"action", "set"}, {"feature", "0500"}, {"function", 2}, {"value", "13"}});
  pd::HeadsetAudio read;
  ASSERT_TRUE(ask(Message::GET, level_route).payload().UnpackTo(&read));
  EXPECT_EQ(read.sidetone_level(), -3);
  for (int outside : {16, -16, 253}) {
    level.set_sidetone_level(outside);
    const auto refused = ask(Message::SET, level_route, &level);
    EXPECT_EQ(refused.result().code(), Result::INVALID_ARG) << outside;
    EXPECT_EQ(refused.result().what(), "Setting Sidetone level failed.") << outside;
  }
  EXPECT_EQ(calls(audio, 3).size(), 1u) << "nothing sent for a refused level";
  // The level event carries the headset's byte as it is.
  personality("calvrin", {{"action", "event"}, {"feature", "0500"}, {"function", 4}, {"data", "13"}});
  const auto level_event = broadcast_on<pd::HeadsetAudio>(level_route);
  ASSERT_TRUE(level_event);
  EXPECT_EQ(level_event->sidetone_level(), 19);

  // Mute: a SET sends the flag, which the next GET reads back.
  pd::HeadsetAudio mute;
  mute.set_mute(true);
  EXPECT_EQ(ask(Message::SET, route("/devices/%s/audio/mute", id), &mute).result().code(), Result::SUCCESS);
  EXPECT_EQ(calls(audio, 1), std::vector<std::string>{"01"});
  pd::HeadsetAudio muted;
  ASSERT_TRUE(ask(Message::GET, route("/devices/%s/audio/mute", id)).payload().UnpackTo(&muted));
  EXPECT_TRUE(muted.mute());

  // Wind: bit 6 of the state byte; every event is broadcast, also one that repeats the value.
  hvx::protocol::util::BoolValue wind;
  ASSERT_TRUE(ask(Message::GET, wind_route).payload().UnpackTo(&wind));
  EXPECT_TRUE(wind.value());
  for (const char* bitmap : {"01bf", "01bf", "0140"}) {
    personality("calvrin", {{"action", "event"}, {"feature", "0116"}, {"function", 0}, {"data", bitmap}});
  }
  std::vector<bool> reported;
  for (int n = 0; n < 3; ++n) {
    const auto w = broadcast_on<hvx::protocol::util::BoolValue>(wind_route);
    ASSERT_TRUE(w) << n;
    reported.push_back(w->value());
  }
  EXPECT_EQ(reported, (std::vector<bool>{false, false, true}));
}

// A Hollin on USB, product kind 7, whose row has neither battery nor wind detection.
json hollin_scenario(const vortelpp_catalog& catalog) {
  emu::emulated_headset hollin{"hollin", {1}, "", "HL-0001"};
  auto entries = emu::wired_headset(emu::usb_row(catalog, "Hollin", 7), hollin);
  answer(entry_of(entries, "hollin")["vortel"], {stored("0500", 2, "00"), storing("0500", 3, 2)});
  return json{{"devices", entries}};
}

TEST_F(vortel_endpoints_e2e, a_wired_headset_saves_its_sidetone_and_serves_no_route_of_a_missing_feature) {
  auto scenario = hollin_scenario(catalog);
  const auto id = bring_up(scenario, {{"hollin-usb", "hollin"}, {"hollin-mic", "hollin-speaker"}}, false);
  ASSERT_FALSE(id.empty());
  const int audio = index_of(entry_of(scenario["devices"], "hollin")["vortel"], "0500");
  pd::HeadsetAudio level;
  level.set_sidetone_level(5);
  EXPECT_EQ(ask(Message::SET, route("/devices/%s/audio/sidetone_level", id), &level).result().code(), Result::SUCCESS);
  EXPECT_EQ(calls(audio, 3), (std::vector<std::string>{"05", "ff"}));
  // Neither battery nor wind on the row: the router knows no such path.
  for (const char* path : {"/battery_state/%s", "/devices/%s/battery_saver", "/devices/%s/wind_detected"}) {
    EXPECT_EQ(ask(Message::GET, route(path, id)).result().code(), Result::NO_SUCH_PATH) << path;
  }
}

// A Yarrick over Bluetooth: buttons customised through 0x0502 and the hosts of 0x0501.
json yarrick_scenario(const vortelpp_catalog& catalog) {
  emu::emulated_headset yarrick{"yarrick", {}, "00-1b-66-c0-00-02", "YR-0001"};
  auto entries = emu::bluetooth_headset(emu::bluetooth_row(catalog, "Yarrick"), yarrick, 100);
  answer(entry_of(entries, "yarrick")["vortel"],
         {fixed("0502", 9, "0221436587"), fixed("0502", 11, ""),
          // One host, a phone called "Phone", connected and not muted.
          fixed("0501", 1, "01123456789abc"), fixed("0501", 2, "000550686f6e65"), fixed("0501", 7, "00"),
          fixed("0501", 8, ""), fixed("0109", 0, ""),
          // The paired list: the same phone twice.
          fixed("0501", 9, "02"), fixed("0501", 10, "01123456789abc"), fixed("0501", 3, "01")});
  return json{{"devices", entries}};
}

TEST_F(vortel_endpoints_e2e, a_headset_customises_its_buttons_and_mutes_a_remembered_host_again) {
  auto scenario = yarrick_scenario(catalog);
  const auto id = bring_up(scenario, {{"yarrick", "yarrick-mic", "yarrick-speaker"}}, true);
  ASSERT_FALSE(id.empty());
  const auto& vortel = entry_of(scenario["devices"], "yarrick")["vortel"];
  const int misc = index_of(vortel, "0502");
  const int hosts = index_of(vortel, "0501");

  // Two buttons, a nibble per press type.
  pd::ButtonCustomizationList list;
  ASSERT_TRUE(ask(Message::GET, route("/devices/%s/buttons_settings", id)).payload().UnpackTo(&list));
  ASSERT_EQ(list.customizations_size(), 2);
  const std::vector<std::vector<std::uint32_t>> expected{{1, 2, 3, 4}, {5, 6, 7, 8}};
  for (int i = 0; i < 2; ++i) {
    const auto& c = list.customizations(i);
    EXPECT_EQ(c.button_index(), static_cast<std::uint32_t>(i));
    EXPECT_EQ((std::vector<std::uint32_t>{c.single_press(), c.long_press(), c.double_press(), c.triple_press()}),
              expected[static_cast<std::size_t>(i)]);
  }
  pd::ButtonCustomization button;
  button.set_button_index(1);
  button.set_single_press(5);
  button.set_long_press(6);
  button.set_double_press(7);
  button.set_triple_press(8);
  EXPECT_EQ(ask(Message::SET, route("/devices/%s/button_customization", id), &button).result().code(), Result::SUCCESS);
  EXPECT_EQ(calls(misc, 11), std::vector<std::string>{"016587"});
  pd::ButtonCustomizationIndividual one;
  one.set_button_index(1);
  one.set_customization_type(static_cast<pd::ButtonCustomizationIndividual::Type>(4));
  one.set_customization_value(2);
  const auto before = sent().size();
  const auto refused = ask(Message::SET, route("/devices/%s/button_customization_individual", id), &one);
  EXPECT_EQ(refused.result().code(), Result::INVALID_ARG);
  EXPECT_EQ(refused.result().what(), "Invalid function type!");
  EXPECT_EQ(sent().size(), before) << "nothing sent";

  // The headset has languages 0 and 2 installed and speaks 0: English (US) selected, Spanish
  // installed; selecting Spanish sends its number.
  pd::LanguagePackList packs;
  ASSERT_TRUE(ask(Message::GET, route("/devices/%s/language_pack/available_list", id)).payload().UnpackTo(&packs));
  std::map<int, std::pair<bool, bool>> installed;
  for (const auto& pack : packs.language_pack_list()) {
    if (pack.installed()) installed[pack.language()] = {true, pack.selected()};
  }
  EXPECT_EQ(installed, (std::map<int, std::pair<bool, bool>>{{hvx::protocol::updates::LANGUAGE_ENGLISH_US, {true, true}},
                                                             {hvx::protocol::updates::LANGUAGE_SPANISH, {true, false}}}));
  pd::LanguagePack spanish;
  spanish.set_language(hvx::protocol::updates::LANGUAGE_SPANISH);
  EXPECT_EQ(ask(Message::SET, route("/devices/%s/language_pack/set", id), &spanish).result().code(), Result::SUCCESS);
  EXPECT_EQ(calls(index_of(vortel, "0109"), 0), std::vector<std::string>{"02"});

  // Muting a host sends the address and the flag; its next connection mutes it again.
  const auto changed = route("/devices/%s/bt/notification/connection_changed", id);
  ASSERT_TRUE(ui->subscribe(changed));
  pw::DeviceConnection host;
  host.set_bt_address("12:34:56:78:9A:BC");
  host.set_muted(true);
  EXPECT_EQ(ask(Message::SET, route("/devices/%s/bt/mute_status", id), &host).result().code(), Result::SUCCESS);
  EXPECT_EQ(calls(hosts, 8), std::vector<std::string>{"123456789abc01"});
  personality("yarrick", {{"action", "event"}, {"feature", "0501"}, {"function", 0}, {"data", "123456789abc01"}});
  const auto event = broadcast_on<pw::ConnectionHistoryEvent>(changed);
  ASSERT_TRUE(event);
  EXPECT_TRUE(event->connection().connected());
  EXPECT_TRUE(event->connection().muted());
  EXPECT_EQ(event->connection().name(), "Phone");
  EXPECT_EQ(event->connection().type(), pw::DeviceConnection::MOBILE);
  EXPECT_EQ(event->connected_device_num(), 1u);
  EXPECT_EQ(calls(hosts, 8), (std::vector<std::string>{"123456789abc01", "123456789abc01"}));
  pw::ConnectionHistory history;
  ASSERT_TRUE(ask(Message::GET, route("/devices/%s/bt/connection_history_list", id)).payload().UnpackTo(&history));
  ASSERT_EQ(history.connections_size(), 1) << "one record per address";
  EXPECT_EQ(history.connections(0).bt_address(), "12:34:56:78:9A:BC");
  EXPECT_EQ(history.connections(0).name(), "Phone");
  EXPECT_TRUE(history.connections(0).connected());
  EXPECT_EQ(history.connections(0).type(), pw::DeviceConnection::MOBILE);

  host.set_bt_address("zz");
  const auto bad = ask(Message::SET, route("/devices/%s/bt/mute_status", id), &host);
  EXPECT_EQ(bad.result().code(), Result::INVALID_ARG);
  EXPECT_EQ(bad.result().what(), "Unknown MAC address format: zz");

  // The list is remembered per headset.
  ui.reset();
  processes->stop_agent();
  const auto settings = processes->exported_settings();
  std::string stored;
  for (const auto& entry : settings.value("devicesSettings", json::array())) {
    for (const auto& value : entry.value("settings", json::array())) {
      if (value.value("param", "") == "vpp_bt_mute") stored = value.value("stringValue", "");
    }
  }
  EXPECT_EQ(stored, "12:34:56:78:9A:BC;");
  // The host's name is cached for all headsets.
  const auto names = settings.value("connectionNames", json::array());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0]["btAddress"], "12:34:56:78:9A:BC");
  EXPECT_EQ(names[0]["name"], "Phone");
}

// A dock without a connected peripheral and nothing to find while it scans.
json quiet_dock_scenario(const vortelpp_catalog& catalog) {
  emu::emulated_headset dock{"zubrik", {2}, "", "ZB-0001"};
  emu::emulated_headset headset{"trevvan", {}, "00-1b-66-a0-00-02", "TV-0002"};
  auto entries = emu::dock(catalog, emu::usb_row(catalog, "Zubrik", 12), dock, emu::bluetooth_row(catalog, "Trevvan"),
                           headset, 130);
  for (auto& slot : entry_of(entries, "zubrik")["vortel"]["speakerphone"]["slots"]) slot["connected"] = false;
  return json{{"devices", entries}};
}

TEST_F(vortel_endpoints_e2e, a_pairing_scan_without_a_connection_times_out) {
  auto scenario = quiet_dock_scenario(catalog);
  std::vector<std::string> all;
  for (const auto& d : scenario["devices"]) all.push_back(d["id"]);
  const auto id = bring_up(scenario, {all}, false, pd::Device::HUB);
  ASSERT_FALSE(id.empty());
  const int phone = index_of(entry_of(scenario["devices"], "zubrik")["vortel"], "0306");
  const auto state = route("/devices/%s/bt_state", id);
  ASSERT_TRUE(ui->subscribe(state));
  pd::VortelPPBTSpeakerphone command;
  command.set_command(pd::VortelPPBTSpeakerphone::PAIR);
  command.set_scan_duration(2);
  ASSERT_TRUE(ui->post(Message::BROADCAST, route("/devices/%s/bt_command", id), &command));
  // The scan's 2 s and the dock's answers: a loaded machine may take longer.
  const auto timeout = broadcast_on<pd::VortelPPBTSpeakerphone>(
      state, [](const auto& s) { return s.state() == pd::VortelPPBTSpeakerphone::TIMEOUT; }, 60s);
  ASSERT_TRUE(timeout) << "no TIMEOUT state";
  // The connection state, a cancel of any scan, then the scan of 2 s.
  std::vector<std::string> order;
  for (const auto& c : sent()) {
    if (c.control == 0 && c.index == phone && (c.function == 2 || c.function == 5 || c.function == 8)) {
      order.push_back(std::to_string(c.function) + ":" + c.params);
    }
  }
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(order.end() - 3, order.end()), (std::vector<std::string>{"2:", "8:00", "5:0002"}));
}

// A Quenzal over Bluetooth: call automation, hearing protection (noise reduction by its level
// only) and the active EQ.
json quenzal_scenario(const vortelpp_catalog& catalog) {
  emu::emulated_headset quenzal{"quenzal", {}, "00-1b-66-c0-00-03", "QZ-0001"};
  auto entries = emu::bluetooth_headset(emu::bluetooth_row(catalog, "Quenzal"), quenzal, 100);
  answer(entry_of(entries, "quenzal")["vortel"],
         {stored("0610", 0, "01"), storing("0610", 1, 0), stored("060E", 2, "03"), storing("060E", 3, 2),
          fixed("0514", 1, "")});
  return json{{"devices", entries}};
}

TEST_F(vortel_endpoints_e2e, a_headset_serves_its_call_automation_hearing_protection_and_active_eq) {
  auto scenario = quenzal_scenario(catalog);
  const auto id = bring_up(scenario, {{"quenzal", "quenzal-mic", "quenzal-speaker"}}, true);
  ASSERT_FALSE(id.empty());
  const auto& vortel = entry_of(scenario["devices"], "quenzal")["vortel"];
  const int mute = index_of(vortel, "0610");
  const int reduction = index_of(vortel, "060E");
  const int active = index_of(vortel, "0514");
  const auto mute_route = route("/devices/%s/auto_mute", id);
  const auto reduction_route = route("/devices/%s/noise_reduction", id);
  const auto ear_route = route("/devices/%s/ear_detection", id);
  for (const auto& path : {reduction_route, ear_route}) ASSERT_TRUE(ui->subscribe(path));

  pd::GenericMode mode;
  ASSERT_TRUE(ask(Message::GET, mute_route).payload().UnpackTo(&mode));
  EXPECT_EQ(mode.mode(), 1u);
  mode.set_mode(2);
  EXPECT_EQ(ask(Message::SET, mute_route, &mode).result().code(), Result::SUCCESS);
  EXPECT_EQ(calls(mute, 1), std::vector<std::string>{"02"});
  mode.set_mode(257);
  const auto refused = ask(Message::SET, mute_route, &mode);
  EXPECT_EQ(refused.result().code(), Result::INVALID_ARG);
  EXPECT_EQ(refused.result().what(), "wrong format of auto mute request");
  EXPECT_EQ(calls(mute, 1).size(), 1u) << "nothing sent";

  // Noise reduction through its level (functions 2 and 3); the level event is broadcast.
  ASSERT_TRUE(ask(Message::GET, reduction_route).payload().UnpackTo(&mode));
  EXPECT_EQ(mode.mode(), 3u);
  mode.set_mode(4);
  EXPECT_EQ(ask(Message::SET, reduction_route, &mode).result().code(), Result::SUCCESS);
  EXPECT_EQ(calls(reduction, 3), std::vector<std::string>{"04"});
  personality("quenzal", {{"action", "event"}, {"feature", "060E"}, {"function", 1}, {"data", "05"}});
  const auto level = broadcast_on<pd::GenericMode>(reduction_route);
  ASSERT_TRUE(level);
  EXPECT_EQ(level->mode(), 5u);

  personality("quenzal", {{"action", "event"}, {"feature", "0613"}, {"function", 0}, {"data", "01"}});
  const auto ear = broadcast_on<pd::GenericMode>(ear_route);
  ASSERT_TRUE(ear);
  EXPECT_EQ(ear->mode(), 1u);

  mode.set_mode(0x100);
  const auto too_big = ask(Message::SET, route("/devices/%s/active_eq", id), &mode);
  EXPECT_EQ(too_big.result().code(), Result::INVALID_ARG);
  EXPECT_EQ(too_big.result().what(), "Wrong format of active EQ req");
  EXPECT_TRUE(calls(active, 1).empty());
}

}  // namespace
}  // namespace hvx::vortel_e2e
