// Devices that come and go, through the real programs: the device emulator with each demo
// scenario, CadroUpdater and CadroAgent, and this test as the user interface. Each round
// unplugs some of a device's nodes (all of them, or one alone) and plugs them back in an order a
// real bus can give; the device must be listed again within a few seconds and the routes that
// answered before must answer again. A seeded storm of random rounds, while the user interface
// asks the device routes back to back, must end with every device listed and the agent
// answering throughout.
//   CADRO_REPLUG_SEED      replays a storm (its seed is printed with every run)
//   CADRO_REPLUG_ROUNDS    the storm's rounds (a few per scenario by default)
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "agent_suite.hpp"
#include "replug_fixture.hpp"
#include "common/testing/cadro_root_test.h"
#include "proto/hvx/protocol/devices.pb.h"
#include "proto/hvx/protocol/message.pb.h"

namespace {

using hvx::protocol::Message;
using hvx::protocol::Result;
using hvx::testing::api_client;
using hvx::testing::eventually;
using hvx::testing::suite;
using json = nlohmann::json;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;
using namespace hvx::testing::replug;

// One round on one product: the nodes unplugged, in the order given, and the order they come back in.
struct round {
  nodes out;
  nodes back;
  bool last_late = false;
  bool leaves_list = true;  // every node of a product that then leaves the list
  bool closed_at_removal = true;  // the agent closes what it holds of the nodes once they go
};

std::vector<round> rounds_of(const product& p) {
  std::vector<round> rounds;
  for (const auto& order : p.orders) rounds.push_back({p.all, order, false, p.leaves_list});
  for (const auto& order : p.late) rounds.push_back({p.all, order, true, p.leaves_list});
  if (p.all.size() > 1) {
    for (const auto& node : p.all) rounds.push_back({{node}, {node}, false, false, !p.kept_until_back.count(node)});
  }
  return rounds;
}

std::string describe(const round& r) {
  std::string text = "unplug";
  for (const auto& n : r.out) text += " " + n;
  text += ", plug";
  for (const auto& n : r.back) text += (r.last_late && n == r.back.back() ? " (2 s later) " : " ") + n;
  return text;
}

class replug_e2e : public replug_fixture {
 protected:
  void run_rounds(const scenario& s) {
    start(s);
    if (HasFatalFailure()) return;
    std::vector<std::vector<round>> per_product;
    std::size_t count = 0;
    for (const auto& p : s.products) {
      per_product.push_back(rounds_of(p));
      count = std::max(count, per_product.back().size());
    }
    auto play = [&](const std::vector<const round*>& rounds, const std::string& what) {
      SCOPED_TRACE(what);
      bool leaves = false;
      // What the agent holds open of the nodes that go alone, by the request that closes it.
      std::vector<std::tuple<std::string, std::string, std::set<int>>> open;
      bool unseen = false;  // a node going alone whose removal no record shows
      for (const auto* r : rounds) {
        for (const auto& n : r->out) {
          if (!r->leaves_list) {
            auto numbers = close_op(n).empty() || !r->closed_at_removal ? std::set<int>{} : handles_of(n);
            if (numbers.empty()) {
              unseen = true;
            } else {
              open.emplace_back(n, close_op(n), std::move(numbers));
            }
          }
          command("unplug", n);
        }
        leaves = leaves || r->leaves_list;
      }
      if (leaves) {
        // A product unplugged whole leaves the list before it comes back.
        EXPECT_TRUE(eventually([&] {
          const auto now = listed();
          return std::any_of(baseline_.begin(), baseline_.end(), [&](const auto& id) { return !now.count(id); });
        })) << "nothing left the list";
      } else {
        // An interface that goes alone leaves nothing a client sees: the agent has taken its
        // removal once the emulator's record shows it closing what it held open of it; where
        // it held nothing it closes itself, it gets a moment to take the removal.
        for (const auto& held : open) {
          const auto& [node, op, numbers] = held;
          EXPECT_TRUE(eventually([&] { return all_closed(std::get<1>(held), std::get<2>(held)); }, 10s))
              << node << ": the agent did not " << op << " its handles after the unplug";
        }
        if (unseen) std::this_thread::sleep_for(500ms);
      }
      for (const auto* r : rounds) {
        for (const auto& n : r->back) {
          if (r->last_late && n == r->back.back()) std::this_thread::sleep_for(2s);
          command("plug", n);
          std::this_thread::sleep_for(5ms);
        }
      }
      expect_all_back(10s, what);
    };
    if (s.together) {
      for (std::size_t i = 0; i < count; ++i) {
        std::vector<const round*> rounds;
        for (const auto& r : per_product) {
          if (i < r.size()) rounds.push_back(&r[i]);
        }
        play(rounds, describe(*rounds.front()) + ", the same on every product");
      }
      return;
    }
    for (std::size_t p = 0; p < s.products.size(); ++p) {
      for (const auto& r : per_product[p]) play({&r}, s.products[p].name + ": " + describe(r));
    }
  }

  // Random rounds on random products, one after the other, each node 0 to 300 ms after the one
  // before, while this thread asks the device routes and the device list back to back.
  void storm(const scenario& s, int default_rounds) {
    start(s);
    if (HasFatalFailure()) return;
    const char* seed_text = std::getenv("CADRO_REPLUG_SEED");
    const char* rounds_text = std::getenv("CADRO_REPLUG_ROUNDS");
    const unsigned seed = seed_text ? static_cast<unsigned>(std::strtoul(seed_text, nullptr, 10)) : std::random_device{}();
    const int rounds = rounds_text ? std::atoi(rounds_text) : default_rounds;
    std::printf("  storm over %s: seed %u, %d rounds\n", s.file, seed, rounds);
    RecordProperty("seed", std::to_string(seed));

    std::atomic<bool> done{false};
    std::string failure;
    std::thread unplugger([&] {
      std::mt19937 random(seed);
      auto pause = [&] { std::this_thread::sleep_for(std::chrono::milliseconds(random() % 301)); };
      for (int i = 0; i < rounds && failure.empty(); ++i) {
        const auto& p = s.products[random() % s.products.size()];
        nodes out = p.all;
        if (random() % 2 == 1) out = {p.all[random() % p.all.size()]};
        std::shuffle(out.begin(), out.end(), random);
        nodes back = out;
        std::shuffle(back.begin(), back.end(), random);
        for (const auto& n : out) {
          pause();
          if (!processes_->emulator().command({{"cmd", "unplug"}, {"device", n}}).value("ok", false)) failure = "unplug " + n;
        }
        for (const auto& n : back) {
          pause();
          if (!processes_->emulator().command({{"cmd", "plug"}, {"device", n}}).value("ok", false)) failure = "plug " + n;
        }
      }
      done = true;
    });

    std::vector<std::string> paths;
    for (const auto& [id, list] : routes_) paths.insert(paths.end(), list.begin(), list.end());
    // Each camera's settings are set too, with a valid payload: whenever the camera goes or
    // comes back, such a SET is applied or refused as one for a camera that is away, never
    // as malformed.
    std::vector<std::string> camera_sets;
    for (const auto& path : paths) {
      if (path.ends_with("/uvc_camera_settings")) camera_sets.push_back(path);
    }
    std::map<std::string, std::size_t> set_answers;  // by code and text
    std::size_t sets = 0, malformed = 0;
    std::chrono::milliseconds slowest_list{0}, slowest_route{0};
    std::string unanswered;
    std::size_t asked = 0;
    for (std::size_t i = 0; !done; ++i) {
      auto began = clock_type::now();
      if (!ui_->ask(Message::GET, "/devices", nullptr, 5s) && unanswered.empty()) unanswered = "/devices";
      slowest_list = std::max(slowest_list, std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - began));
      ++asked;
      ui_->forget_kept();  // late answers to requests that timed out
      if (paths.empty()) continue;
      const auto& path = paths[i % paths.size()];
      began = clock_type::now();
      if (!ui_->ask(Message::GET, path, nullptr, 30s) && unanswered.empty()) unanswered = path;
      slowest_route = std::max(slowest_route, std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - began));
      ++asked;
      if (camera_sets.empty()) continue;
      hvx::protocol::devices::Rerazu::Settings zoom;
      zoom.mutable_camera_settings()->mutable_zoom()->set_value(i % 2 == 0 ? 200 : 300);
      zoom.mutable_camera_settings()->mutable_zoom()->set_mode(hvx::protocol::devices::Rerazu::MANUAL);
      const auto& set_path = camera_sets[i % camera_sets.size()];
      const auto answer = ui_->ask(Message::SET, set_path, &zoom, 30s);
      ++sets;
      ++asked;
      if (!answer) {
        if (unanswered.empty()) unanswered = "SET " + set_path;
        continue;
      }
      ++set_answers[Result::Code_Name(answer->result().code()) + " \"" + answer->result().what() + "\""];
      if (answer->result().what() == "wrong format of settings request") ++malformed;
    }
    unplugger.join();
    std::printf("  %zu requests during the storm; slowest GET /devices %lld ms, slowest device route %lld ms\n", asked,
                static_cast<long long>(slowest_list.count()), static_cast<long long>(slowest_route.count()));
    if (sets > 0) {
      std::printf("  %zu camera-settings SETs, %zu refused as malformed; answers:\n", sets, malformed);
      for (const auto& [answer, count] : set_answers) std::printf("    %zu %s\n", count, answer.c_str());
    }
    EXPECT_EQ(failure, "");
    EXPECT_EQ(unanswered, "") << "a request got no answer during the storm (seed " << seed << ")";
    EXPECT_EQ(malformed, 0u) << "valid camera-settings SETs answered \"wrong format of settings request\" (seed " << seed
                             << ")";
    expect_all_back(15s, "after the storm (seed " + std::to_string(seed) + ")");
  }

};

TEST_F(replug_e2e, a_camera_comes_back_whichever_of_its_interfaces_left_and_in_whatever_order_they_return) {
  run_rounds(camera_scenario);
}

TEST_F(replug_e2e, ten_cameras_come_back_together_whichever_of_their_interfaces_left) {
  run_rounds(ten_cameras_scenario());
}

TEST_F(replug_e2e, a_wired_headset_comes_back_whether_its_hid_interface_usb_device_or_audio_returns_first) {
  run_rounds(headset_scenario({hollin}));
}

TEST_F(replug_e2e, a_bluetooth_headset_comes_back_before_or_after_its_audio_devices) {
  run_rounds(headset_scenario({trevvan}));
}

TEST_F(replug_e2e, a_dock_and_the_headset_behind_it_come_back_whichever_of_its_ten_nodes_left) {
  run_rounds(headset_scenario({zubrik}));
}

TEST_F(replug_e2e, earbuds_come_back_before_or_after_their_audio_devices) { run_rounds(headset_scenario({tovalk})); }

TEST_F(replug_e2e, each_vexo_device_comes_back) { run_rounds(vexo_scenario); }

TEST_F(replug_e2e, a_drosk_dock_comes_back_whichever_of_its_interfaces_left) { run_rounds(dock_scenario); }

TEST_F(replug_e2e, receivers_come_back_whichever_of_their_interfaces_left_and_in_either_order) {
  run_rounds(receivers_scenario);
}

TEST_F(replug_e2e, a_storm_over_the_headsets_ends_with_every_device_listed) {
  storm(headset_scenario({hollin, trevvan, zubrik, tovalk}), 20);
}

TEST_F(replug_e2e, a_storm_over_the_cameras_ends_with_every_device_listed) { storm(ten_cameras_scenario(), 20); }

TEST_F(replug_e2e, a_storm_over_the_camera_ends_with_every_device_listed) { storm(camera_scenario, 12); }

TEST_F(replug_e2e, a_storm_over_the_vexo_devices_ends_with_every_device_listed) { storm(vexo_scenario, 12); }

TEST_F(replug_e2e, a_storm_over_the_dock_ends_with_every_device_listed) { storm(dock_scenario, 12); }

TEST_F(replug_e2e, a_storm_over_the_receivers_ends_with_every_device_listed) { storm(receivers_scenario, 12); }

}  // namespace
