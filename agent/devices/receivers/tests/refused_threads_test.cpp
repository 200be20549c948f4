// Devices that arrive while the system refuses threads (a task limit reached): the devices
// endpoint with the real Vexo and receiver families and real detection on the device emulator.
// The arrival waits for its family's worker, nothing throws out of detection's handler, and once
// threads can be had again the device is listed and its routes answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "agent/devices/framework/core/devices_endpoint.h"
#include "agent/devices/framework/core/tests/framework_test_support.h"
#include "agent/devices/receivers/emulation/emulated_receivers.h"
#include "agent/devices/receivers/tests/receivers_endpoint_support.h"
#include "agent/devices/vexo/emulation/emulated_vexo.h"
#include "common/ipc/tests/ipc_test_support.h"
#include "common/testing/cadro_root_test.h"
#include "common/util/async_job.h"
#include "common/util/settings.h"
#include "common/util/thread_start.h"
#include "emulator_process.hpp"
#include "manual_scheduler.hpp"
#include "platform/bus/client.hpp"
#include "platform/hid/hid_service.hpp"

namespace hvx::devices {
namespace {

using hvx::ipc_testing::make_message;
using hvx::protocol::Message;
using hvx::protocol::Result;
using namespace std::chrono_literals;
namespace emu = hvx::devices::emulation;
using json = nlohmann::json;

// The receivers' opening gives up after this many attempts that failed for a cause of their own.
constexpr int open_attempts = 2;

struct refusal_case {
  const char* name;
  std::vector<json> entries;         // the scenario's devices, none plugged at first
  std::vector<std::string> before;   // the emulator's ids plugged while threads can be had
  std::vector<std::string> plugged;  // then those plugged while threads are refused
  std::string refused;               // the line that tells what waits for a thread
  std::string listed;                // the device id listed once threads can be had
  std::string route;                 // a GET that the device then answers
  std::size_t listed_count;          // the devices listed then
};

void PrintTo(const refusal_case& c, std::ostream* out) { *out << c.name; }

using receivers_testing::absent;

refusal_case vexo_mouse() {
  const auto mouse = emu::haptic_mouse();
  const std::string id = emu::vexo_device_id(mouse);
  return {"vexo_mouse",
          absent({emu::vexo_entry(mouse)}),
          {},
          {mouse.id},
          "No thread for the vexo worker [" + id + "]",
          id,
          "/battery_state/" + id,
          1};
}

const std::string zintra_id = "2B9A_A301_ZN0001";

// The receiver's worker is refused; then the mouse paired to it, whose worker the receiver's
// own worker asks for, is listed beside it.
refusal_case zintra_receiver() {
  return {"zintra_receiver",
          absent(emu::zintra_receiver()),
          {},
          {"zintra_parent", "zintra_child"},
          "No thread for the dongle worker [" + zintra_id + "]",
          zintra_id,
          "/devices/" + zintra_id + "/dongle/pairing_slots",
          2};
}

// The receiver's worker stands (its first interface came before the limit); its opening finds no
// thread for its transports' readers, attempt after attempt, beyond the bound of its attempts.
refusal_case zintra_receiver_opening() {
  auto c = zintra_receiver();
  c.name = "zintra_receiver_opening";
  c.before = {"zintra_parent"};
  c.plugged = {"zintra_child"};
  c.refused = "failed for want of a thread: it is tried again, not counted";
  return c;
}

class refused_threads : public hvx::ipc_testing::router_test, public ::testing::WithParamInterface<refusal_case> {
 protected:
  void SetUp() override {
    router_test::SetUp();
    hvx::encrypted_settings::create();
    emulator = std::make_unique<hvx::testing::emulator_process>(emu::receivers_scenario(GetParam().entries));
    ASSERT_TRUE(emulator->ready());
    hid = hvx::platform::hid::make_bus_hid_service(hvx::platform::bus::client::connect(emulator->bus_path()));
    ASSERT_TRUE(hid);
  }
  void TearDown() override {
    hvx::util::refuse_thread_starts_for_testing(false);
    endpoint.reset();
    hid.reset();
    emulator.reset();
    hvx::encrypted_settings::release();
    router_test::TearDown();
  }

  void start_endpoint() {
    endpoint = receivers_testing::make_receivers_endpoint(hid, sched, {open_attempts, false, std::nullopt});
  }

  std::vector<std::string> listed() {
    auto r = routes().push(make_message(Message::GET, "/devices"), nullptr, false);
    r->wait();
    hvx::protocol::devices::Devices out;
    r->get_payload(out);
    std::vector<std::string> ids;
    for (const auto& d : out.devices()) ids.push_back(d.id());
    return ids;
  }
  Result::Code ask(const std::string& path) {
    auto r = routes().push(make_message(Message::GET, path), nullptr, false);
    r->wait();
    return r->message().result().code();
  }
  bool logged(const std::string& text) {
    const auto messages = log_messages();
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string& m) { return m.find(text) != std::string::npos; });
  }
  // Detection's timers on the test's thread, as the main run loop runs them: an exception
  // thrown out of an arrival leaves here and fails the test.
  bool settle_until(const std::function<bool()>& done) {
    return hvx::ipc_testing::eventually([&] {
      sched.advance(1000ms);
      return done();
    });
  }

  std::unique_ptr<hvx::testing::emulator_process> emulator;
  std::shared_ptr<hvx::platform::hid::hid_service> hid;
  device_detection::testing::manual_scheduler sched;
  std::unique_ptr<hvx::master::devices_endpoint> endpoint;
};

// The arrival at the limit is logged once with what waits and lists nothing; once threads can be
// had again the device is listed and answers. Before, the worker's refused thread threw out of the
// arrival through detection's timer (the agent ended with SIGABRT), or, for the receiver's paired
// mouse asked for on the receiver's worker, was dropped there for good.
TEST_P(refused_threads, a_device_that_arrives_at_the_limit_is_listed_once_threads_can_be_had) {
  const auto& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_endpoint());
  for (const auto& id : c.before) emulator->command({{"cmd", "plug"}, {"device", id}});
  if (!c.before.empty()) {
    ASSERT_TRUE(settle_until([&] { return logged("for device [" + c.listed + "]"); })) << "the first interface never came";
  }
  // A job's worker stands idle, as in a program that has run for a while: the retries that jobs
  // time can run while no new thread can be had.
  ASSERT_TRUE(hvx::testing::jobs_have_their_threads());

  const auto refusals = hvx::util::thread_refusals();
  hvx::util::refuse_thread_starts_for_testing(true);
  for (const auto& id : c.plugged) emulator->command({{"cmd", "plug"}, {"device", id}});
  // Well past the attempts an opening may fail for its own cause, still asking for a thread (or
  // given up).
  ASSERT_TRUE(settle_until([&] {
    return hvx::util::thread_refusals() >= refusals + 4 * open_attempts || logged("No more retries will be made");
  }));
  EXPECT_TRUE(listed().empty());

  hvx::util::refuse_thread_starts_for_testing(false);
  ASSERT_TRUE(settle_until([&] { return listed().size() == c.listed_count; }))
      << "listed: " << ::testing::PrintToString(listed());
  const auto ids = listed();
  EXPECT_NE(std::find(ids.begin(), ids.end(), c.listed), ids.end()) << ::testing::PrintToString(ids);
  EXPECT_EQ(ask(c.route), Result::SUCCESS);
  const auto messages = log_messages();
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [&](const std::string& m) { return m.find(c.refused) != std::string::npos; }),
            1)
      << "the refusal is told once";
  EXPECT_FALSE(logged("No more retries will be made"));
}

INSTANTIATE_TEST_SUITE_P(families, refused_threads, ::testing::Values(vexo_mouse(), zintra_receiver(), zintra_receiver_opening()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hvx::devices
