// Every thread start that a product's first arrival and its return (unplugged, plugged again)
// ask for, refused one at a time as a task limit refuses it: the devices endpoint with the real
// Vexo and Vortel families and real detection on the device emulator's bus. Whichever start is
// refused, the product is listed once threads can be had again, with every route it has when
// none is refused, and answers; and a device's worker or a feature's loop refused is asked for
// again until it has its thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "agent/audio/eq_preset_store.h"
#include "agent/audio/vortel_audio_side.h"
#include "agent/devices/framework/core/devices_endpoint.h"
#include "agent/devices/framework/core/tests/framework_test_support.h"
#include "agent/devices/vexo/device/vexo_family.h"
#include "agent/devices/vexo/emulation/emulated_vexo.h"
#include "agent/devices/vortel/emulation/emulated_vortel.h"
#include "agent/devices/vortel/endpoints/vortel_endpoints.h"
#include "agent/devices/vortel/vortelpp_catalog.h"
#include "agent/devices/vortel/vortelpp_family.h"
#include "common/ipc/tests/ipc_test_support.h"
#include "common/testing/cadro_root_test.h"
#include "common/testing/thread_gate/thread_gate.h"
#include "common/util/async_job.h"
#include "common/util/features.h"
#include "common/util/settings.h"
#include "common/util/thread_start.h"
#include "detection/bluetooth_detector.hpp"
#include "detection/device_detection.hpp"
#include "emulator_process.hpp"
#include "hardware_device/hid_device.hpp"
#include "manual_scheduler.hpp"
#include "platform/bluetooth/bluetooth_service.hpp"

namespace hvx::devices {
namespace {

using hvx::ipc_testing::make_message;
using hvx::protocol::Message;
using hvx::protocol::Result;
using json = nlohmann::json;
using namespace std::chrono_literals;
namespace vexo_emu = hvx::devices::emulation;
namespace vortel_emu = hvx::devices::vortel_emulation;

// The waits of an opening, shortened; the Vortel family reads its own from the flags.
constexpr const char* flags =
    "presenters_support_enabled = true\n"
    "vortel_transport_period_ms = 50\n"
    "vortel_check_step_ms = 50\n"
    "vortel_delayed_start_ms = 50\n"
    "vortel_silent_update_settle_ms = 600000\n";

struct product_case {
  const char* name;
  std::vector<json> entries;  // the product's scenario entries, plugged in this order
  std::size_t listed;         // the devices it lists once open (earbuds: one box for the two)
  // A limit held with this many tasks spare (refusal_spell), and a line its attempts repeat.
  int spare = 0;
  const char* repeated = nullptr;
};

// The serials of the parts a product's entries carry behind its bridge (the earbuds' secondary,
// the dock's headset): each of them is in once a serial number route answers it.
std::set<std::string> bridged_parts(const product_case& c) {
  std::set<std::string> serials;
  for (const auto& entry : c.entries) {
    const auto bridge = entry.value("vortel", json::object()).value("bridge", json::object());
    for (const auto& part : bridge.value("peripherals", json::array()))
      serials.insert(part.at("vortel").at("info").at("serial").get<std::string>());
  }
  return serials;
}

void PrintTo(const product_case& c, std::ostream* out) { *out << c.name; }

std::vector<json> vexo(const vexo_emu::emulated_vexo& device) { return {vexo_emu::vexo_entry(device)}; }

const vortelpp_catalog& catalog() {
  static const vortelpp_catalog instance(false);
  return instance;
}

product_case hollin() {
  vortel_emu::emulated_headset headset{"hollin", {1}, "", "HL-0001"};
  return {"hollin", vortel_emu::wired_headset(vortel_emu::usb_row(catalog(), "Hollin", kinds::vortel_headset), headset), 1};
}

product_case trevvan() {
  vortel_emu::emulated_headset headset{"trevvan", {}, "00-1b-66-a0-00-01", "TV-0001"};
  return {"trevvan", vortel_emu::bluetooth_headset(vortel_emu::bluetooth_row(catalog(), "Trevvan"), headset), 1};
}

product_case tovalk() {
  vortel_emu::emulated_headset buds{"tovalk", {}, "00-1b-66-b0-00-01", "TK-0001"};
  return {"tovalk",
          vortel_emu::earbuds(vortel_emu::bluetooth_row(catalog(), "Tovalk"), catalog().secondary_rows().front(), buds,
                              "TK-0002"),
          1};
}

product_case zubrik() {
  vortel_emu::emulated_headset docked{"zubrik", {2}, "", "ZB-0001"};
  vortel_emu::emulated_headset bridged{"", {}, "00-1b-66-a0-00-02", "TV-0002"};
  return {"zubrik_and_its_headset",
          vortel_emu::dock(catalog(), vortel_emu::usb_row(catalog(), "Zubrik", kinds::vortel_dock), docked,
                           vortel_emu::bluetooth_row(catalog(), "Trevvan"), bridged),
          2};
}

std::vector<product_case> products() {
  return {{"vexo_haptic_mouse", vexo(vexo_emu::haptic_mouse()), 1},
          {"vexo_keyboard", vexo(vexo_emu::light_keyboard()), 1},
          {"vexo_light", vexo(vexo_emu::rgb_light()), 1},
          {"vexo_presenter", vexo(vexo_emu::presenter_remote()), 1},
          hollin(),
          trevvan(),
          tovalk(),
          zubrik()};
}

// The device routes the families register, as "verb path", passed on to the device manager.
class recording_linker : public hvx::router::protobuf_linker {
 public:
  explicit recording_linker(hvx::router::protobuf_linker& next) : next_(next) {}
  void register_link(const hvx::router::protobuf_link& link,
                     std::shared_ptr<google::protobuf::Message> prototype) override {
    {
      std::lock_guard lock(mutex_);
      links_.insert(key(link));
    }
    next_.register_link(link, std::move(prototype));
  }
  void unregister_link(const hvx::router::protobuf_link& link) override {
    next_.unregister_link(link);
    std::lock_guard lock(mutex_);
    const auto found = links_.find(key(link));
    if (found != links_.end()) links_.erase(found);
  }
  std::multiset<std::string> links() const {
    std::lock_guard lock(mutex_);
    return links_;
  }

 private:
  static std::string key(const hvx::router::protobuf_link& link) { return std::to_string(link.verb) + " " + link.path; }
  hvx::router::protobuf_linker& next_;
  mutable std::mutex mutex_;
  std::multiset<std::string> links_;
};

// What a product shows: the devices listed, the routes registered for them, and the serial that
// each serial number route answers ("" for none).
struct shown {
  std::vector<std::string> ids;
  std::multiset<std::string> routes;
  std::map<std::string, std::string> serials;
  bool operator==(const shown& other) const {
    return ids == other.ids && routes == other.routes && serials == other.serials;
  }
};

std::multiset<std::string> answers_of(const shown& s) {
  std::multiset<std::string> lines;
  for (const auto& [route, serial] : s.serials) lines.insert(route + (serial.empty() ? " answers nothing" : " answers " + serial));
  return lines;
}

std::string describe(const shown& s) {
  std::ostringstream out;
  out << "listed:";
  for (const auto& id : s.ids) out << " " << id;
  out << "; " << s.routes.size() << " routes; serials:";
  for (const auto& [route, serial] : s.serials) out << " " << (serial.empty() ? "(none)" : serial);
  return out.str();
}

// What one state lacks of the other and holds beyond it: devices, routes and serials answered.
std::string difference(const shown& wanted, const shown& have) {
  using hvx::testing::missing_and_extra;
  return missing_and_extra({wanted.ids.begin(), wanted.ids.end()}, {have.ids.begin(), have.ids.end()}) +
         missing_and_extra(wanted.routes, have.routes) + missing_and_extra(answers_of(wanted), answers_of(have));
}

class refused_starts : public hvx::ipc_testing::router_test, public ::testing::WithParamInterface<product_case> {
 protected:
  // One emulator with every product, none plugged, for the whole program: the process's shared
  // bus connection, which its Bluetooth and audio layers keep, stays with it from case to case.
  static void SetUpTestSuite() {
    std::vector<json> entries;
    for (const auto& product : products())
      for (auto entry : product.entries) {
        entry["present"] = false;
        entries.push_back(std::move(entry));
      }
    emulator_ = new hvx::testing::emulator_process(json{{"devices", entries}});
  }
  static void TearDownTestSuite() {
    delete emulator_;
    emulator_ = nullptr;
    ::unsetenv("CADRO_DEVICE_BUS");
  }

  void SetUp() override {
    router_test::SetUp();
    ASSERT_TRUE(emulator_->ready());
    ::setenv("CADRO_DEVICE_BUS", emulator_->bus_path().c_str(), 1);
    hvx::features::create(std::string(flags));
    hvx::encrypted_settings::create();
    for (const auto& entry : GetParam().entries) ids_.push_back(entry.at("id").get<std::string>());
    device_detection::bluetooth_detector::create(sched_, hvx::platform::bluetooth::shared_bluetooth_system()->classic());
    // The jobs' timer thread stands, as in a program that has run for a while: it starts once.
    ASSERT_TRUE(hvx::testing::jobs_have_their_threads());
  }
  void TearDown() override {
    gate_.Open();
    endpoint_.reset();
    linkers_.clear();
    if (emulator_->ready()) unplug();
    device_detection::bluetooth_detector::release();
    hvx::encrypted_settings::release();
    hvx::features::release();
    router_test::TearDown();
  }

  void start_endpoint() {
    vexo_family_options vexos;
    vexos.device.open_retry = 20ms;
    vexos.device.timings.validation_base = 50ms;
    vortel_family_options vortels;
    vortels.make_endpoint = vortel_feature_endpoints();
    vortels.audio = vortel_audio_side();
    vortels.audio.make_preset_store = [](const hvx::audio::model_aliases& aliases) {
      return std::make_unique<hvx::audio::eq_preset_store>(aliases);
    };
    hvx::master::device_services services;
    services.families.push_back(recorded(vexo_family(vexos)));
    services.families.push_back(recorded(vortelpp_family(vortels)));
    services.make_provider = [] { return std::make_unique<hvx::framework_testing::recording_provider>(); };
    services.make_detection =
        hvx::master::make_detection_factory(device_detection::platform_detection_services(sched_));
    endpoint_ = std::make_unique<hvx::master::devices_endpoint>(std::move(services));
    sched_.run_pending();
  }
  void stop_endpoint() {
    endpoint_.reset();
    linkers_.clear();
  }

  // The family with its manager's routes recorded.
  hvx::master::device_family recorded(hvx::master::device_family family) {
    auto make = family.make_manager;
    family.make_manager = [this, make](const hvx::master::family_services& shared) {
      linkers_.push_back(std::make_unique<recording_linker>(shared.linker));
      return make({shared.catalog, shared.packager, shared.provider, shared.hubs, *linkers_.back(), shared.fw_setup,
                   shared.distributor});
    };
    return family;
  }

  void plug() {
    for (const auto& id : ids_) emulator_->command({{"cmd", "plug"}, {"device", id}});
  }
  void unplug() {
    for (auto id = ids_.rbegin(); id != ids_.rend(); ++id) emulator_->command({{"cmd", "unplug"}, {"device", *id}});
  }

  std::vector<std::string> listed() {
    auto r = routes().push(make_message(Message::GET, "/devices"), nullptr, false);
    r->wait();
    hvx::protocol::devices::Devices out;
    r->get_payload(out);
    std::vector<std::string> ids;
    for (const auto& d : out.devices()) ids.push_back(d.id());
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // The serial a serial number route answers; empty when it does not.
  std::string serial_at(const std::string& path) {
    auto r = routes().push(make_message(Message::GET, path), nullptr, true);
    r->wait();
    if (r->message().result().code() != Result::SUCCESS) return {};
    hvx::protocol::devices::SerialNumber out;
    r->get_payload(out);
    return out.serial_number();
  }
  shown now() {
    shown s{listed(), {}, {}};
    for (const auto& linker : linkers_) {
      const auto links = linker->links();
      s.routes.insert(links.begin(), links.end());
    }
    // A device's and a bridged part's own: "GET /internal/devices/<route id>/serial_number".
    const std::string get = std::to_string(static_cast<int>(Message::GET)) + " ";
    for (const auto& route : s.routes)
      if (route.starts_with(get + "/internal/devices/") && route.ends_with("/serial_number"))
        s.serials[route] = serial_at(route.substr(get.size()));
    return s;
  }
  // The parts the product bridges whose serial no serial number route answers.
  std::string parts_not_in(const shown& s) {
    std::string text;
    for (const auto& part : bridged_parts(GetParam())) {
      if (std::none_of(s.serials.begin(), s.serials.end(), [&](const auto& at) { return at.second == part; }))
        text += "\n  part " + part + " not in";
    }
    return text;
  }
  // Detection's timers on the test's thread, as the main run loop runs them.
  bool settle_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    return hvx::ipc_testing::eventually(
        [&] {
          sched_.advance(1000ms);
          return done();
        },
        limit);
  }
  // Open: what is shown is the state wanted and has held still for a moment, so that a step
  // that comes a few milliseconds after the others (a secondary earbud's routes) is in it.
  bool open_as(const std::function<bool(const shown&)>& wanted, shown& seen) {
    return hvx::testing::eventually_settled(
        [&] {
          sched_.advance(1000ms);
          return now();
        },
        wanted, seen, 500ms, 20s);
  }
  bool removed() {
    return settle_until([&] { return listed().empty(); });
  }

  // The lines that tell of refused threads and failed openings, since the mark.
  std::string refusal_lines(std::size_t since = 0) {
    std::string text;
    const auto messages = log_messages();
    for (std::size_t i = since; i < messages.size(); ++i) {
      const auto& m = messages[i];
      if (m.find("thread") != std::string::npos || m.find("failed to create") != std::string::npos ||
          m.find("cannot be started") != std::string::npos || m.find("Unable to start") != std::string::npos ||
          m.find("No more retries") != std::string::npos)
        text += "\n  " + m;
    }
    return text;
  }

  // Whether every thread of the families' own that was refused since the mark (a device's worker,
  // a feature's loop, which the listing does not wait for) has been asked for again and got it:
  // "<what> has its thread" after each "No thread for <what> (...)". The audio layer's
  // notifications are left out: a level meter whose start was refused may be replaced before its
  // retry, and the refusal then ends with it.
  bool refusals_taken_up(std::size_t since) {
    std::map<std::string, int> waiting;
    const auto messages = log_messages();
    for (std::size_t i = since; i < messages.size(); ++i) {
      auto m = messages[i];
      const auto of = m.find("] The ");  // a feature's loop: "[Vortel++][<feature>] The <loop> has its thread"
      if (of != std::string::npos) m.replace(of, 6, "] the ");
      const auto refused = m.find("No thread for ");
      const auto taken = m.find(" has its thread");
      if (refused != std::string::npos) {
        const auto what = m.substr(refused + 14, m.find(" (", refused) - refused - 14);
        if (!what.starts_with("the audio layer's")) ++waiting[m.substr(0, refused) + what];
      } else if (taken != std::string::npos) {
        --waiting[m.substr(0, taken)];
      }
    }
    return std::all_of(waiting.begin(), waiting.end(), [](const auto& w) { return w.second <= 0; });
  }

  static inline hvx::testing::emulator_process* emulator_ = nullptr;
  std::vector<std::string> ids_;
  device_detection::testing::manual_scheduler sched_;
  std::vector<std::unique_ptr<recording_linker>> linkers_;
  std::unique_ptr<hvx::master::devices_endpoint> endpoint_;
  hvx::testing::ThreadGate gate_;
};

// For n = 1, 2, ...: a fresh device side, the n-th start after the plug-in refused; once open,
// the n-th start after the product is unplugged and plugged again refused. Each time the product
// ends up as it is when nothing is refused. The sweep ends once neither reaches its n-th start.
TEST_P(refused_starts, whichever_start_of_an_arrival_or_a_return_is_refused_the_product_ends_up_listed_whole) {
  const auto& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_endpoint());
  plug();
  // Whole: every device listed, every part it bridges in, and every serial number route
  // answering.
  shown whole;
  ASSERT_TRUE(open_as(
      [&](const shown& s) {
        return s.ids.size() == c.listed && parts_not_in(s).empty() &&
               std::none_of(s.serials.begin(), s.serials.end(), [](const auto& at) { return at.second.empty(); });
      },
      whole))
      << "nothing refused: " << describe(whole) << parts_not_in(whole) << refusal_lines();
  ASSERT_FALSE(whole.routes.empty());
  unplug();
  ASSERT_TRUE(removed());
  plug();
  shown returned;
  ASSERT_TRUE(open_as([&](const shown& s) { return s == whole; }, returned))
      << "returned: " << describe(returned) << difference(whole, returned);
  unplug();
  ASSERT_TRUE(removed());
  stop_endpoint();

  const auto is_whole = [&](const shown& s) { return s == whole; };
  bool reached = true;
  int n = 0;
  while (reached) {
    ++n;
    SCOPED_TRACE("start " + std::to_string(n));
    ASSERT_NO_FATAL_FAILURE(start_endpoint());
    std::size_t mark = log_messages().size();
    gate_.RefuseNth(n);
    plug();
    shown seen;
    const bool arrived = open_as(is_whole, seen);
    const bool arrival_reached = gate_.NthRefused();
    gate_.Open();
    ASSERT_TRUE(arrived) << "arrival, start " << n << (arrival_reached ? " refused: " : " not reached: ")
                         << describe(seen) << difference(whole, seen) << refusal_lines(mark);
    ASSERT_TRUE(settle_until([&] { return refusals_taken_up(mark); }))
        << "arrival, start " << n << ": a refused start not asked for again" << refusal_lines(mark);
    if (arrival_reached) std::cout << c.name << " arrival, start " << n << ":" << refusal_lines(mark) << "\n";

    mark = log_messages().size();
    gate_.RefuseNth(n);
    unplug();
    ASSERT_TRUE(removed()) << "return, start " << n << ": still listed";
    plug();
    const bool came_back = open_as(is_whole, seen);
    const bool return_reached = gate_.NthRefused();
    gate_.Open();
    ASSERT_TRUE(came_back) << "return, start " << n << (return_reached ? " refused: " : " not reached: ")
                           << describe(seen) << difference(whole, seen) << refusal_lines(mark);
    ASSERT_TRUE(settle_until([&] { return refusals_taken_up(mark); }))
        << "return, start " << n << ": a refused start not asked for again" << refusal_lines(mark);
    if (return_reached) std::cout << c.name << " return, start " << n << ":" << refusal_lines(mark) << "\n";
    unplug();
    ASSERT_TRUE(removed());
    stop_endpoint();
    reached = arrival_reached || return_reached;
  }
  std::cout << c.name << ": " << n - 1 << " starts swept\n";
}

INSTANTIATE_TEST_SUITE_P(products, refused_starts, ::testing::ValuesIn(products()),
                         [](const auto& info) { return std::string(info.param.name); });

// A limit held with a few tasks spare: the threads of an opening start or are refused as the
// others hold the tasks, attempt after attempt, until threads can be had. The spell is told
// once: the first attempt's lines and its refusal at their level, the attempts after it at debug
// level only, and the attempt that opens the product at its level again.
class refusal_spell : public refused_starts {};

TEST_P(refusal_spell, a_limit_held_with_tasks_spare_tells_the_attempts_it_refuses_once) {
  const auto& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_endpoint());
  const std::size_t from = log_->lines().size();
  const auto count = hvx::framework_testing::times_told;
  gate_.Spare(c.spare);
  plug();
  // Several attempts after the first made, whichever way their lines went.
  const auto attempts = [&] {
    return count(hvx::framework_testing::messages_since(*log_, from, true), c.repeated) +
           count(hvx::framework_testing::messages_since(*log_, from, false), c.repeated);
  };
  ASSERT_TRUE(settle_until([&] { return attempts() >= 4; })) << c.repeated << refusal_lines();
  gate_.Open();
  shown seen;
  ASSERT_TRUE(open_as([&](const shown& s) { return s.ids.size() == c.listed; }, seen))
      << describe(seen) << refusal_lines();

  // The spell, up to the attempt that ends it (the product's requests, the test's own among
  // them, log after it).
  constexpr const char* ended = "The attempt that waited for a thread succeeded";
  const auto told = hvx::framework_testing::messages_since(*log_, from, false, ended);
  EXPECT_EQ(count(told, "Attempt 1 failed for want of a thread"), 1) << refusal_lines();
  EXPECT_EQ(count(told, ended), 1) << refusal_lines();
  // The first attempt and the one that opens the product tell their lines, none of those between.
  EXPECT_EQ(hvx::framework_testing::more_often_than(told, 2), "");
  // Those between at debug level.
  EXPECT_GE(count(hvx::framework_testing::messages_since(*log_, from, true), c.repeated), 2) << c.repeated;
}

// Another device's starts refused all the while, as a limit refuses them to a device opening
// beside this one: the product's own starts go through, and it opens once, as with nothing
// refused, none of its attempts taken for one that lacked a thread.
class others_refused : public refused_starts {};

TEST_P(others_refused, a_product_opens_at_its_first_attempt_while_another_devices_starts_are_refused) {
  const auto& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_endpoint());
  const std::size_t mark = log_messages().size();
  std::atomic<bool> stop{false};
  std::atomic<int> met{0};
  std::thread other([&] {
    hvx::testing::ThreadGate::RefuseOnThisThread(true);
    while (!stop) {
      std::thread started;
      if (hvx::util::try_start_thread(started, [] {})) started.join();
      else ++met;
      std::this_thread::yield();
    }
  });
  plug();
  shown seen;
  const bool opened = open_as([&](const shown& s) { return s.ids.size() == c.listed; }, seen);
  stop = true;
  other.join();
  ASSERT_TRUE(opened) << describe(seen) << refusal_lines(mark);
  EXPECT_GT(met.load(), 0);
  const auto messages = log_messages();
  const auto lines_with = [&](const std::string& text) {
    return std::count_if(messages.begin() + static_cast<std::ptrdiff_t>(mark), messages.end(),
                         [&](const std::string& m) { return m.find(text) != std::string::npos; });
  };
  EXPECT_EQ(lines_with("Initing VppDevice"), 1) << refusal_lines(mark);
  EXPECT_EQ(lines_with("want of a thread"), 0) << refusal_lines(mark);
}

INSTANTIATE_TEST_SUITE_P(headsets, others_refused, ::testing::Values(hollin(), trevvan()),
                         [](const auto& info) { return std::string(info.param.name); });

// The headset behind the Zubrik dock connects again, and its answers come through the dock's HID
// reader, which the system refuses from some check of its opening on: the checks that find no
// reader for their answers are neither counted nor told as a headset that did not answer, so that
// it goes on opening however long the limit lasts, and is listed whole once threads can be had.
class bridge_reader_refused : public refused_starts {
 protected:
  // The product's entry that bridges a peripheral: the dock's own.
  static const json& bridge_entry(const product_case& c) {
    for (const auto& entry : c.entries)
      if (entry.value("vortel", json::object()).contains("bridge")) return entry;
    throw std::invalid_argument(std::string(c.name) + " bridges nothing");
  }
  // The dock's personality, or one of its peripheral's (its bridge index).
  json to_dock(json command, std::optional<int> peripheral = std::nullopt) {
    command["cmd"] = "personality";
    command["device"] = bridge_entry(GetParam()).at("id");
    if (peripheral) command["peripheral"] = *peripheral;
    return emulator_->command(command);
  }
};

// Every HID reader ends as soon as its chunks are read, so that each answer asks for it anew
// (a chunk's wake); the usual second again afterwards, even when the test fails.
struct readers_end_at_once {
  readers_end_at_once() { hardware_device::set_hid_reader_quiet_time(0ms); }
  ~readers_end_at_once() { hardware_device::set_hid_reader_quiet_time(1s); }
};

TEST_P(bridge_reader_refused, a_peripheral_whose_answers_wait_for_its_bridges_refused_reader_goes_on_opening) {
  const auto& c = GetParam();
  const int index = bridge_entry(c).at("vortel").at("bridge").at("peripherals").at(0).at("index").get<int>();
  // Checks of 200 ms times their number: the sixth one's 1.2 s leave the gate time to close
  // before a seventh could be answered.
  hvx::features::release();
  hvx::features::create(std::string(flags) + "vortel_check_step_ms = 200\n");
  const readers_end_at_once quiet;
  ASSERT_NO_FATAL_FAILURE(start_endpoint());
  plug();
  shown whole;
  ASSERT_TRUE(open_as([&](const shown& s) { return s.ids.size() == c.listed && parts_not_in(s).empty(); }, whole))
      << describe(whole) << parts_not_in(whole);
  ASSERT_TRUE(to_dock({{"action", "disconnect"}, {"index", index}}).value("ok", false));
  ASSERT_TRUE(settle_until([&] { return listed().size() == c.listed - 1; })) << describe(now());

  // The headset's first six pings go unanswered, its own silence, which its opening counts, one
  // check each of the seven it makes. The gate closes during the sixth: from then on the dock's
  // reader finds no thread for what the headset answers.
  constexpr int silent = 6, counted = 7;
  for (int i = 0; i < silent; ++i)
    ASSERT_TRUE(to_dock({{"action", "fault"}, {"fault", "no_answer"}}, index).value("ok", false));
  const std::size_t from = log_->lines().size();
  const auto count = hvx::framework_testing::times_told;
  // The checks made: their first line, told or (held, of those after a refused one) at debug level.
  const auto pings = [&] {
    return count(hvx::framework_testing::messages_since(*log_, from, false), "Waiting for the ping...") +
           count(hvx::framework_testing::messages_since(*log_, from, true), "Waiting for the ping...");
  };
  ASSERT_TRUE(to_dock({{"action", "connect"}, {"index", index}}).value("ok", false));
  ASSERT_TRUE(settle_until([&] { return pings() >= silent; }, 30s)) << pings() << " checks";
  gate_.Close();
  ASSERT_EQ(count(hvx::framework_testing::messages_since(*log_, from, false), "Validation successful!"), 0)
      << "the headset was answered before the gate closed";
  // More checks than the opening counts.
  ASSERT_TRUE(settle_until([&] { return pings() > counted; }, 60s)) << pings() << " checks" << refusal_lines();
  EXPECT_GT(gate_.Refused(), 0);
  gate_.Open();
  shown seen;
  ASSERT_TRUE(open_as([&](const shown& s) { return s == whole; }, seen)) << describe(seen) << difference(whole, seen);

  const auto told = hvx::framework_testing::messages_since(*log_, from, false);
  const std::string all = hvx::framework_testing::more_often_than(told, 0);
  // The silent pings alone are told as the headset's failures; the refusal once, in its words,
  // and the lines of the checks it refused once, those of the first.
  EXPECT_LE(count(told, "Waiting for the ping FAILED"), silent) << all;
  EXPECT_LE(count(told, "Command timeout"), silent) << all;
  EXPECT_EQ(count(told, "Validation ended: its transport's reader found no thread"), 1) << all;
  EXPECT_EQ(count(told, "failed for want of a thread"), 1) << all;
  EXPECT_EQ(count(told, "Error writing request"), 1) << all;
  EXPECT_EQ(count(told, "The attempt that waited for a thread succeeded"), 1) << all;
  for (const char* wrong : {"No more retries will be made", "failed to create VPP device"})
    EXPECT_EQ(count(told, wrong), 0) << wrong << all;
}

INSTANTIATE_TEST_SUITE_P(dock, bridge_reader_refused, ::testing::Values(zubrik()),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<product_case> spells() {
  auto mouse = products().front();
  auto headset = trevvan();
  std::vector<product_case> all;
  // One task: the mouse's command worker refused beside its reader; the headset's channel.
  // Two: the mouse's reader starts and ends at every attempt; the headset's channel opens and
  // closes, its command queue or event receiver refused.
  for (const auto& [product, spare, repeated] :
       {std::tuple{mouse, 1, "Initing HidDevice"}, std::tuple{mouse, 2, "Exiting thread"},
        std::tuple{headset, 1, "Unable to init device"}, std::tuple{headset, 2, "RFCOMM connection dropped"}}) {
    all.push_back(product);
    all.back().spare = spare;
    all.back().repeated = repeated;
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(limits, refusal_spell, ::testing::ValuesIn(spells()), [](const auto& info) {
  return std::string(info.param.name) + "_" + std::to_string(info.param.spare) + "_spare";
});

}  // namespace
}  // namespace hvx::devices
