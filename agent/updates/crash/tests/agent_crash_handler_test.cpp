// The agent's crash-report handler with the real CadroUpdater, which lists the stored crash
// events, and a sender that a test harness puts into its slot, posting to the scripted
// HTTPS server that stands for the crash-report service.
#include <gtest/gtest.h>

#include <mutex>

#include "agent/updates/crash/agent_crash_handler.h"
#include "agent/updates/crash/tests/crash_test_support.h"
#include "agent/updates/networking/tests/networking_test_support.h"
#include "common/util/features.h"
#include "common/util/paths.h"

namespace hvx::sentry {
namespace {

using hvx::crash_testing::agent_id;
using hvx::crash_testing::updater_id;
using hvx::testing::eventually;
using hvx::testing::write_file;
using nlohmann::json;

// Runs the handler against a scripted server and a live updater link, with crash events stored on
// disk as input. store_event lays out an event folder, sender() builds an event_sender that notes
// finished events in sent, and the tests compare that list with the requests the server saw. The
// sender's callback uses the fixture's mutex and list from the worker thread, so a handler that
// owns a sender must be gone before the fixture is; the tests keep it as a local.
class agent_crash_handler_test : public hvx::networking_testing::networking_test {
 protected:
  void SetUp() override {
    networking_test::SetUp();
    hvx::crash_testing::install_crash_deployment(server().url(""));
    link = std::make_unique<hvx::update_testing::updater_link>();
    ASSERT_TRUE(link->connected()) << link->failure();
  }
  void TearDown() override {
    link.reset();
    networking_test::TearDown();
  }
  // An event as the updater's crash-event store lays it out.
  void store_event(const std::string& program, const std::string& id) {
    const auto folder = hvx::util::paths::crash_events_folder() / program / id;
    write_file(folder / (id + ".dmp"), "MDMP");
    write_file(folder / (program + ".log"), "last words\n");
  }
  std::unique_ptr<event_sender> sender() {
    sender_timing waits;
    // Replaces the 300 s default, so an event left behind is tried again within the time a test
    // waits.
    waits.pass_period = std::chrono::milliseconds(50);
    return std::make_unique<event_sender>(
        [this](const queued_event& e) {
          std::lock_guard guard(mutex);
          sent.push_back(e.project_name + "/" + e.event_id);
        },
        waits);
  }
  std::vector<std::string> done() {
    // Returns a copy taken under the lock, as the worker may still be adding to the list.
    std::lock_guard guard(mutex);
    return sent;
  }

  std::unique_ptr<hvx::update_testing::updater_link> link;
  std::mutex mutex;
  std::vector<std::string> sent;
};

TEST_F(agent_crash_handler_test, every_stored_event_goes_to_the_project_of_the_program_that_crashed) {
  store_event("CadroAgent", "agentevent1");
  store_event("CadroUpdater", "rootevent1");
  // The scripted id must equal the event's folder name; with another id send_event would report
  // failure and done() would never reach two entries.
  server().script(std::string("/api/") + agent_id + "/envelope/", {{200, {}, R"({"id":"agentevent1"})"}});
  server().script(std::string("/api/") + updater_id + "/envelope/", {{200, {}, R"({"id":"rootevent1"})"}});
  agent_crash_handler handler(sender());
  ASSERT_TRUE(eventually([&] { return done().size() == 2; }));
  auto d = done();
  // The order in which the two events finish is not part of the check; sorted, CadroAgent comes
  // before CadroUpdater.
  std::sort(d.begin(), d.end());
  EXPECT_EQ(d, (std::vector<std::string>{"CadroAgent/agentevent1", "CadroUpdater/rootevent1"}));
  const auto asked = server().requests(std::string("/api/") + agent_id + "/envelope/");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].body.find("last words"), std::string::npos);
}

TEST_F(agent_crash_handler_test, without_a_sender_the_events_are_only_asked_for) {
  store_event("CadroAgent", "agentevent2");
  {
    agent_crash_handler handler;
    handler.manage_events("CadroAgent");
  }
  // Checked after the inner block, so requests made up to the handler's destruction would count
  // too.
  EXPECT_TRUE(server().requests().empty()) << "the agent uploads nothing";
}

TEST_F(agent_crash_handler_test, a_program_outside_the_table_is_not_asked_for) {
  agent_crash_handler handler(sender());
  // find_project compares names byte for byte, so the lower-case spelling does not match
  // CadroAgent.
  handler.manage_events("cadroagent");
  EXPECT_TRUE(logged("[sentry] Can't manage events: unsupported project: cadroagent"));
}

}  // namespace
}  // namespace hvx::sentry
