// The Vexo receiver in the real programs: the device emulator with an emulated Zintra receiver
// and a mouse paired to it, CadroUpdater and CadroAgent under one CADRO_ROOT, and this test as
// the user interface on the agent's socket.
#include <gtest/gtest.h>

#include <algorithm>

#include "agent/devices/receivers/emulation/emulated_receivers.h"
#include "agent_suite.hpp"
#include "common/testing/cadro_root_test.h"
#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::receivers_e2e {
namespace {

using hvx::protocol::Message;
using hvx::protocol::devices::Device;
using hvx::protocol::devices::DonglePairingCapacity;
using hvx::protocol::devices::DonglePairingInfo;
using hvx::protocol::devices::DonglePairingTarget;
using hvx::protocol::devices::DonglePasskeyAction;
using hvx::testing::api_client;
using hvx::testing::eventually;
using hvx::testing::suite;
using json = nlohmann::json;
using namespace std::chrono_literals;
namespace emu = hvx::devices::emulation;

const std::string receiver_id = "2B9A_A301_ZN0001";
const std::string dongle_path = "/devices/" + receiver_id + "/dongle/";

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class vexo_receiver_e2e : public hvx::testing::cadro_root_test {
 protected:
  void bring_up(std::vector<json> entries) {
    processes = std::make_unique<suite>(root(), emu::receivers_scenario(entries));
    ASSERT_TRUE(processes->emulator_ready());
    ASSERT_TRUE(processes->start());
    ui = std::make_unique<api_client>(processes->socket_path());
    ASSERT_TRUE(ui->connected());
    for (const auto& path : {std::string("/devices/arrival"), std::string("/devices/removal"),
                             dongle_path + "discovering_notification", dongle_path + "passkey_notification"})
      ASSERT_TRUE(ui->subscribe(path)) << path;
  }
  std::optional<Device> announcement(const std::string& path, const std::function<bool(const std::string&)>& id,
                                     std::chrono::milliseconds limit = 30s) {
    auto m = ui->wait_for(
        [&](const Message& b) {
          Device d;
          return b.verb() == Message::BROADCAST && b.path() == path && b.payload().UnpackTo(&d) && id(d.id());
        },
        limit);
    if (!m) return std::nullopt;
    Device d;
    m->payload().UnpackTo(&d);
    return d;
  }
  std::optional<Device> receiver_arrival() {
    return announcement("/devices/arrival", [](const std::string& id) { return id == receiver_id; });
  }
  std::optional<Device> mouse_arrival() {
    return announcement("/devices/arrival", [](const std::string& id) { return ends_with(id, ":0"); });
  }
  // The output reports the receiver got, in lower-case hex, oldest first: the short ones (0x10)
  // go to its parent interface, the long ones (0x11) to its child interface.
  std::vector<std::string> written() {
    std::vector<std::string> out;
    for (const auto& r : processes->emulator().requests("hid_output")) out.push_back(r.value("data", std::string()));
    return out;
  }
  std::size_t count_written(const std::string& report) {
    const auto all = written();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), report));
  }
  json receiver(json command) {
    command["cmd"] = "personality";
    command["device"] = "zintra_parent";
    return processes->emulator().command(command);
  }
  // Both interfaces of the receiver plugged in or unplugged ("plug", "unplug").
  void both_interfaces(const char* cmd) {
    for (const char* device : {"zintra_parent", "zintra_child"})
      ASSERT_EQ(processes->emulator().command({{"cmd", cmd}, {"device", device}})["ok"], true) << device;
  }
  // The receiver and its paired mouse listed; then the receiver reports the mouse disconnected,
  // and it goes. `mouse` is the mouse as it was listed.
  void list_the_mouse_and_disconnect_it(std::optional<Device>& mouse) {
    ASSERT_TRUE(receiver_arrival());
    mouse = mouse_arrival();
    ASSERT_TRUE(mouse);
    ASSERT_EQ(receiver({{"action", "disconnect"}, {"slot", 0}})["ok"], true);
    ASSERT_TRUE(announcement("/devices/removal", [&](const std::string& id) { return id == mouse->id(); }));
  }
  // The programs started with the receiver's parent interface holding its answers as `hold` says.
  void start_held(const json& hold) {
    processes = std::make_unique<suite>(root(), emu::receivers_scenario(emu::zintra_receiver()));
    ASSERT_TRUE(processes->emulator_ready());
    ASSERT_EQ(processes->emulator().command(hold)["ok"], true);
    ASSERT_TRUE(processes->start());
  }
  // The receiver answers its routes again, and the agent ends cleanly once the user interface
  // has gone: under a sanitizer a report changes the exit status.
  void expect_pairing_slots_and_a_clean_stop() {
    auto slots = ui->ask(Message::GET, dongle_path + "pairing_slots");
    ASSERT_TRUE(slots);
    EXPECT_EQ(slots->result().code(), hvx::protocol::Result::SUCCESS);
    expect_a_clean_stop();
  }
  // No connection of the mouse that went was listed: once a reply has come behind every
  // broadcast sent before it, no arrival or removal of the mouse is there beside those the test
  // waited for. A gone connection announced shows as an arrival and its removal.
  void expect_no_gone_connection_listed(const std::string& mouse_id) {
    ASSERT_TRUE(ui->ask(Message::GET, dongle_path + "pairing_slots"));
    for (const auto& m : ui->kept()) {
      Device d;
      const bool the_mouse = m.verb() == Message::BROADCAST && m.payload().UnpackTo(&d) && d.id() == mouse_id;
      EXPECT_FALSE(the_mouse && (m.path() == "/devices/arrival" || m.path() == "/devices/removal"))
          << m.path() << ": a connection that went was listed";
    }
  }
  void expect_a_clean_stop() {
    ui.reset();
    EXPECT_EQ(processes->stop_agent(), 0);
  }

  std::unique_ptr<suite> processes;
  std::unique_ptr<api_client> ui;
};

TEST_F(vexo_receiver_e2e, EnumerationRepeatsUntilAnsweredAndThePairedMouseArrivesThroughTheTunnel) {
  auto entries = emu::zintra_receiver();
  entries[0]["vexo_receiver"]["enumeration_misses"] = 2;
  bring_up(entries);
  ASSERT_TRUE(receiver_arrival());
  const auto mouse = mouse_arrival();
  ASSERT_TRUE(mouse);
  EXPECT_EQ(mouse->display_name(), "Vexo Stervo Haptic Mouse");
  // Two unanswered requests, then the answered third, 2 s apart.
  EXPECT_EQ(count_written("10ff8002020000"), 3u);
  std::vector<long long> times;
  for (const auto& r : processes->emulator().timed_requests("hid_output"))
    if (r.request.value("data", std::string()) == "10ff8002020000") times.push_back(r.time_ms);
  ASSERT_EQ(times.size(), 3u);
  for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 1900) << i;
  // The mouse's own handshake goes out on the child with its slot's device index.
  bool tunnelled = false;
  for (const auto& report : written()) tunnelled = tunnelled || report.rfind("1101", 0) == 0;
  EXPECT_TRUE(tunnelled);

  auto slots = ui->ask(Message::GET, dongle_path + "pairing_slots");
  ASSERT_TRUE(slots);
  DonglePairingCapacity capacity;
  ASSERT_TRUE(slots->payload().UnpackTo(&capacity)) << slots->result().what();
  EXPECT_EQ(capacity.pairing_slots_max(), 6u);
  ASSERT_EQ(capacity.pairing_slots_size(), 1);
  EXPECT_TRUE(ends_with(capacity.pairing_slots(0).address(), ":0"));
  EXPECT_EQ(capacity.pairing_slots(0).type(), DonglePairingInfo::MOUSE);

  // The receiver reports the mouse gone; then the receiver itself goes.
  ASSERT_EQ(receiver({{"action", "disconnect"}, {"slot", 0}})["ok"], true);
  EXPECT_TRUE(announcement("/devices/removal", [&](const std::string& id) { return id == mouse->id(); }));
  ASSERT_EQ(receiver({{"action", "connect"}, {"slot", 0}})["ok"], true);
  ASSERT_TRUE(mouse_arrival());
  ASSERT_NO_FATAL_FAILURE(both_interfaces("unplug"));
  EXPECT_TRUE(announcement("/devices/removal", [&](const std::string& id) { return id == mouse->id(); }));
  EXPECT_TRUE(announcement("/devices/removal", [](const std::string& id) { return id == receiver_id; }));
}

// The receiver unplugged while its paired mouse's first request waits on the bus (the child
// interface never answers it): the receiver's removal tells the mouse's worker of its removal
// before it stops the tunnel, so the mouse's write is given up and the child transport they share
// is closed at once, and receiver and mouse come back once plugged in again. Before, the stop
// waited for that write under the tunnel's lock while the mouse's removal was told only after
// it, until the bus's 5 s answer time-out; an opening that a removal does not interrupt waits so
// too.
TEST_F(vexo_receiver_e2e, AReceiverUnpluggedWhileItsPairedMouseWritesComesBackWithItWhenPluggedInAgain) {
  bring_up(emu::zintra_receiver());
  std::optional<Device> mouse;
  ASSERT_NO_FATAL_FAILURE(list_the_mouse_and_disconnect_it(mouse));
  ASSERT_EQ(processes->emulator().command({{"cmd", "hold"}, {"device", "zintra_child"}, {"op", "hid_output"}})["ok"], true);
  // Connected again, the mouse is opened anew: its first request waits on the bus.
  ASSERT_EQ(receiver({{"action", "connect"}, {"slot", 0}})["ok"], true);
  ASSERT_TRUE(processes->emulator().wait_held("zintra_child"));
  const auto handles = processes->emulator().command({{"cmd", "handles"}, {"device", "zintra_child"}})["numbers"];
  ASSERT_EQ(handles.size(), 1u);
  const int child_handle = handles[0].get<int>();
  const auto unplugged = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(both_interfaces("unplug"));
  ASSERT_TRUE(eventually(
      [&] {
        const auto record = processes->emulator().requests("hid_close");
        return std::any_of(record.begin(), record.end(),
                           [&](const json& r) { return r.value("handle", -1) == child_handle; });
      },
      20s));
  const auto closed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - unplugged);
  EXPECT_LT(closed.count(), 2500) << "the receiver's removal waited for the paired mouse's write";
  ASSERT_TRUE(announcement("/devices/removal", [](const std::string& id) { return id == receiver_id; }));
  ASSERT_EQ(processes->emulator().command({{"cmd", "release"}, {"device", "zintra_child"}})["ok"], true);

  ASSERT_NO_FATAL_FAILURE(both_interfaces("plug"));
  ASSERT_TRUE(receiver_arrival());
  const auto back = mouse_arrival();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->id(), mouse->id());
  expect_pairing_slots_and_a_clean_stop();
}

TEST_F(vexo_receiver_e2e, ZintraDiscoveryPairingAndPasskeyStepsWithoutThePasskeyInTheLog) {
  bring_up(emu::zintra_receiver());
  ASSERT_TRUE(receiver_arrival());
  auto started = ui->ask(Message::SET, dongle_path + "enter_pairing");
  ASSERT_TRUE(started);
  EXPECT_EQ(started->result().code(), hvx::protocol::Result::SUCCESS);
  EXPECT_EQ(count_written("10ff80c0000100"), 1u);
  auto discovered = ui->wait_for_broadcast(dongle_path + "discovering_notification", 20s);
  ASSERT_TRUE(discovered);
  DonglePairingInfo info;
  ASSERT_TRUE(discovered->payload().UnpackTo(&info));
  EXPECT_EQ(info.address(), "06:05:04:03:02:01");
  EXPECT_EQ(info.type(), DonglePairingInfo::MOUSE);

  DonglePairingTarget target;
  target.set_target("06:05:04:03:02:01");
  auto pairing = ui->ask(Message::SET, dongle_path + "enter_pairing_passkey", &target);
  ASSERT_TRUE(pairing);
  EXPECT_EQ(pairing->result().code(), hvx::protocol::Result::SUCCESS);
  EXPECT_EQ(count_written("11ff82c101000102030405060114000000000000"), 1u);
  auto step = ui->wait_for_broadcast(dongle_path + "passkey_notification", 20s);
  ASSERT_TRUE(step);
  DonglePasskeyAction action;
  ASSERT_TRUE(step->payload().UnpackTo(&action));
  EXPECT_EQ(action.address(), "06:05:04:03:02:01");
  EXPECT_EQ(action.step(), 0u);
  EXPECT_EQ(action.authentication(), DonglePasskeyAction::PASS_KEY);
  EXPECT_EQ(std::vector<std::string>(action.keys().begin(), action.keys().end()),
            (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "\r"}));
  // The next step, asked by the receiver.
  ASSERT_EQ(receiver({{"action", "passkey_request"}, {"code", 1}, {"address", "010203040506"}})["ok"], true);
  step = ui->wait_for_broadcast(dongle_path + "passkey_notification", 20s);
  ASSERT_TRUE(step);
  ASSERT_TRUE(step->payload().UnpackTo(&action));
  EXPECT_EQ(action.step(), 1u);
  // An address that names no slot is refused by the receiver object.
  DonglePairingTarget unknown;
  unknown.set_target("nothing:9");
  auto unpair = ui->ask(Message::SET, dongle_path + "unpair", &unknown);
  ASSERT_TRUE(unpair);
  EXPECT_EQ(unpair->result().code(), -8);
  EXPECT_EQ(unpair->result().what(), "Cannot unpair device with vexo dongle.");
  EXPECT_EQ(hvx::testing::read_file(processes->agent_log()).find("123456"), std::string::npos);
}

TEST_F(vexo_receiver_e2e, InItsBootloaderTheReceiverIsBoxedAndItsPairingRoutesFail) {
  json bootloader = {{"id", "zintra_boot"},       {"kind", "hid"},       {"vendor_id", 0x2B9A},
                     {"product_id", 0xA311},      {"serial", "ZN0001"},  {"product", "Zintra Bootloader"},
                     {"ports", {4}},
                     {"report_descriptor", "0600ff0902a101851175089513150026ff000901810009019100c0"}};
  bring_up({bootloader});
  const auto boxed = receiver_arrival();
  ASSERT_TRUE(boxed);
  auto slots = ui->ask(Message::GET, dongle_path + "pairing_slots");
  ASSERT_TRUE(slots);
  EXPECT_EQ(slots->result().code(), -8);
  EXPECT_EQ(slots->result().what(), "Cannot report pairing slots info for vexo dongle.");
  auto pairing = ui->ask(Message::SET, dongle_path + "enter_pairing");
  ASSERT_TRUE(pairing);
  EXPECT_EQ(pairing->result().code(), -8);
  EXPECT_EQ(pairing->result().what(), "Cannot enter discovering mode with vexo dongle");
}

TEST_F(vexo_receiver_e2e, AReceiverBehindTheDockHandsItsPairedMouseTheDocksHubAsParent) {
  const std::string dock_id = "2B9A_6620_DRK0001";
  auto entries =
      json::parse(hvx::testing::read_file(std::string(CADRO_SOURCE_DIR) + "/tools/device_emulator/scenarios/dock.json"))["devices"]
          .get<std::vector<json>>();
  for (auto receiver : emu::zintra_receiver("zintra", false)) {
    receiver["ports"] = {2, 3};  // behind the dock's hub chip on port 2
    entries.push_back(receiver);
  }
  bring_up(entries);
  // The dock first, so that the receiver finds it among the docks when it comes.
  ASSERT_TRUE(announcement("/devices/arrival", [&](const std::string& id) { return id == dock_id; }));
  ASSERT_NO_FATAL_FAILURE(both_interfaces("plug"));
  const auto mouse = mouse_arrival();
  ASSERT_TRUE(mouse);
  EXPECT_EQ(mouse->parent_device_id(), dock_id);
  EXPECT_TRUE(mouse->is_drosk_child());
}

// The paired mouse's own reports on the child interface (device index 1, slot 0) so far.
std::size_t mouse_writes(const std::vector<std::string>& written) {
  return static_cast<std::size_t>(
      std::count_if(written.begin(), written.end(), [](const std::string& r) { return r.rfind("1101", 0) == 0; }));
}

// The mouse's link drops while the agent validates it (its requests answered 50 ms late) and
// comes back at once: the opening of the connection that went ends at its next request, and the
// mouse is listed within seconds of its return. Before, the opening went on against the gone
// connection, whose answers the new one took, for ten seconds of time-outs, and the return
// waited behind it on the same worker.
TEST_F(vexo_receiver_e2e, APairedMouseThatDropsWhileItOpensIsListedWithinSecondsOfItsReturn) {
  bring_up(emu::zintra_receiver());
  std::optional<Device> mouse;
  ASSERT_NO_FATAL_FAILURE(list_the_mouse_and_disconnect_it(mouse));
  ASSERT_EQ(processes->emulator().command({{"cmd", "hold"}, {"device", "zintra_child"}, {"ms", 50}})["ok"], true);
  const auto before = mouse_writes(written());
  ASSERT_EQ(receiver({{"action", "connect"}, {"slot", 0}})["ok"], true);
  // Into its validation: the ping and the first identity requests are out.
  ASSERT_TRUE(eventually([&] { return mouse_writes(written()) >= before + 4; }, 20s));
  ASSERT_EQ(receiver({{"action", "disconnect"}, {"slot", 0}})["ok"], true);
  ASSERT_EQ(receiver({{"action", "connect"}, {"slot", 0}})["ok"], true);
  const auto returned = std::chrono::steady_clock::now();
  ASSERT_EQ(processes->emulator().command({{"cmd", "release"}, {"device", "zintra_child"}})["ok"], true);
  const auto back = announcement("/devices/arrival", [&](const std::string& id) { return id == mouse->id(); }, 5s);
  EXPECT_TRUE(back) << "the mouse is not listed 5 s after its return";
  const auto listed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - returned);
  EXPECT_LE(listed.count(), 5000);
  expect_pairing_slots_and_a_clean_stop();
}

// The paired mouse's battery reads so far: feature 0x1000, the fourth of its list, function 0,
// on the child interface with slot 0's device index: [11][01][04][0 << 4 | software id 0xd].
std::size_t battery_reads(const std::vector<std::string>& written) {
  return static_cast<std::size_t>(
      std::count_if(written.begin(), written.end(), [](const std::string& r) { return r.rfind("1101040d", 0) == 0; }));
}

// A paired mouse that never answers its battery read (each of its openings waits there for the
// read's 5 s) drops while an opening waits for that answer and comes back at once. The
// receiver's report of the drop releases the slot's item, whose reader is told that nothing more
// comes, and the mouse's removal interrupts its worker, which the wait asks as well: either ends
// the wait at once, and the return's opening reaches the same read within moments. Before both,
// the return waited behind the opening of the connection that went until that answer's 5 s
// were out. The connection that went is never announced, even when its removal reaches the
// mouse's worker only after the rest of that opening (the receivers' paired_mouse_opening test
// forces that order); before, it was announced and withdrawn at once in some runs.
TEST_F(vexo_receiver_e2e, APairedMouseThatDropsWhileItsOpeningWaitsForAnAnswerEndsThatOpeningAtOnce) {
  auto entries = emu::zintra_receiver();
  entries[0]["vexo_receiver"]["slots"][0]["vexo"]["functions"].push_back(
      {{"feature", "1000"}, {"function", 0}, {"silent", true}});
  bring_up(entries);
  std::optional<Device> mouse;
  ASSERT_NO_FATAL_FAILURE(list_the_mouse_and_disconnect_it(mouse));
  const auto before = battery_reads(written());
  ASSERT_EQ(receiver({{"action", "connect"}, {"slot", 0}})["ok"], true);
  ASSERT_TRUE(eventually([&] { return battery_reads(written()) > before; }, 20s));
  ASSERT_EQ(receiver({{"action", "disconnect"}, {"slot", 0}})["ok"], true);
  ASSERT_EQ(receiver({{"action", "connect"}, {"slot", 0}})["ok"], true);
  const auto returned = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return battery_reads(written()) > before + 1; }, 20s));
  const auto reached = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - returned);
  EXPECT_LT(reached.count(), 3000) << "the return's opening waited for the answer of the connection that went";
  expect_no_gone_connection_listed(mouse->id());
}

// The mouse opening while the receiver's parent interface re-enumerates, its requests answered
// late: the receiver's removal ends the mouse's opening (its write under way is given up) and
// closes the child transport, and the receiver's next protocol object opens that same transport
// anew. The mouse the new receiver reports is listed within seconds of the receiver's return,
// and the shared child transport stays open under it; the opening over the receiver that went
// is never announced. The old tunnel's end comes before that
// opening here; the tunnel's own test
// (AStoppedTunnelLeavesItsTransportToTheNextReceiverThatSharesIt) takes the order in which a
// stopped tunnel's end would close the transport under the next receiver.
TEST_F(vexo_receiver_e2e, APairedMouseOpeningWhileItsReceiverReEnumeratesIsListedWithinSecondsOfTheReturn) {
  bring_up(emu::zintra_receiver());
  std::optional<Device> mouse;
  ASSERT_NO_FATAL_FAILURE(list_the_mouse_and_disconnect_it(mouse));
  ASSERT_EQ(processes->emulator().command(
                {{"cmd", "hold"}, {"device", "zintra_child"}, {"op", "hid_output"}, {"ms", 1500}})["ok"],
            true);
  const auto before = mouse_writes(written());
  ASSERT_EQ(receiver({{"action", "connect"}, {"slot", 0}})["ok"], true);
  ASSERT_TRUE(eventually([&] { return mouse_writes(written()) > before; }, 20s));
  ASSERT_EQ(processes->emulator().command({{"cmd", "unplug"}, {"device", "zintra_parent"}})["ok"], true);
  ASSERT_EQ(processes->emulator().command({{"cmd", "plug"}, {"device", "zintra_parent"}})["ok"], true);
  ASSERT_TRUE(announcement("/devices/removal", [](const std::string& id) { return id == receiver_id; }));
  ASSERT_TRUE(receiver_arrival());
  ASSERT_EQ(processes->emulator().command({{"cmd", "release"}, {"device", "zintra_child"}})["ok"], true);
  const auto back = announcement("/devices/arrival", [&](const std::string& id) { return id == mouse->id(); }, 5s);
  EXPECT_TRUE(back) << "the mouse is not listed 5 s after its receiver's return";
  EXPECT_EQ(hvx::testing::read_file(processes->agent_log()).find("Device is not ready for read and write"),
            std::string::npos);
  expect_no_gone_connection_listed(mouse->id());
  expect_a_clean_stop();
}


// The agent told to stop while it opens a receiver that answers its writes on the parent
// interface three seconds late, or never: the write under way is given up, nothing more goes to
// the receiver, and the agent ends within a few seconds. Before, the stop waited for the opening
// to run its course, writing on: 17 s of validation reads when no write was answered (three 5 s
// time-outs and two pauses), 9 s when each write was answered 1.5 s late; and then the write
// under way still waited out the bus's 5 s.
TEST_F(vexo_receiver_e2e, AStopWhileAReceiverThatAnswersLateOrNeverOpensSendsItNothingMore) {
  struct slow_receiver {
    const char* name;
    json hold;
    std::size_t written_before_the_stop;
  };
  for (const auto& c : std::vector<slow_receiver>{
           {"never", {{"cmd", "hold"}, {"device", "zintra_parent"}, {"op", "hid_output"}}, 1},
           {"late", {{"cmd", "hold"}, {"device", "zintra_parent"}, {"op", "hid_output"}, {"ms", 3000}}, 2},
       }) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(start_held(c.hold));
    ASSERT_TRUE(eventually([&] { return written().size() >= c.written_before_the_stop; }, 30s));
    ASSERT_TRUE(processes->emulator().wait_held("zintra_parent"));
    const auto before = written();
    EXPECT_EQ(processes->stop_agent(hvx::testing::prompt_stop_limit), 0) << "the agent did not end within 4 s";
    EXPECT_EQ(written(), before) << "the opening wrote to the receiver after the agent was told to stop";
    processes.reset();
  }
}

// The receiver's child interface goes while the receiver opens and its parent interface answers
// each register write three seconds late: the opening ends at the write under way and the
// receiver is let go at once, its parent transport closed, with nothing more written. Before, the
// opening went on through the firmware registers (a write every three seconds) before the removal
// was reached.
TEST_F(vexo_receiver_e2e, AReceiverWhoseChildInterfaceGoesWhileItOpensIsLetGoWithNothingMoreWritten) {
  ASSERT_NO_FATAL_FAILURE(start_held({{"cmd", "hold"}, {"device", "zintra_parent"}, {"op", "hid_output"}, {"ms", 3000}}));
  ASSERT_TRUE(processes->emulator().wait_held("zintra_parent", 1, 30s));
  const auto handles = processes->emulator().command({{"cmd", "handles"}, {"device", "zintra_parent"}})["numbers"];
  ASSERT_EQ(handles.size(), 1u);
  const int parent_handle = handles[0].get<int>();
  const auto before = processes->emulator().requests().size();
  ASSERT_EQ(processes->emulator().command({{"cmd", "unplug"}, {"device", "zintra_child"}})["ok"], true);
  const auto parent_closed = [&](const json& r) {
    return r.value("op", "") == "hid_close" && r.value("handle", -1) == parent_handle;
  };
  std::vector<json> record;
  ASSERT_TRUE(eventually(
      [&] {
        record = processes->emulator().requests();
        return std::any_of(record.begin() + static_cast<long>(before), record.end(), parent_closed);
      },
      30s));
  const auto closed = std::find_if(record.begin() + static_cast<long>(before), record.end(), parent_closed);
  EXPECT_EQ(std::count_if(record.begin() + static_cast<long>(before), closed,
                          [](const json& r) { return r.value("op", "") == "hid_output"; }),
            0)
      << "the opening wrote to the receiver after its child interface had gone: "
      << json(std::vector<json>(record.begin() + static_cast<long>(before), closed)).dump();
}

}  // namespace
}  // namespace hvx::receivers_e2e
