// Device watches on the process's connection (client_source) asked for while no connection can be
// had: its reader thread refused (the thread gate), the bus not reachable yet, the connection
// dropped by the emulator. Each waits and starts on the connection made later, told of every
// device present then, once each, in the connection's order with the live events after it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/thread_gate/thread_gate.h"
#include "common/util/async_job.h"
#include "emulator_process.hpp"
#include "log_watch.hpp"
#include "platform/bus/client.hpp"
#include "platform/devices/device_node.hpp"

namespace hvx::platform::bus {
namespace {

using hvx::testing::emulator_process;
using hvx::testing::eventually;
using hvx::testing::ThreadGate;
using namespace std::chrono_literals;

constexpr const char* waiting_line = "[Device bus] no connection for the device watches: they wait for one";
constexpr const char* attached_line = "[Device bus] the device watches have their connection: each is told of the devices present";

nlohmann::json two_devices() {
  return {{"devices",
           {{{"id", "hub"}, {"kind", "usb"}, {"vendor_id", 0x2109}, {"product_id", 0x2817}, {"ports", {1}}},
            {{"id", "m"}, {"kind", "hid"}, {"vendor_id", 1}, {"product_id", 2}, {"usages", {{1, 2}}}, {"ports", {1, 3}}}}}};
}

nlohmann::json late_device() {
  return {{"id", "late"}, {"kind", "hid"}, {"vendor_id", 1}, {"product_id", 3}, {"usages", {{1, 2}}}, {"ports", {2}}};
}

// What a watcher heard, "+id" and "-id" in order, and the devices it holds present from that.
class recording {
 public:
  client::device_callback arrival() {
    return [this](const bus_device& d) { add("+" + d.id); };
  }
  client::device_callback removal() {
    return [this](const bus_device& d) { add("-" + d.id); };
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
  }
  std::size_t count(const std::string& event) const {
    const auto all = events();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), event));
  }
  bool heard(const std::string& event) const { return count(event) > 0; }
  std::set<std::string> present() const {
    std::lock_guard lock(m_mutex);
    return m_present;
  }
  // What broke the order: an arrival of a device held present, a removal of one not held.
  std::vector<std::string> out_of_order() const {
    std::lock_guard lock(m_mutex);
    return m_wrong;
  }

 private:
  void add(std::string event) {
    std::lock_guard lock(m_mutex);
    const std::string id = event.substr(1);
    const bool arrives = event[0] == '+';
    if (arrives != (m_present.count(id) == 0)) m_wrong.push_back(event + " after " + std::to_string(m_events.size()));
    if (arrives)
      m_present.insert(id);
    else
      m_present.erase(id);
    m_events.push_back(std::move(event));
  }
  mutable std::mutex m_mutex;
  std::vector<std::string> m_events;
  std::set<std::string> m_present;
  std::vector<std::string> m_wrong;
};

class WaitingWatch : public ::testing::Test {
 protected:
  WaitingWatch() {
    // The jobs' timer thread runs before the gate refuses anything: its own refusal is the
    // timers' affair, not the bus's.
    std::atomic<bool> ran{false};
    auto job = hvx::util::start_async_job([&ran] { ran = true; }, 0ms);
    EXPECT_TRUE(eventually([&] { return ran.load(); }));
  }
  ~WaitingWatch() override { ::unsetenv(device_bus_variable); }

  void use_bus(const std::string& path) { ::setenv(device_bus_variable, path.c_str(), 1); }

  hvx::testing::log_watch log;
  emulator_process emulator{two_devices()};
  ThreadGate gate;
};

// How the connection is kept from the watch when it is asked for, and how it is given then.
struct no_connection {
  const char* name;
  // Run before the watch is asked for; the emulator's bus path is given.
  void (*withhold)(ThreadGate& gate, const std::string& bus, std::string& used);
  // Run once the watch is asked for and has waited a while.
  void (*give)(ThreadGate& gate, const std::string& bus, const std::string& used);
};

void PrintTo(const no_connection& c, std::ostream* out) { *out << c.name; }

const no_connection withheld[] = {
    {"its_reader_refused_once",
     [](ThreadGate& gate, const std::string& bus, std::string& used) {
       used = bus;
       gate.RefuseNth(1);
     },
     [](ThreadGate& gate, const std::string&, const std::string&) { EXPECT_TRUE(gate.NthRefused()); }},
    {"threads_refused_for_a_while",
     [](ThreadGate& gate, const std::string& bus, std::string& used) {
       used = bus;
       gate.Close();
     },
     [](ThreadGate& gate, const std::string&, const std::string&) {
       // Several tries refused meanwhile.
       EXPECT_TRUE(eventually([&] { return gate.Refused() >= 4; }, 20s));
       gate.Open();
     }},
    {"the_bus_not_there_yet",
     [](ThreadGate&, const std::string& bus, std::string& used) {
       used = (std::filesystem::path(bus).parent_path() / "later.sock").string();
     },
     [](ThreadGate&, const std::string& bus, const std::string& used) {
       ASSERT_EQ(::symlink(bus.c_str(), used.c_str()), 0);
     }},
};

class WaitingWatchWithout : public WaitingWatch, public ::testing::WithParamInterface<no_connection> {};

TEST_P(WaitingWatchWithout, AWatchAskedForMeanwhileStartsOnTheConnectionMadeLaterToldOfEachPresentDeviceOnce) {
  ASSERT_TRUE(emulator.ready());
  std::string used;
  GetParam().withhold(gate, emulator.bus_path(), used);
  use_bus(used);
  recording heard;
  client_source source;
  const int refused_before = gate.Refused();
  auto watch = source.watch_devices("", heard.arrival(), heard.removal());
  ASSERT_NE(watch, nullptr);
  EXPECT_TRUE(heard.events().empty());
  ASSERT_NO_FATAL_FAILURE(GetParam().give(gate, emulator.bus_path(), used));
  ASSERT_TRUE(eventually([&] { return heard.heard("+hub") && heard.heard("+m"); }, 20s)) << ::testing::PrintToString(heard.events());
  // A live arrival after them: whatever came of the start has come before it.
  ASSERT_EQ(emulator.command({{"cmd", "add"}, {"device", late_device()}}).value("ok", false), true);
  ASSERT_TRUE(eventually([&] { return heard.heard("+late"); }));
  auto events = heard.events();
  ASSERT_EQ(events.size(), 3u) << ::testing::PrintToString(events);
  EXPECT_EQ(std::set<std::string>(events.begin(), events.begin() + 2), (std::set<std::string>{"+hub", "+m"}));
  EXPECT_EQ(events.back(), "+late");
  ASSERT_EQ(emulator.command({{"cmd", "unplug"}, {"device", "m"}}).value("ok", false), true);
  ASSERT_TRUE(eventually([&] { return heard.heard("-m"); }));
  EXPECT_TRUE(heard.out_of_order().empty()) << ::testing::PrintToString(heard.out_of_order());
  // The waiting is said once when it begins and once when it ends, however many tries it took,
  // and so is a refused reader.
  EXPECT_EQ(log.count(waiting_line), 1u) << log.text();
  EXPECT_EQ(log.count(attached_line), 1u) << log.text();
  const auto said = [&](const std::string& text) {
    const auto errors = log.error_lines();
    return std::count_if(errors.begin(), errors.end(), [&](const auto& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_EQ(said("no thread for the reader of"), gate.Refused() > refused_before ? 1 : 0) << log.text();
  EXPECT_LE(said("cannot connect to"), 1) << log.text();
}

INSTANTIATE_TEST_SUITE_P(cases, WaitingWatchWithout, ::testing::ValuesIn(withheld),
                         [](const auto& info) { return std::string(info.param.name); });

// A watch on the process's connection follows it when the emulator drops it and takes it again:
// its devices go, and come back with the next connection; one on a connection of its own stays
// with that connection.
TEST_F(WaitingWatch, AWatchOnTheProcessConnectionFollowsItThroughADropAndOneOnAGivenConnectionStays) {
  ASSERT_TRUE(emulator.ready());
  use_bus(emulator.bus_path());
  recording followed, kept;
  client_source process;
  client_source given(client::connect(emulator.bus_path()));
  ASSERT_NE(given.get(), nullptr);
  auto follows = process.watch_devices("", followed.arrival(), followed.removal());
  ASSERT_NE(process.get(), nullptr) << "it started at once";
  auto stays = given.watch_devices("", kept.arrival(), kept.removal());
  ASSERT_EQ(emulator.command({{"cmd", "drop_clients"}}).value("ok", false), true);
  ASSERT_TRUE(eventually([&] { return followed.count("+hub") == 1 && followed.count("+m") == 1; }, 20s))
      << ::testing::PrintToString(followed.events());
  ASSERT_TRUE(eventually([&] { return kept.events().size() == 2; }));
  const auto after_drop = followed.events();
  EXPECT_EQ(std::set<std::string>(after_drop.begin(), after_drop.begin() + 2), (std::set<std::string>{"-hub", "-m"}));
  ASSERT_EQ(emulator.command({{"cmd", "unplug"}, {"device", "m"}}).value("ok", false), true);
  ASSERT_TRUE(eventually([&] { return followed.count("-m") == 2; }));
  EXPECT_EQ(followed.events().size(), 5u) << ::testing::PrintToString(followed.events());
  const auto stayed = kept.events();
  EXPECT_EQ(std::set<std::string>(stayed.begin(), stayed.end()), (std::set<std::string>{"-hub", "-m"}));
  EXPECT_EQ(log.count(waiting_line), 1u) << log.text();
  EXPECT_EQ(log.count(attached_line), 1u) << log.text();
}

// Devices that come and go while the watch starts again and again on a new connection: each
// device is told once as present, removed only after it arrived, and at the end the watcher
// holds present what the connection lists.
TEST_F(WaitingWatch, WhatTheWatcherHoldsPresentKeepsTheConnectionsOrderThroughItsStarts) {
  ASSERT_TRUE(emulator.ready());
  use_bus(emulator.bus_path());
  gate.RefuseNth(1);  // the first start waits too, so that the watcher is told of all it holds
  recording heard;
  client_source source;
  auto watch = source.watch_devices("", heard.arrival(), heard.removal());
  ASSERT_TRUE(eventually([&] { return heard.present().size() == 2; }, 20s));
  std::atomic<bool> flapping{true};
  std::thread flapper([&] {
    hvx::testing::emulator_process* e = &emulator;
    for (int i = 0; flapping; ++i) e->command({{"cmd", i % 2 == 0 ? "unplug" : "plug"}, {"device", "m"}});
  });
  for (int round = 0; round < 20; ++round) {
    const auto before = heard.events().size();
    ASSERT_EQ(emulator.command({{"cmd", "drop_clients"}}).value("ok", false), true);
    // Back on a new connection: "hub" removed and told again.
    ASSERT_TRUE(eventually([&] {
      const auto all = heard.events();
      return std::count(all.begin() + static_cast<long>(before), all.end(), "+hub") == 1;
    }, 20s)) << "round " << round;
  }
  flapping = false;
  flapper.join();
  ASSERT_TRUE(eventually([&] {
    auto c = source.get();
    if (!c) return false;
    std::set<std::string> now;
    for (const auto& d : c->devices("")) now.insert(d.id);
    return now == heard.present();
  }, 20s)) << ::testing::PrintToString(heard.present());
  EXPECT_TRUE(heard.out_of_order().empty()) << ::testing::PrintToString(heard.out_of_order());
}

}  // namespace
}  // namespace hvx::platform::bus
