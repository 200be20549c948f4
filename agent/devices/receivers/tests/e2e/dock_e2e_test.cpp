// The Drosk dock in the real programs: the device emulator with the emulated dock, CadroUpdater
// and CadroAgent under one CADRO_ROOT, and this test as the user interface on the agent's socket.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>

#include <google/protobuf/struct.pb.h>
#include <google/protobuf/util/json_util.h>

#include "agent_suite.hpp"
#include "common/ipc/route_paths.h"
#include "common/testing/cadro_root_test.h"
#include "platform/devices/hex.hpp"
#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::receivers_e2e {
namespace {

using hvx::protocol::Message;
using hvx::protocol::devices::Device;
using hvx::protocol::devices::Devices;
using hvx::testing::api_client;
using hvx::testing::eventually;
using hvx::testing::suite;
using json = nlohmann::json;
using namespace std::chrono_literals;

const std::string dock_id = "2B9A_6620_DRK0001";
const std::string send_path = "/devices/" + dock_id + "/drosk/send";
const std::string notification_path = "/devices/" + dock_id + "/drosk/notification";

// The dock of the scenario file, which echoes nothing: every message it sends is the test's.
json dock_scenario() {
  auto scenario =
      json::parse(hvx::testing::read_file(std::string(CADRO_SOURCE_DIR) + "/tools/device_emulator/scenarios/dock.json"));
  for (auto& device : scenario["devices"])
    if (device["id"] == "dock_soc") device["drosk"]["echo"] = false;
  return scenario;
}

google::protobuf::Struct to_struct(const std::string& text) {
  google::protobuf::Struct s;
  EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(text, &s).ok()) << text;
  return s;
}

json struct_json(const google::protobuf::Struct& s) {
  std::string text;
  EXPECT_TRUE(google::protobuf::util::MessageToJsonString(s, &text).ok());
  return json::parse(text);
}

class dock_e2e : public hvx::testing::cadro_root_test {
 protected:
  void SetUp() override {
    cadro_root_test::SetUp();
    // Short library waits, so that a dock that never answers fails a send in about a second.
    ::setenv("HVX_HID_LIBRARY_TIMINGS", "ack_wait=200,session_ack_wait=400,ready_pause=100", 1);
    processes = std::make_unique<suite>(root(), scenario());
    ASSERT_TRUE(processes->emulator_ready());
    ASSERT_TRUE(processes->start());
    ui = std::make_unique<api_client>(processes->socket_path());
    ASSERT_TRUE(ui->connected());
    for (const auto& path : {std::string("/devices/arrival"), std::string("/devices/removal"), notification_path})
      ASSERT_TRUE(ui->subscribe(path)) << path;
  }
  virtual json scenario() { return dock_scenario(); }
  void TearDown() override {
    ui.reset();
    processes.reset();
    ::unsetenv("HVX_HID_LIBRARY_TIMINGS");
    cadro_root_test::TearDown();
  }
  std::optional<Device> announcement(const std::string& path) {
    auto m = ui->wait_for(
        [&](const Message& b) {
          Device d;
          return b.verb() == Message::BROADCAST && b.path() == path && b.payload().UnpackTo(&d) && d.id() == dock_id;
        },
        20s);
    if (!m) return std::nullopt;
    Device d;
    m->payload().UnpackTo(&d);
    return d;
  }
  json soc(json command) {
    command["cmd"] = "personality";
    command["device"] = "dock_soc";
    return processes->emulator().command(command);
  }
  // The commands the dock has joined, as text.
  std::vector<std::string> received() {
    std::vector<std::string> out;
    for (const auto& hex : soc({{"action", "state"}}).value("received", json::array())) {
      const auto bytes = hvx::platform::from_hex(hex.get<std::string>()).value_or(std::vector<std::uint8_t>{});
      out.emplace_back(bytes.begin(), bytes.end());
    }
    return out;
  }
  // The dock's routes are registered just after its arrival is announced: a send answered "No
  // handler" reached no dock and is made again until the route stands.
  Message send(const std::string& text) {
    const auto command = to_struct(text);
    std::optional<Message> reply;
    EXPECT_TRUE(eventually([&] {
      reply = ui->ask(Message::SET, send_path, &command, 20s);
      return !reply || reply->result().what() != hvx::router::texts::no_handler;
    }));
    EXPECT_TRUE(reply);
    return reply.value_or(Message());
  }

  // The dock listed and taking sends, its TDE interface unplugged and plugged in again alone, the
  // new connection's first TDE write held at the emulator: a send {"cmd": "ping", "n": 2} is made
  // in that window. The agent takes one connection's requests in order: once the next one is
  // answered, the send has met its route (or found none) while the dock was still connecting.
  void send_while_the_tde_interface_comes_back() {
    ASSERT_TRUE(announcement("/devices/arrival"));
    ASSERT_EQ(send(R"({"cmd": "ping", "n": 1})").result().code(), hvx::protocol::Result::SUCCESS);
    ASSERT_EQ(processes->emulator().command({{"cmd", "unplug"}, {"device", "dock_tde"}})["ok"], true);
    ASSERT_EQ(processes->emulator().command({{"cmd", "hold"}, {"device", "dock_tde"}, {"op", "hid_output"}})["ok"], true);
    ASSERT_EQ(processes->emulator().command({{"cmd", "plug"}, {"device", "dock_tde"}})["ok"], true);
    ASSERT_TRUE(processes->emulator().wait_held("dock_tde"));
    const auto command = to_struct(R"({"cmd": "ping", "n": 2})");
    ASSERT_TRUE(ui->post(Message::SET, send_path, &command));
    ASSERT_TRUE(ui->ask(Message::GET, "/devices", nullptr, 20s));
  }

  std::unique_ptr<suite> processes;
  std::unique_ptr<api_client> ui;
};

TEST_F(dock_e2e, ArrivesBoxedWithItsAttributesAndLogsTheLibraryVersion) {
  const auto dock = announcement("/devices/arrival");
  ASSERT_TRUE(dock);
  EXPECT_EQ(dock->display_name(), "Drosk Dock");
  EXPECT_TRUE(dock->capabilities().handshake());
  EXPECT_EQ(dock->service_provider(), "Harvenix Rooms");
  const std::regex version_line(
      R"(^Info  \d\d-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \d{6} \[Drosk Lib\] Using Library version : 3\.0\.7$)");
  EXPECT_TRUE(eventually([&] {
    std::istringstream log(hvx::testing::read_file(processes->agent_log()));
    for (std::string line; std::getline(log, line);)
      if (std::regex_match(line, version_line)) return true;
    return false;
  }));
}

TEST_F(dock_e2e, CommandsReachTheDockAndItsJsonMessagesAreBroadcast) {
  ASSERT_TRUE(announcement("/devices/arrival"));
  const Message reply = send(R"({"cmd": "ping", "n": 1})");
  EXPECT_EQ(reply.result().code(), hvx::protocol::Result::SUCCESS) << reply.result().what();
  const auto joined = received();
  ASSERT_FALSE(joined.empty());
  EXPECT_EQ(json::parse(joined.back()), json::parse(R"({"cmd": "ping", "n": 1})"));

  ASSERT_EQ(soc({{"action", "send"}, {"text", "this is not JSON"}})["ok"], true);
  ASSERT_EQ(soc({{"action", "send"}, {"text", R"({"evt": "x"})"}})["ok"], true);
  auto message = ui->wait_for_broadcast(notification_path, 20s);
  ASSERT_TRUE(message);
  google::protobuf::Struct payload;
  ASSERT_TRUE(message->payload().UnpackTo(&payload));
  EXPECT_EQ(struct_json(payload), json::parse(R"({"evt": "x"})"));
  // The text that is no JSON, sent first, was logged and dropped, not broadcast.
  EXPECT_TRUE(hvx::testing::eventually_holds(processes->agent_log(), {"Drosk message is not a JSON object and is dropped"}));
}

TEST_F(dock_e2e, ASendTheDockNeverAcknowledgesOrThatAnUnplugCutsFails) {
  ASSERT_TRUE(announcement("/devices/arrival"));
  ASSERT_EQ(soc({{"action", "fault"}, {"fault", "no_ack"}, {"count", -1}})["ok"], true);
  const Message unanswered = send(R"({"cmd": "lost"})");
  EXPECT_EQ(unanswered.result().code(), -8);
  EXPECT_EQ(unanswered.result().what(), "Drosk transfer failed");

  ASSERT_EQ(soc({{"action", "clear"}})["ok"], true);
  ASSERT_EQ(soc({{"action", "fault"}, {"fault", "hold_ack"}})["ok"], true);
  // The unanswered send's reports are in the log already: wait for this send's own.
  const auto sent_before = processes->emulator().requests("hid_output").size();
  const auto command = to_struct(R"({"cmd": "cut"})");
  ASSERT_TRUE(ui->post(Message::SET, send_path, &command));
  ASSERT_TRUE(eventually([&] { return processes->emulator().requests("hid_output").size() > sent_before; }));
  for (const char* device : {"dock_soc", "dock_tde"})
    ASSERT_EQ(processes->emulator().command({{"cmd", "unplug"}, {"device", device}})["ok"], true);
  auto cut = ui->wait_for(
      [](const Message& m) { return m.verb() == Message::SET && m.has_result() && m.path().find("/drosk/send") != std::string::npos; },
      20s);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->result().code(), -8);
  EXPECT_EQ(cut->result().what(), "Drosk transfer failed");
  EXPECT_TRUE(announcement("/devices/removal"));
}

// The TDE interface unplugged and plugged in again alone, the dock staying listed: while the dock
// connects again (the new connection's first TDE write held at the emulator), its send route
// stands, and a send made then goes out once the dock has connected. Before, the route was gone
// until the reconnect and the send was answered "No handler".
TEST_F(dock_e2e, ASendWhileTheTdeInterfaceComesBackAloneWaitsForTheReconnect) {
  ASSERT_NO_FATAL_FAILURE(send_while_the_tde_interface_comes_back());
  ASSERT_EQ(processes->emulator().command({{"cmd", "release"}, {"device", "dock_tde"}})["ok"], true);
  const auto reply = ui->wait_for(
      [](const Message& m) { return m.verb() == Message::SET && m.has_result() && m.path() == send_path; }, 30s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result().code(), hvx::protocol::Result::SUCCESS) << reply->result().what();
  const auto joined = received();
  ASSERT_FALSE(joined.empty());
  EXPECT_EQ(json::parse(joined.back()), json::parse(R"({"cmd": "ping", "n": 2})"));
}

// The same window, and then the TDE interface goes again before the dock has connected: the
// connection fails, and the send that waited for it is answered as a failed transfer, as is one
// made after it, instead of staying unanswered in a controller that never sends.
TEST_F(dock_e2e, ASendWaitingForAReconnectThatFailsIsAnsweredAsAFailedTransfer) {
  ASSERT_NO_FATAL_FAILURE(send_while_the_tde_interface_comes_back());
  // The held write meets an unplugged interface: the attributes cannot be read.
  ASSERT_EQ(processes->emulator().command({{"cmd", "unplug"}, {"device", "dock_tde"}})["ok"], true);
  ASSERT_EQ(processes->emulator().command({{"cmd", "release"}, {"device", "dock_tde"}})["ok"], true);
  const auto reply = ui->wait_for(
      [](const Message& m) { return m.verb() == Message::SET && m.has_result() && m.path() == send_path; }, 30s);
  ASSERT_TRUE(reply) << "the send waiting for the failed connection was never answered";
  EXPECT_EQ(reply->result().code(), -8);
  EXPECT_EQ(reply->result().what(), "Drosk transfer failed");
  const auto command = to_struct(R"({"cmd": "ping", "n": 3})");
  const auto later = ui->ask(Message::SET, send_path, &command, 20s);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->result().code(), -8);
  EXPECT_EQ(later->result().what(), "Drosk transfer failed");
}

// The dock unplugged just after a send, while its answer is offered and not yet fetched (the
// fetch is held): its power goes, and with it the session, so that once plugged in again it
// takes sends as before.
TEST_F(dock_e2e, ADockUnpluggedJustAfterASendTakesSendsAgainOncePluggedIn) {
  ASSERT_TRUE(announcement("/devices/arrival"));
  // A first send waits for the dock's routes, which stand only just after its arrival.
  ASSERT_EQ(send(R"({"cmd": "ping", "n": 1})").result().code(), hvx::protocol::Result::SUCCESS);
  ASSERT_EQ(processes->emulator().command({{"cmd", "hold"}, {"device", "dock_soc"}, {"op", "hid_get_input"}})["ok"], true);
  const auto command = to_struct(R"({"cmd": "cut"})");
  ASSERT_TRUE(ui->post(Message::SET, send_path, &command));
  // The dock took the packet and offered its session ACK; the host's fetch of it waits.
  ASSERT_TRUE(processes->emulator().wait_held("dock_soc"));
  for (const char* device : {"dock_soc", "dock_tde", "dock_hub"})
    ASSERT_EQ(processes->emulator().command({{"cmd", "unplug"}, {"device", device}})["ok"], true);
  ASSERT_EQ(processes->emulator().command({{"cmd", "release"}, {"device", "dock_soc"}})["ok"], true);
  const auto cut = ui->wait_for(
      [](const Message& m) { return m.verb() == Message::SET && m.has_result() && m.path() == send_path; }, 20s);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->result().code(), -8);
  EXPECT_TRUE(announcement("/devices/removal"));

  for (const char* device : {"dock_hub", "dock_tde", "dock_soc"})
    ASSERT_EQ(processes->emulator().command({{"cmd", "plug"}, {"device", device}})["ok"], true);
  ASSERT_TRUE(announcement("/devices/arrival"));
  const Message reply = send(R"({"cmd": "ping", "n": 2})");
  EXPECT_EQ(reply.result().code(), hvx::protocol::Result::SUCCESS) << reply.result().what();
  const auto joined = received();
  ASSERT_FALSE(joined.empty());
  EXPECT_EQ(json::parse(joined.back()), json::parse(R"({"cmd": "ping", "n": 2})"));
}

// A dock whose service provider is not UTF-8 text.
class dock_e2e_bad_attribute : public dock_e2e {
 protected:
  json scenario() override {
    auto s = dock_scenario();
    for (auto& device : s["devices"])
      if (device["id"] == "dock_tde") device["drosk"]["replies"] = {{"26", "fffe41"}};
    return s;
  }
};

// Two docks: the agent drives one at a time.
class dock_e2e_two_docks : public dock_e2e {
 protected:
  json scenario() override {
    auto s = dock_scenario();
    std::vector<json> second;
    for (auto device : s["devices"]) {
      device["id"] = "second_" + device["id"].get<std::string>();
      device["ports"][0] = 3;
      if (device.contains("serial")) device["serial"] = "DRK0002";
      if (device.contains("drosk") && device["drosk"].contains("serial_number")) device["drosk"]["serial_number"] = "DRK0002";
      second.push_back(device);
    }
    for (auto& device : second) s["devices"].push_back(device);
    return s;
  }
  std::optional<Device> any_dock(const std::string& path) {
    auto m = ui->wait_for(
        [&](const Message& b) {
          Device d;
          return b.verb() == Message::BROADCAST && b.path() == path && b.payload().UnpackTo(&d) &&
                 d.id().rfind("2B9A_6620_DRK000", 0) == 0;
        },
        20s);
    if (!m) return std::nullopt;
    Device d;
    m->payload().UnpackTo(&d);
    return d;
  }
};

TEST_F(dock_e2e_two_docks, ASecondDockConnectsOnceTheFirstHasGone) {
  const auto first = any_dock("/devices/arrival");
  ASSERT_TRUE(first);
  EXPECT_TRUE(eventually([&] {
    return hvx::testing::read_file(processes->agent_log()).find("another Drosk dock is connected") != std::string::npos;
  }));
  const std::string prefix = first->id() == dock_id ? "" : "second_";
  for (const char* device : {"dock_soc", "dock_tde"})
    ASSERT_EQ(processes->emulator().command({{"cmd", "unplug"}, {"device", prefix + device}})["ok"], true);
  const auto gone = any_dock("/devices/removal");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->id(), first->id());
  const auto next = any_dock("/devices/arrival");
  ASSERT_TRUE(next);
  EXPECT_NE(next->id(), first->id());
}

TEST_F(dock_e2e_bad_attribute, AnAttributeThatIsNotTextIsTakenAsAbsent) {
  const auto dock = announcement("/devices/arrival");
  ASSERT_TRUE(dock);
  EXPECT_EQ(dock->service_provider(), "N/A");
  EXPECT_TRUE(hvx::testing::eventually_holds(
      processes->agent_log(), {"Drosk attribute 2 is not UTF-8 text and is taken as absent [" + dock_id + "]",
                               "Drosk service provider is not available"}))
      << hvx::testing::read_file(processes->agent_log());
}


// A dock whose SoC is ready at the first read and whose TDE interface is plugged in by the test.
class dock_e2e_late_tde : public dock_e2e {
 protected:
  json scenario() override {
    auto s = dock_scenario();
    for (auto& device : s["devices"]) {
      if (device["id"] != "dock_tde") continue;
      device["present"] = false;
      device["drosk"]["ready_after"] = 0;
    }
    return s;
  }
  // Plugs the TDE interface in, waits until the opening has written the request that `last`
  // begins (hex), tells the agent to stop and checks that it ends at once, nothing more sent.
  void stop_while_the_dock_opens(const std::string& last) {
    ASSERT_EQ(processes->emulator().command({{"cmd", "plug"}, {"device", "dock_tde"}})["ok"], true);
    ASSERT_TRUE(eventually(
        [&] {
          const auto transfers = tde_transfers();
          return !transfers.empty() && transfers.back().value("data", "").rfind(last, 0) == 0;
        },
        30s));
    ASSERT_TRUE(processes->emulator().wait_held("dock_tde"));
    const auto before = tde_transfers();
    ui.reset();
    EXPECT_EQ(processes->stop_agent(hvx::testing::prompt_stop_limit), 0) << "the agent did not end within 4 s";
    EXPECT_EQ(tde_transfers(), before) << "the opening went on with the dock after the agent was told to stop";
  }
  // The TDE interface's transfers in the emulator's record, oldest first.
  std::vector<json> tde_transfers() {
    std::vector<json> out;
    for (const auto& r : processes->emulator().requests()) {
      const std::string op = r.value("op", "");
      const std::string data = r.value("data", "");
      if ((op == "hid_output" && data.rfind("28", 0) == 0) || (op == "hid_get_input" && r.value("report_id", 0) == 0x29))
        out.push_back(r);
    }
    return out;
  }
};

// The agent told to stop while it reads the attributes of a dock that answers each TDE transfer
// three seconds late, or never: the library's opening ends at the exchange under way, whose write
// is given up and whose reply is not fetched, nothing more goes to the dock, and the agent ends
// within a few seconds. Before, the stop waited for every attribute to be read (about 15 s at
// 1.5 s a transfer, eight transfers more), and then for the write under way, which a dock that
// never answers held for the bus's 5 s.
TEST_F(dock_e2e_late_tde, AStopWhileADockAnswersItsAttributesLateSendsItNothingMore) {
  ASSERT_EQ(processes->emulator().command({{"cmd", "hold"}, {"device", "dock_tde"}, {"ms", 3000}})["ok"], true);
  stop_while_the_dock_opens("2816");
}

TEST_F(dock_e2e_late_tde, AStopWhileADockAnswersNothingSendsItNothingMore) {
  ASSERT_EQ(processes->emulator().command({{"cmd", "hold"}, {"device", "dock_tde"}, {"op", "hid_output"}})["ok"], true);
  stop_while_the_dock_opens("2818");
}

}  // namespace
}  // namespace hvx::receivers_e2e
