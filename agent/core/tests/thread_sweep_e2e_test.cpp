// Each thread start that a device's arrival or the agent's own start reaches, refused in turn,
// through the real programs: the device emulator with each demo scenario, CadroUpdater, and
// CadroAgent with the thread gate preloaded. For n = 1, 2, ...: the gate refuses the agent's n-th
// start from the moment the round's devices are gone (one product at its return to the same
// agent, or every product of the scenario at its first arrival at a new agent started without
// them), they are plugged, and once that start has come (or all is back without it) the gate
// opens. Within 20 s the agent must list every device it listed before, each GET route that
// answered before must answer again, every node it held must be open again, and the agent must
// still run. From exec, the n-th start of a new agent is refused with every device plugged all
// along, and the gate opens the same way: the agent is then up whole within 20 s, never having
// ended (the threads its start cannot go on without are waited for while refused); it runs there
// with a system bus, as on a desktop, so that its session's start watches logind's signals. A sweep ends
// at the first n that the arrival (or the agent's start) no longer reaches; each refusal's log
// lines are printed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/session/testing/fake_logind.h"
#include "replug_fixture.hpp"

namespace {

using namespace hvx::testing::replug;
using namespace std::chrono_literals;
using hvx::testing::eventually;

// Far past the starts a return asks for: a sweep that gets here never ended.
constexpr int sweep_bound = 80;

// What each refusal meets: the devices' first arrival at a new agent, a product's return to the
// same agent, or a new agent's start with every device plugged.
enum class meeting { first_arrival, product_return, agent_exec };

struct sweep_case {
  const char* name;
  scenario s;
  meeting m;
};

void PrintTo(const sweep_case& c, std::ostream* out) { *out << c.name; }

std::vector<sweep_case> cases() {
  std::vector<sweep_case> all;
  for (const auto m : {meeting::first_arrival, meeting::product_return, meeting::agent_exec}) {
    all.push_back({"camera", camera_scenario, m});
    all.push_back({"headset", headset_scenario({hollin, trevvan, zubrik, tovalk}), m});
    all.push_back({"vexo", vexo_scenario, m});
    all.push_back({"dock", dock_scenario, m});
    all.push_back({"receivers", receivers_scenario, m});
  }
  return all;
}

class thread_sweep_e2e : public replug_fixture, public ::testing::WithParamInterface<sweep_case> {
 protected:
  std::filesystem::path gate() const { return root() / "thread-gate"; }
  std::filesystem::path refused_marker() const { return gate().string() + ".refused"; }

  // A new file each time, so that the gate counts from its next start on.
  void refuse_nth(int n) {
    std::filesystem::remove(refused_marker());
    const auto written = gate().string() + ".new";
    {
      std::ofstream out(written, std::ios::trunc);
      out << n << "\n";
    }
    std::filesystem::rename(written, gate());
  }
  void open_gate() { std::filesystem::remove(gate()); }
  bool agent_alive() { return processes_->agent_pid() != 0 && !processes_->agent_ended(); }

  // Unplugs the product whole and waits until the agent took that in.
  void unplug(const product& p) {
    for (const auto& n : p.all) command("unplug", n);
    if (p.leaves_list) {
      ASSERT_TRUE(eventually([&] {
        const auto now = listed();
        return std::any_of(baseline_.begin(), baseline_.end(), [&](const auto& id) { return !now.count(id); });
      })) << "nothing left the list";
    }
  }

  // What the agent logged of the refused start and of its taking up again, for whoever reads
  // the run: the lines since the round began that speak of a thread.
  void print_refusal(const std::string& name, int n, std::size_t logged) {
    const auto messages = hvx::testing::log_messages(processes_->agent_log());
    // A new agent may have begun a new log.
    if (logged > messages.size()) logged = 0;
    for (std::size_t i = logged; i < messages.size(); ++i) {
      const auto& m = messages[i];
      if (m.find("Exiting thread") != std::string::npos) continue;
      if (m.find("hread") != std::string::npos || m.find("again") != std::string::npos ||
          m.find("[Device bus]") != std::string::npos)
        std::printf("  %s, start %d: %s\n", name.c_str(), n, m.c_str());
    }
  }

  // A round's device (one product at its return, every product at a first arrival) gone and
  // the gate set on the n-th start from here.
  void unplug_and_arm(const std::vector<product>& products, bool first_arrival, int n) {
    if (!first_arrival) {
      ASSERT_NO_FATAL_FAILURE(unplug(products.front()));
      refuse_nth(n);
      return;
    }
    // A new agent, which has never seen the devices: started while they are away.
    for (const auto& p : products) {
      for (const auto& node : p.all) command("unplug", node);
    }
    ui_.reset();
    ASSERT_EQ(processes_->stop_agent(), 0);
    ASSERT_TRUE(processes_->start_agent());
    ui_ = std::make_unique<hvx::testing::api_client>(processes_->socket_path());
    ASSERT_TRUE(ui_->connected());
    ASSERT_TRUE(eventually([&] {
      auto reply = ui_->ask(Message::GET, "/devices", nullptr, 10s);
      if (!reply) return false;
      const auto now = listed();
      return std::none_of(baseline_.begin(), baseline_.end(), [&](const auto& id) { return now.count(id) > 0; });
    })) << "the new agent does not answer";
    refuse_nth(n);
  }

  // For n = 1, 2, ...: the n-th start from the round's unplugging refused, the devices plugged
  // (back); once that start has come, or all is back without it, the gate opens and all must be
  // back within 20 s, the agent running.
  void sweep(const std::string& name, const std::vector<product>& products, bool first_arrival) {
    for (int n = 1; n <= sweep_bound; ++n) {
      const std::string what = name + ", the start refused: " + std::to_string(n);
      SCOPED_TRACE(what);
      ASSERT_NO_FATAL_FAILURE(unplug_and_arm(products, first_arrival, n));
      const std::size_t logged = hvx::testing::log_messages(processes_->agent_log()).size();
      for (const auto& p : products) {
        for (const auto& node : p.orders.front()) command("plug", node);
      }
      std::string missing;
      eventually([&] { return std::filesystem::exists(refused_marker()) || all_back(missing); }, 20s);
      const bool reached = std::filesystem::exists(refused_marker());
      open_gate();
      const bool back = eventually([&] { return all_back(missing); }, 20s);
      EXPECT_TRUE(back) << missing;
      ASSERT_TRUE(agent_alive()) << "the agent ended";
      if (reached) print_refusal(name, n, logged);
      if (!back) {
        for (const auto& m : hvx::testing::log_messages(processes_->agent_log())) {
          if (m.find("API") == std::string::npos) std::fprintf(stderr, "agent: %s\n", m.c_str());
        }
        return;
      }
      if (!reached) {
        std::printf("  %s: %s reaches %d starts\n", name.c_str(), first_arrival ? "its first arrival" : "its return",
                    n - 1);
        return;
      }
    }
    ADD_FAILURE() << name << ": it still starts threads after " << sweep_bound;
  }

  // A new agent whose n-th start from its exec on is refused, every device plugged all along:
  // once that start has come, or all is up without it, the gate opens, and within 20 s the agent
  // lists every device with the routes it had without a limit, having never ended.
  void sweep_from_exec(const std::string& name) {
    for (int n = 1; n <= sweep_bound; ++n) {
      const std::string what = name + ", the start from exec refused: " + std::to_string(n);
      SCOPED_TRACE(what);
      ui_.reset();
      ASSERT_EQ(processes_->stop_agent(), 0) << "the agent before";
      std::size_t logged = hvx::testing::log_messages(processes_->agent_log()).size();
      struct stat before {};
      const bool had_log = ::stat(processes_->agent_log().c_str(), &before) == 0;
      const auto output = root() / ("agent-" + std::to_string(n) + ".txt");
      processes_->set_agent_output(output);
      refuse_nth(n);
      const bool listening = processes_->start_agent();
      std::string missing;
      if (listening) {
        ui_ = std::make_unique<hvx::testing::api_client>(processes_->socket_path());
        eventually(
            [&] { return std::filesystem::exists(refused_marker()) || processes_->agent_ended() || all_back(missing); },
            20s);
      }
      // A new agent sets the last one's log aside and begins its own.
      struct stat now {};
      if (!had_log || ::stat(processes_->agent_log().c_str(), &now) != 0 || now.st_ino != before.st_ino) logged = 0;
      const bool reached = std::filesystem::exists(refused_marker());
      open_gate();
      const bool back = listening && eventually([&] { return processes_->agent_ended() || all_back(missing); }, 20s) &&
                        !processes_->agent_ended();
      if (reached) print_refusal(name, n, logged);
      if (processes_->agent_ended() || !listening) {
        ui_.reset();
        ADD_FAILURE() << "the agent ended (status " << processes_->stop_agent() << ") or never listened: "
                      << hvx::testing::read_file(output);
        return;
      }
      EXPECT_TRUE(back) << missing;
      if (!back) {
        for (const auto& m : hvx::testing::log_messages(processes_->agent_log())) {
          if (m.find("API") == std::string::npos) std::fprintf(stderr, "agent: %s\n", m.c_str());
        }
        return;
      }
      if (!reached) {
        std::printf("  %s: its start from exec reaches %d starts\n", name.c_str(), n - 1);
        return;
      }
    }
    ADD_FAILURE() << name << ": it still starts threads after " << sweep_bound;
  }
};

TEST_P(thread_sweep_e2e, a_device_whose_nth_thread_start_is_refused_is_back_once_threads_can_be_had) {
  const auto& s = GetParam().s;
  agent_environment_ = {std::string("LD_PRELOAD=") + CADRO_THREAD_GATE_PRELOAD, "CADRO_THREAD_GATE=" + gate().string()};
  std::unique_ptr<hvx::testing::fake_logind> system_bus;
  if (GetParam().m == meeting::agent_exec) {
    system_bus = std::make_unique<hvx::testing::fake_logind>(root());
    ASSERT_TRUE(system_bus->ready());
  }
  start(s);
  if (HasFatalFailure()) return;
  if (GetParam().m == meeting::agent_exec) {
    sweep_from_exec(GetParam().name);
    return;
  }
  if (GetParam().m == meeting::first_arrival) {
    // Every product of the scenario arrives at once, as at a login with all of them plugged.
    sweep(GetParam().name, s.products, true);
    return;
  }
  for (const auto& p : s.products) {
    sweep(p.name, {p}, false);
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(scenarios, thread_sweep_e2e,
                         ::testing::ValuesIn(cases()),
                         [](const auto& info) {
                           const meeting m = info.param.m;
                           return std::string(info.param.name) +
                                  (m == meeting::first_arrival ? "_arrival" : m == meeting::product_return ? "_return" : "_exec");
                         });

}  // namespace
