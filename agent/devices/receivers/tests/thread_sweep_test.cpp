// Each start of a thread that a receiver's or the dock's arrival reaches, refused in turn: the
// devices endpoint with the real receiver and dock families and real detection on the device
// emulator. For n = 1, 2, ... the n-th start from the device's plugging (its first arrival at a
// new endpoint, or its return to the same one) is refused, once; once
// that start has come (or the device is listed without it) the device must be listed with every
// route it had when nothing was refused, and answer. The sweep ends at the first n that the
// arrival no longer reaches.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <future>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "agent/devices/framework/core/devices_endpoint.h"
#include "agent/devices/framework/core/tests/framework_test_support.h"
#include "agent/devices/receivers/emulation/emulated_receivers.h"
#include "agent/devices/receivers/tests/receivers_endpoint_support.h"
#include "common/ipc/tests/ipc_test_support.h"
#include "common/testing/cadro_root_test.h"
#include "common/testing/thread_gate/thread_gate.h"
#include "common/util/async_job.h"
#include "common/util/settings.h"
#include "emulator_process.hpp"
#include "hardware_device/hid_device.hpp"
#include "manual_scheduler.hpp"
#include "platform/devices/device_node.hpp"
#include "platform/hid/hid_service.hpp"
#include "proto/hvx/protocol/message.pb.h"

namespace hvx::devices {
namespace {

using hvx::ipc_testing::make_message;
using hvx::protocol::Message;
using hvx::protocol::Result;
using namespace std::chrono_literals;
namespace emu = hvx::devices::emulation;
using json = nlohmann::json;

// Past every start a first arrival asks for, however far the sweep goes on a loaded machine.
constexpr int sweep_bound = 200;

struct sweep_case {
  const char* name;
  bool first_arrival;  // each refusal meets the device's first arrival (else its return)
  std::vector<json> entries;  // the scenario's devices, none plugged at first
  std::vector<std::string> nodes;  // plugged in this order
  int spare = 0;  // a limit held with this many tasks spare (receiver_refusal_spell)
  // There: the line that each attempt of the opening that the limit refuses logs, and the words
  // its refusal is told in.
  const char* repeated = nullptr;
  std::array<const char*, 3> refusals{};  // any of them
};

// The devices a case lists once whole: the receiver or the dock, and each device that the
// scenario pairs to a receiver (listed on its own, after the receiver).
std::size_t listed_when_whole(const sweep_case& c) {
  std::size_t listed = 1;
  for (const auto& entry : c.entries)
    listed += entry.value("vexo_receiver", json::object()).value("slots", json::array()).size();
  return listed;
}

void PrintTo(const sweep_case& c, std::ostream* out) { *out << c.name; }

using receivers_testing::absent;

std::vector<json> dock_entries() {
  const json scenario = json::parse(hvx::testing::read_file(std::string(CADRO_SCENARIO_DIR) + "/dock.json"));
  return absent(scenario["devices"].get<std::vector<json>>());
}

std::vector<sweep_case> cases() {
  std::vector<sweep_case> all;
  for (const bool first : {true, false}) {
    all.push_back({"zintra", first, absent(emu::zintra_receiver()), {"zintra_parent", "zintra_child"}});
    all.push_back({"plenko", first, absent(emu::plenko_receiver()), {"plenko_vendor", "plenko_second"}});
    all.push_back({"halvo", first, absent(emu::halvo_receiver()), {"halvo_vendor", "halvo_second"}});
    all.push_back({"drosk_dock", first, dock_entries(), {"dock_hub", "dock_tde", "dock_soc"}});
  }
  return all;
}

class thread_sweep : public hvx::ipc_testing::router_test, public ::testing::WithParamInterface<sweep_case> {
 protected:
  void SetUp() override {
    router_test::SetUp();
    hvx::encrypted_settings::create();
    auto entries = GetParam().entries;
    emulator = std::make_unique<hvx::testing::emulator_process>(emu::receivers_scenario(entries));
    ASSERT_TRUE(emulator->ready());
    // The process's connection to the bus, which the dock's library reads too: detection and
    // the library see the devices come and go in one order, as in the agent.
    ::setenv(hvx::platform::device_bus_variable, emulator->bus_path().c_str(), 1);
    hid = hvx::platform::hid::make_bus_hid_service(nullptr);
    ASSERT_TRUE(hid);
    start_endpoint();
  }
  void start_endpoint() { endpoint = receivers_testing::make_receivers_endpoint(hid, sched, {std::nullopt, true, std::nullopt}); }
  void TearDown() override {
    gate.Open();
    endpoint.reset();
    hid.reset();
    emulator.reset();
    ::unsetenv(hvx::platform::device_bus_variable);
    hvx::encrypted_settings::release();
    router_test::TearDown();
  }

  std::set<std::string> listed() {
    auto r = routes().push(make_message(Message::GET, "/devices"), nullptr, false);
    r->wait();
    hvx::protocol::devices::Devices out;
    r->get_payload(out);
    std::set<std::string> ids;
    for (const auto& d : out.devices()) ids.insert(d.id());
    return ids;
  }
  // The device's routes (verb and path), "+" before those of its GETs that answer.
  std::set<std::string> routes_of(const std::string& id) {
    auto r = routes().push(make_message(Message::GET, "/routes"), nullptr, false);
    r->wait();
    hvx::protocol::Routes listing;
    r->get_payload(listing);
    std::set<std::string> found;
    for (const auto& route : listing.route()) {
      if (route.path().find(id) == std::string::npos) continue;
      const std::string name = Message::Verb_Name(route.verb()) + " " + route.path();
      found.insert(name);
      if (route.verb() != Message::GET) continue;
      auto asked = routes().push(make_message(Message::GET, route.path()), nullptr, false);
      asked->wait();
      if (asked->message().result().code() == Result::SUCCESS) found.insert("+" + name);
    }
    return found;
  }
  bool settle_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    return hvx::ipc_testing::eventually(
        [&] {
          sched.advance(1000ms);
          return done();
        },
        limit);
  }
  void plug(bool in) {
    auto nodes = GetParam().nodes;
    if (!in) std::reverse(nodes.begin(), nodes.end());
    for (const auto& node : nodes) {
      const auto answer = emulator->command({{"cmd", in ? "plug" : "unplug"}, {"device", node}});
      ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
    }
  }
  // The routes of every device listed, by id.
  std::map<std::string, std::set<std::string>> all_routes() {
    std::map<std::string, std::set<std::string>> found;
    for (const auto& id : listed()) found[id] = routes_of(id);
    return found;
  }
  // Every device of the first arrival listed, with the routes it had then, those that answered
  // then answering.
  bool back(const std::map<std::string, std::set<std::string>>& expected, std::string& missing) {
    const auto now = all_routes();
    if (now != expected) {
      missing = "the devices and routes, against those of the arrival that nothing refused:" + difference(expected, now);
      return false;
    }
    return true;
  }
  // Back, and holding still for a moment, so that a device or route that comes late shows too.
  bool back_settled(const std::map<std::string, std::set<std::string>>& expected, std::string& missing) {
    std::map<std::string, std::set<std::string>> seen;
    const bool settled = hvx::testing::eventually_settled(
        [&] {
          sched.advance(1000ms);
          return all_routes();
        },
        [&](const auto& now) { return now == expected; }, seen, 500ms, 20s);
    if (!settled) missing = "the devices and routes, against those of the arrival that nothing refused:" + difference(expected, seen);
    return settled;
  }
  // Each device id, and each route as "<id>: <route>".
  static std::string difference(const std::map<std::string, std::set<std::string>>& wanted,
                                const std::map<std::string, std::set<std::string>>& have) {
    auto lines = [](const std::map<std::string, std::set<std::string>>& of) {
      std::multiset<std::string> all;
      for (const auto& [id, paths] : of) {
        all.insert(id);
        for (const auto& path : paths) all.insert(id + ": " + path);
      }
      return all;
    };
    return hvx::testing::missing_and_extra(lines(wanted), lines(have));
  }

  hvx::testing::ThreadGate gate;
  std::unique_ptr<hvx::testing::emulator_process> emulator;
  std::shared_ptr<hvx::platform::hid::hid_service> hid;
  device_detection::testing::manual_scheduler sched;
  std::unique_ptr<hvx::master::devices_endpoint> endpoint;
};

TEST_P(thread_sweep, a_device_whose_nth_thread_start_is_refused_is_listed_with_all_its_routes_once_threads_can_be_had) {
  // What an arrival that nothing refused lists: the devices and their routes come in steps (a
  // receiver's paired devices after it), so they are taken once every device is listed and
  // they held still for 2 s.
  ASSERT_NO_FATAL_FAILURE(plug(true));
  std::map<std::string, std::set<std::string>> expected;
  const auto listed_whole = listed_when_whole(GetParam());
  ASSERT_TRUE(hvx::testing::eventually_settled(
      [&] {
        sched.advance(1000ms);
        return all_routes();
      },
      [&](const auto& seen) { return seen.size() == listed_whole; }, expected, 2s, 30s))
      << "nothing refused: " << expected.size() << " of " << listed_whole
      << " devices listed:" << difference({}, expected);
  for (const auto& [device, paths] : expected) std::printf("  %s: %zu routes\n", device.c_str(), paths.size());

  for (int n = 1; n <= sweep_bound; ++n) {
    SCOPED_TRACE("the start refused: " + std::to_string(n));
    ASSERT_NO_FATAL_FAILURE(plug(false));
    ASSERT_TRUE(settle_until([&] { return listed().empty(); })) << "the device never left";
    if (GetParam().first_arrival) {
      // A new endpoint, which has never seen the device.
      endpoint.reset();
      start_endpoint();
    }
    gate.RefuseNth(n);
    ASSERT_NO_FATAL_FAILURE(plug(true));
    std::string missing;
    // The refused start comes, or the device is back without it.
    settle_until([&] { return gate.NthRefused() || back(expected, missing); });
    const bool reached = gate.NthRefused();
    gate.Open();
    EXPECT_TRUE(back_settled(expected, missing)) << missing;
    if (HasFailure()) {
      for (const auto& m : log_messages()) {
        if (m.find("API") == std::string::npos)
          std::fprintf(stderr, "log: %s\n", m.c_str());
      }
      return;
    }
    if (!reached) {
      std::printf("  %s: the arrival reaches %d starts\n", GetParam().name, n - 1);
      return;
    }
  }
  ADD_FAILURE() << "the arrival still starts threads after " << sweep_bound;
}

INSTANTIATE_TEST_SUITE_P(families, thread_sweep, ::testing::ValuesIn(cases()),
                         [](const auto& info) {
                           return std::string(info.param.name) + (info.param.first_arrival ? "_arrival" : "_return");
                         });

// The dock's connection tried again over a spell of refused attempts: the spell is told once when
// it begins and once when it ends, and of the library's lines only the first attempt's are
// logged at their level; the later attempts' go to the debug log.
class dock_refusal_spell : public thread_sweep {
 protected:
  // The dock comes back while every start is refused, and its connection is tried again several
  // times; `from` is the log's first line of it. The gate is left closed.
  void refuse_a_spell(std::size_t& from) {
    ASSERT_NO_FATAL_FAILURE(plug(true));
    ASSERT_TRUE(settle_until([&] { return !listed().empty(); })) << "the dock was never listed";
    ASSERT_NO_FATAL_FAILURE(plug(false));
    ASSERT_TRUE(settle_until([&] { return listed().empty(); })) << "the dock never left";
    from = log_->lines().size();
    gate.Close();
    const int before = gate.Refused();
    ASSERT_NO_FATAL_FAILURE(plug(true));
    // Several connections refused, each of which asks for two threads at least.
    constexpr int attempts = 6;
    ASSERT_TRUE(settle_until([&] { return gate.Refused() >= before + 2 * attempts; }, 30s));
  }
  // The lines logged since `from`, at the level of the tag ("Error", "Debug"), that hold the text.
  std::size_t lines_at(const std::string& tag, const std::string& text, std::size_t from) {
    const auto lines = log_->lines();
    std::size_t found = 0;
    for (std::size_t i = from; i < lines.size(); ++i)
      if (lines[i].starts_with(tag) && lines[i].find(text) != std::string::npos) ++found;
    return found;
  }
};

TEST_P(dock_refusal_spell, a_connection_tried_again_over_a_spell_of_refusals_is_told_at_its_start_and_end_only) {
  std::size_t from = 0;
  ASSERT_NO_FATAL_FAILURE(refuse_a_spell(from));
  gate.Open();
  ASSERT_TRUE(settle_until([&] { return !listed().empty(); })) << log_->text();

  const std::string all = "\n" + log_->text();
  EXPECT_EQ(lines_at("Error", "Drosk connection failed for want of a thread", from), 1u) << all;
  EXPECT_EQ(lines_at("Info", "Drosk connection has its threads: the dock is connected", from), 1u) << all;
  // The first attempt's refusals (the HID requests' worker, told twice, and the connection's) at
  // their level, and nothing of the later attempts.
  const auto told = lines_at("Error", "[Drosk Lib] No thread", from);
  EXPECT_GE(told, 1u) << all;
  EXPECT_LE(told, 3u) << all;
  EXPECT_EQ(lines_at("Error", "[Drosk Lib] Failed to close", from), 0u) << all;
  EXPECT_EQ(lines_at("Info", "hvx_hid_library version: ", from), 1u) << all;
  // The later attempts' lines show with detailed logging.
  EXPECT_GE(lines_at("Debug", "[Drosk Lib] No thread", from), 2u) << all;
}

// An attempt of the spell that then fails for the dock's own cause (its TDE interface gone) is
// told with its lines at their level.
TEST_P(dock_refusal_spell, an_attempt_of_the_spell_that_fails_for_the_docks_own_cause_is_told_whole) {
  std::size_t from = 0;
  ASSERT_NO_FATAL_FAILURE(refuse_a_spell(from));
  const auto answer = emulator->command({{"cmd", "unplug"}, {"device", GetParam().nodes[1]}});
  ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
  gate.Open();
  EXPECT_TRUE(settle_until([&] { return lines_at("Error", "[Drosk Lib] Failed to open TDE device", from) > 0; }))
      << log_->text();
  const std::string all = "\n" + log_->text();
  EXPECT_EQ(lines_at("Info", "hvx_hid_library version: ", from), 2u) << all;
  EXPECT_LE(lines_at("Error", "[Drosk Lib] No thread", from), 3u) << all;
}

INSTANTIATE_TEST_SUITE_P(dock, dock_refusal_spell, ::testing::Values(cases().back()),
                         [](const auto& info) { return std::string(info.param.name); });

// The Zintra and its paired mouse at a limit held with a few tasks spare: the openings that the
// limit refuses, the receiver's (whose readers it refuses) or, with more tasks spare, the paired
// mouse's (whose answers wait for the receiver's refused reader), say so once, in the words of
// the refusal, and neither as a device that did not answer nor as one that failed; the attempts
// after the first are told at debug level only.
class receiver_refusal_spell : public thread_sweep {};

TEST_P(receiver_refusal_spell, a_limit_held_with_tasks_spare_tells_the_refused_openings_once) {
  const auto& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(plug(true));
  // The receiver and its paired mouse.
  ASSERT_TRUE(settle_until([&] { return listed().size() == 2; }, 30s)) << ::testing::PrintToString(listed());
  ASSERT_NO_FATAL_FAILURE(plug(false));
  ASSERT_TRUE(settle_until([&] { return listed().empty(); })) << "the receiver never left";
  endpoint.reset();
  start_endpoint();
  // A job's worker stands idle, as in a program that has run for a while: the repeater's tries,
  // which the jobs time, run while the limit lasts.
  ASSERT_TRUE(hvx::testing::jobs_have_their_threads());
  const std::size_t from = log_->lines().size();
  const auto count = hvx::framework_testing::times_told;
  // The refused opening's attempts, at debug level (those after the first) or not.
  const auto attempts = [&](bool debug) {
    return count(hvx::framework_testing::messages_since(*log_, from, debug), c.repeated);
  };
  gate.Spare(c.spare);
  ASSERT_NO_FATAL_FAILURE(plug(true));
  ASSERT_TRUE(settle_until([&] { return attempts(true) + attempts(false) >= 4; })) << c.repeated;
  gate.Open();
  ASSERT_TRUE(settle_until([&] { return listed().size() == 2; }, 30s)) << ::testing::PrintToString(listed());

  const auto told = hvx::framework_testing::messages_since(*log_, from, false);
  const std::string all = hvx::framework_testing::more_often_than(told, 0);
  for (const char* wrong : {"Validation on init TIMEOUT!", "Waiting for the ping FAILED", "Command timeout",
                            "Device init failed!", "VEXO dongle device failed to create",
                            "Init dongle secondary device failed!"})
    EXPECT_EQ(count(told, wrong), 0) << wrong << all;
  // Which start the limit meets depends on which threads still run then.
  int refusals_told = 0;
  for (const char* words : c.refusals)
    if (words != nullptr) refusals_told += count(told, words);
  EXPECT_GE(refusals_told, 1) << all;
  EXPECT_EQ(hvx::framework_testing::more_often_than(told, 2), "");
  EXPECT_GE(attempts(true), 2);
}

std::vector<sweep_case> zintra_limits() {
  std::vector<sweep_case> all;
  // One or two tasks: the receiver's readers refused. Three: the receiver opens, and its
  // paired mouse's pings are answered into the receiver's child interface, whose reader the
  // limit refuses, or, where a thread of the receiver's still runs then, one of the mouse's own
  // starts is refused (its command worker, its reader).
  using refusals = std::array<const char*, 3>;
  const refusals reader{"[HardwareDevice] Unable to start the reader thread", nullptr, nullptr};
  for (const auto& [spare, repeated, refused] :
       {std::tuple{1, "[Vexo Dongle] Starting initialization...", reader},
        std::tuple{2, "[Vexo Dongle] Starting initialization...", reader},
        std::tuple{3, "Initing HidDevice",
                   refusals{"Validation on init ended: its transport's reader found no thread",
                            "HidDevice::init - Command worker cannot be started", reader[0]}}}) {
    all.push_back(cases().front());
    all.back().spare = spare;
    all.back().repeated = repeated;
    all.back().refusals = refused;
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(zintra, receiver_refusal_spell, ::testing::ValuesIn(zintra_limits()),
                         [](const auto& info) { return std::to_string(info.param.spare) + "_spare"; });

// A headset receiver's requests, each repeated until its reply comes, while the system refuses
// the reader that its replies wait for (a chunk's wake, on the bus's thread): the tries for want
// of that reader are not the receiver's silence; they are neither counted, written nor told
// again, so that the receiver still waits for its reply when the limit ends, however long it
// lasted, and is listed whole then.
class receiver_request_spell : public thread_sweep {};

TEST_P(receiver_request_spell, a_request_whose_reply_finds_no_reader_waits_for_it_uncounted) {
  const auto& c = GetParam();
  // Every HID reader ends as soon as its chunks are read: each reply asks for it anew.
  hardware_device::set_hid_reader_quiet_time(0ms);
  struct usual_quiet {
    ~usual_quiet() { hardware_device::set_hid_reader_quiet_time(1s); }
  } restored;
  // Requests repeated every 300 ms, at most ten times.
  constexpr int counted = 10;
  endpoint.reset();
  endpoint = receivers_testing::make_receivers_endpoint(hid, sched, {std::nullopt, true, 300ms});
  ASSERT_NO_FATAL_FAILURE(plug(true));
  std::map<std::string, std::set<std::string>> expected;
  ASSERT_TRUE(hvx::testing::eventually_settled(
      [&] {
        sched.advance(1000ms);
        return all_routes();
      },
      [&](const auto& seen) { return seen.size() == listed_when_whole(c); }, expected, 2s, 30s))
      << difference({}, expected);
  ASSERT_NO_FATAL_FAILURE(plug(false));
  ASSERT_TRUE(settle_until([&] { return listed().empty(); })) << "the receiver never left";
  // A job's worker stands idle, as in a program that has run for a while: the repeater's tries,
  // which the jobs time, run while every start is refused.
  ASSERT_TRUE(hvx::testing::jobs_have_their_threads());

  // The receiver's first write waits at the emulator. The gate closes, and every reply from then
  // on finds no reader; but a reader that started before, and that a busy machine has not run to
  // its end yet, reads every reply while they keep coming: no spell in that round, which is
  // played again once the receiver has come whole.
  const std::string vendor = c.nodes.front();
  const auto count = hvx::framework_testing::times_told;
  std::size_t from = 0;
  const auto told_at_any_level = [&](const std::string& text) {
    return count(hvx::framework_testing::messages_since(*log_, from, false), text) +
           count(hvx::framework_testing::messages_since(*log_, from, true), text);
  };
  for (int round = 1;; ++round) {
    ASSERT_LE(round, 10) << "in every round the reader from before the limit read every reply";
    ASSERT_TRUE(emulator->command({{"cmd", "hold"}, {"device", vendor}, {"op", "hid_output"}}).value("ok", false));
    from = log_->lines().size();
    ASSERT_NO_FATAL_FAILURE(plug(true));
    ASSERT_TRUE(settle_until([&] { return emulator->command({{"cmd", "held"}, {"device", vendor}}).value("held", 0) >= 1; }));
    gate.Close();
    ASSERT_TRUE(emulator->command({{"cmd", "release"}, {"device", vendor}}).value("ok", false));
    const auto spell = [&] { return told_at_any_level("[HardwareDevice] Unable to start the reader thread") > 0; };
    const auto came = [&] { return told_at_any_level("announcing arrival for box") > 0; };
    ASSERT_TRUE(settle_until([&] { return spell() || came(); }, 30s)) << log_->text();
    if (spell()) break;
    gate.Open();
    std::string missing;
    ASSERT_TRUE(back_settled(expected, missing)) << missing;
    ASSERT_NO_FATAL_FAILURE(plug(false));
    ASSERT_TRUE(settle_until([&] { return listed().empty(); })) << "the receiver never left";
  }
  // The tries of the request whose reply waits: the most of any one request's lines ("requesting
  // WHAT", then ", attempt N"), told or at debug level.
  const auto tries = [&] {
    std::map<std::string, int> per_request;
    for (const bool debug : {false, true}) {
      for (const auto& [message, times] : hvx::framework_testing::messages_since(*log_, from, debug)) {
        const auto at = message.find("requesting ");
        if (at == std::string::npos) continue;
        per_request[message.substr(at, message.find(", attempt") - at)] += times;
      }
    }
    int most = 0;
    for (const auto& [request, times] : per_request) most = std::max(most, times);
    return most;
  };
  // More tries than the repeater counts.
  ASSERT_TRUE(settle_until([&] { return tries() > counted; }, 30s))
      << tries() << " tries\n" << log_->text();
  gate.Open();
  std::string missing;
  EXPECT_TRUE(back_settled(expected, missing)) << missing;

  const auto told = hvx::framework_testing::messages_since(*log_, from, false);
  const std::string all = hvx::framework_testing::more_often_than(told, 0);
  EXPECT_EQ(count(told, "No more retries will be made"), 0) << all;
  EXPECT_EQ(count(told, "failed for want of a thread"), 1) << all;
  // Each request's first try and the first that its missing reader refused, told; the tries
  // after it at debug level only. The one reply, read once the reader has its thread.
  EXPECT_GT(count(hvx::framework_testing::messages_since(*log_, from, true), "requesting "), 0) << all;
  EXPECT_EQ(hvx::framework_testing::more_often_than(told, 2), "");
}

INSTANTIATE_TEST_SUITE_P(headset_receivers, receiver_request_spell, ::testing::Values(cases()[1], cases()[2]),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hvx::devices
