// The demo scenarios' products as the end-to-end tests of devices that come and go take them
// (each product's emulator nodes, the orders worth plugging them back in, and what the agent
// lists of each scenario), and the fixture those tests share: the real programs started on a
// scenario, what the agent lists and answers then, and whether all of it is back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "agent_suite.hpp"
#include "common/testing/cadro_root_test.h"
#include "proto/hvx/protocol/devices.pb.h"
#include "proto/hvx/protocol/message.pb.h"

namespace hvx::testing::replug {

using namespace std::chrono_literals;

using nodes = std::vector<std::string>;

// The emulator entries of one product, and the orders worth plugging them back in (each a
// permutation of all of them); in the late orders the last node comes two seconds after the
// others, as an interface that enumerates late. Each node alone is a round of its own as well.
struct product {
  std::string name;
  nodes all;
  std::vector<nodes> orders;
  std::vector<nodes> late = {};
  // Unplugged whole it leaves the list (a twin's other link keeps the device listed).
  bool leaves_list = true;
  // Nodes whose handle the agent keeps when the node goes alone, until the product is made
  // again at its return (the dock's attribute interface, which the dock can do without).
  std::set<std::string> kept_until_back = {};
};

struct scenario {
  const char* file;
  const char* features;
  int listed;  // the devices the scenario shows in GET "/devices"
  std::vector<product> products;
  // The products' rounds run at the same time (ten cameras of one model).
  bool together = false;
};

// Arrivals known to come early wait 100 ms instead of 5 s, a transport that does not open is
// tried again after 50 ms.
inline constexpr char vortel_waits[] = "vortel_transport_period_ms = 50\nvortel_delayed_start_ms = 100\n";

inline const scenario camera_scenario{"camera.json", "", 1,
                               {{"Juniper",
                                 {"cam", "cam-hid", "cam-video"},
                                 {{"cam", "cam-hid", "cam-video"},
                                  {"cam-hid", "cam", "cam-video"},
                                  {"cam-video", "cam-hid", "cam"}},
                                 {{"cam-video", "cam", "cam-hid"}, {"cam-video", "cam-hid", "cam"}}}}};

inline scenario ten_cameras_scenario() {
  scenario s{"ten_cameras.json", "", 10, {}, true};
  for (int i = 1; i <= 10; ++i) {
    const std::string cam = "cam" + std::to_string(i);
    s.products.push_back({cam, {cam, cam + "-hid"}, {{cam, cam + "-hid"}, {cam + "-hid", cam}}});
  }
  return s;
}

inline const product hollin{"Hollin",
                     {"hollin", "hollin-usb", "hollin-mic", "hollin-speaker"},
                     {{"hollin", "hollin-usb", "hollin-mic", "hollin-speaker"},
                      {"hollin-usb", "hollin", "hollin-mic", "hollin-speaker"},
                      {"hollin-speaker", "hollin-mic", "hollin-usb", "hollin"}},
                     {{"hollin-usb", "hollin", "hollin-mic", "hollin-speaker"},
                      {"hollin-speaker", "hollin-mic", "hollin-usb", "hollin"}}};
inline const product trevvan{"Trevvan",
                      {"trevvan", "trevvan-mic", "trevvan-speaker"},
                      {{"trevvan", "trevvan-mic", "trevvan-speaker"}, {"trevvan-speaker", "trevvan-mic", "trevvan"}}};
// Its hubs first, as a bus enumerates them; then the dock's HID interface first, or its audio
// devices and chips first and the HID interface last.
inline const product zubrik{"Zubrik",
                     {"zubrik-hub-outer", "zubrik-hub-inner", "zubrik", "zubrik-MHUB5411S", "zubrik-AHUB5411S",
                      "zubrik-HHUB5411S", "zubrik-usb", "zubrik-mic", "zubrik-speaker", "zubrik-pd"},
                     {{"zubrik-hub-outer", "zubrik-hub-inner", "zubrik", "zubrik-usb", "zubrik-MHUB5411S",
                       "zubrik-AHUB5411S", "zubrik-HHUB5411S", "zubrik-pd", "zubrik-mic", "zubrik-speaker"},
                      {"zubrik-hub-outer", "zubrik-hub-inner", "zubrik-speaker", "zubrik-mic", "zubrik-pd",
                       "zubrik-MHUB5411S", "zubrik-AHUB5411S", "zubrik-HHUB5411S", "zubrik-usb", "zubrik"}}};
inline const product tovalk{"Tovalk",
                     {"tovalk", "tovalk-mic", "tovalk-speaker"},
                     {{"tovalk", "tovalk-mic", "tovalk-speaker"}, {"tovalk-speaker", "tovalk-mic", "tovalk"}}};

inline scenario headset_scenario(std::vector<product> products) {
  return {"headset.json", vortel_waits, 5, std::move(products)};
}

inline product single(const char* node) { return {node, {node}, {{node}}}; }
// The Bluetooth link of a device that has its USB link too.
inline product twin_link(const char* node) { return {node, {node}, {{node}}, {}, false}; }

inline const scenario vexo_scenario{"vexo.json",
                             "presenters_support_enabled = true\n",
                             5,
                             {single("mouse"), single("keyboard"), single("presenter"), single("presenter-remote"),
                              single("light"), twin_link("light-ble")}};

inline const scenario dock_scenario{"dock.json", "", 1,
                             {{"Drosk",
                               {"dock_hub", "dock_tde", "dock_soc"},
                               {{"dock_hub", "dock_tde", "dock_soc"}, {"dock_hub", "dock_soc", "dock_tde"}},
                               {{"dock_hub", "dock_soc", "dock_tde"}, {"dock_hub", "dock_tde", "dock_soc"}},
                               true,
                               {"dock_tde"}}}};

inline const scenario receivers_scenario{
    "receivers.json", "", 4,
    {{"Zintra", {"zintra_parent", "zintra_child"}, {{"zintra_parent", "zintra_child"}, {"zintra_child", "zintra_parent"}}},
     {"Plenko", {"plenko_vendor", "plenko_second"}, {{"plenko_vendor", "plenko_second"}, {"plenko_second", "plenko_vendor"}}},
     {"Halvo", {"halvo_vendor", "halvo_second"}, {{"halvo_vendor", "halvo_second"}, {"halvo_second", "halvo_vendor"}}}}};

class replug_fixture : public hvx::testing::cadro_root_test {
 protected:
  using Message = hvx::protocol::Message;
  using Result = hvx::protocol::Result;
  using json = nlohmann::json;
  using clock_type = std::chrono::steady_clock;

  void start(const scenario& s) {
    const json entries =
        json::parse(hvx::testing::read_file(std::string(CADRO_SCENARIO_DIR) + "/" + s.file));
    for (const auto& entry : entries["devices"]) {
      kinds_[entry.value("id", "")] = entry.value("kind", "");
      // A part behind a Bluetooth headset's bridge (the earbuds' secondary) is not listed on its
      // own: its routes are under its path, the headset's address with its bridge index.
      const auto bridge = entry.value("vortel", json::object()).value("bridge", json::object());
      if (!entry.contains("address")) continue;
      for (const auto& part : bridge.value("peripherals", json::array()))
        parts_.insert(entry["address"].get<std::string>() + "_bridge_" + std::to_string(part.value("index", 0)));
    }
    processes_ = std::make_unique<suite>(root(), entries, s.features);
    processes_->set_agent_environment(agent_environment_);
    ASSERT_TRUE(processes_->emulator_ready());
    ASSERT_TRUE(processes_->start());
    ui_ = std::make_unique<api_client>(processes_->socket_path());
    ASSERT_TRUE(ui_->connected());
    // Settled: every device listed, every part behind a bridge in, and the devices, the nodes
    // the agent holds open and the GET routes holding still for a while, so that the
    // interfaces reported late (HID collections come a second after their node) are open too
    // and a step that comes after the others (a secondary earbud's routes) is in.
    for (const auto& p : s.products) all_nodes_.insert(all_nodes_.end(), p.all.begin(), p.all.end());
    shows settled;
    ASSERT_TRUE(hvx::testing::eventually_settled(
        [&] { return shows{listed(), held(), get_routes()}; },
        [&](const shows& now) { return static_cast<int>(now.ids.size()) == s.listed && parts_not_in(now).empty(); },
        settled, 2s, 30s))
        << settled.ids.size() << " of " << s.listed << " devices listed" << parts_not_in(settled);
    held_ = settled.open;
    baseline_ = settled.ids;
    // The GET routes of every device and part that answer now, which must answer again after
    // each round (a dock has none: its list entry and its open interfaces say it is back).
    std::set<std::string> owners = baseline_;
    owners.insert(parts_.begin(), parts_.end());
    for (const auto& path : settled.routes) {
      for (const auto& owner : owners) {
        if (path.find(owner) == std::string::npos) continue;
        auto answer = ui_->ask(Message::GET, path, nullptr, 10s);
        if (answer && answer->result().code() == Result::SUCCESS) routes_[owner].push_back(path);
      }
    }
  }

  // What the agent shows: the devices it lists, the nodes it holds open, its GET routes.
  struct shows {
    std::set<std::string> ids;
    std::set<std::string> open;
    std::set<std::string> routes;
    bool operator==(const shows& other) const {
      return ids == other.ids && open == other.open && routes == other.routes;
    }
  };
  std::set<std::string> get_routes() {
    std::set<std::string> paths;
    auto reply = ui_->ask(Message::GET, "/routes", nullptr, 10s);
    hvx::protocol::Routes routes;
    if (!reply || !reply->payload().UnpackTo(&routes)) return paths;
    for (const auto& route : routes.route())
      if (route.verb() == Message::GET) paths.insert(route.path());
    return paths;
  }
  // The parts behind a bridge that no route is registered for.
  std::string parts_not_in(const shows& now) const {
    std::string text;
    for (const auto& part : parts_) {
      if (std::none_of(now.routes.begin(), now.routes.end(),
                       [&](const auto& path) { return path.find(part) != std::string::npos; }))
        text += "; part " + part + " not in";
    }
    return text;
  }

  void TearDown() override {
    // The agent ends cleanly after all its devices came and went (under a sanitizer, a report
    // changes its exit status).
    if (processes_ && !HasFatalFailure()) {
      ui_.reset();
      EXPECT_EQ(processes_->stop_agent(), 0);
    }
    if (HasFailure() && processes_) {
      for (const auto& m : hvx::testing::log_messages(processes_->agent_log())) {
        if (m.find("rrival") != std::string::npos || m.find("emoval") != std::string::npos ||
            m.find("box") != std::string::npos || m.find("udio") != std::string::npos) {
          std::fprintf(stderr, "agent: %s\n", m.c_str());
        }
      }
    }
    ui_.reset();
    processes_.reset();
    cadro_root_test::TearDown();
  }

  // The ids of the devices GET "/devices" lists now (empty when it does not answer).
  std::set<std::string> listed(std::chrono::milliseconds limit = 10s) {
    std::set<std::string> ids;
    auto reply = ui_->ask(Message::GET, "/devices", nullptr, limit);
    hvx::protocol::devices::Devices devices;
    if (reply && reply->payload().UnpackTo(&devices)) {
      for (const auto& d : devices.devices()) ids.insert(d.id());
    }
    return ids;
  }

  // The nodes of the scenario's products that the agent holds open.
  std::set<std::string> held() {
    std::set<std::string> open;
    for (const auto& n : all_nodes_) {
      if (processes_->emulator().command({{"cmd", "handles"}, {"device", n}}).value("handles", 0) > 0) open.insert(n);
    }
    return open;
  }

  // The request that closes a handle the agent holds of a node, where the agent closes its
  // handles itself once the node has gone (a Bluetooth link's end is the emulator's alone);
  // empty elsewhere.
  std::string close_op(const std::string& node) const {
    const auto kind = kinds_.find(node);
    if (kind == kinds_.end()) return "";
    if (kind->second == "hid") return "hid_close";
    if (kind->second == "usb") return "usb_close";
    if (kind->second == "video") return "video_close";
    return "";
  }

  // The handles of a node open now.
  std::set<int> handles_of(const std::string& node) {
    std::set<int> numbers;
    for (const auto& n : processes_->emulator().command({{"cmd", "handles"}, {"device", node}}).value("numbers", json::array())) {
      numbers.insert(n.get<int>());
    }
    return numbers;
  }

  // Whether the emulator's record holds a close of each of the handles.
  bool all_closed(const std::string& op, const std::set<int>& numbers) {
    std::set<int> closed;
    for (const auto& r : processes_->emulator().command({{"cmd", "requests"}, {"op", op}}).value("requests", json::array())) {
      closed.insert(r["request"].value("handle", -1));
    }
    return std::includes(closed.begin(), closed.end(), numbers.begin(), numbers.end());
  }

  void command(const std::string& cmd, const std::string& node) {
    const auto answer = processes_->emulator().command({{"cmd", cmd}, {"device", node}});
    ASSERT_EQ(answer.value("ok", false), true) << cmd << " " << node << ": " << answer.dump();
  }

  // Every device of the start listed, each route of its own and of its parts that answered then
  // answering again, and every node the agent held open then open again; `missing` names each
  // of them that is not, and each device listed beyond those of the start.
  bool all_back(std::string& missing) {
    missing.clear();
    const auto open = held();
    for (const auto& n : held_) {
      if (!open.count(n)) missing += "; " + n + " not open";
    }
    const auto now = listed();
    for (const auto& id : baseline_) {
      if (!now.count(id)) missing += "; " + id + " not listed";
    }
    for (const auto& id : now) {
      if (!baseline_.count(id)) missing += "; " + id + " listed beyond the start's";
    }
    if (!missing.empty()) return false;
    for (const auto& [owner, paths] : routes_) {
      for (const auto& path : paths) {
        auto answer = ui_->ask(Message::GET, path, nullptr, 10s);
        if (!answer || answer->result().code() != Result::SUCCESS)
          missing += "; " + path + (answer ? " answers " + std::to_string(answer->result().code()) : " gets no answer");
      }
    }
    return missing.empty();
  }

  void expect_all_back(std::chrono::milliseconds limit, const std::string& what) {
    std::string missing;
    const auto began = clock_type::now();
    const bool back = eventually([&] { return all_back(missing); }, limit);
    EXPECT_TRUE(back) << what << ": " << missing;
    if (back) {
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - began);
      std::printf("  %s: back in %lld ms\n", what.c_str(), static_cast<long long>(took.count()));
    }
  }


  std::unique_ptr<suite> processes_;
  // What the agent gets beside the test's environment.
  std::vector<std::string> agent_environment_;
  std::unique_ptr<api_client> ui_;
  std::set<std::string> baseline_;
  std::map<std::string, std::vector<std::string>> routes_;
  nodes all_nodes_;
  std::set<std::string> held_;
  std::map<std::string, std::string> kinds_;  // each node's kind, by its id
  std::set<std::string> parts_;               // the paths of the parts behind a headset's bridge
};

}  // namespace hvx::testing::replug
