// The agent's end of the service link against a real service process, with
// the check of the service's identity.
#include "common/ipc/transport/xpc_client_port.h"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/ipc/transport/tests/transport_test_support.h"
#include "common/testing/cadro_root_test.h"
#include "platform/peer_identity/tests/logged_root_test.h"
#include "platform/peer_identity/peer_identity.h"
#include "common/testing/test_process.h"
#include "platform/xpc/xpc.h"

namespace hvx::ipc {
namespace {

using hvx::ipc::testing::recording_client_observer;
using hvx::testing::test_process;
using hvx::testing::eventually;

// These tests run the client port against a separate test process that echoes what it gets, and
// read the outcome from a recording observer and from the log. Each test that wants a service
// first writes the program table, which gives the identity check the path expected for the
// service, and then starts the peer. Matching or mismatching that path decides whether the link is
// served or refused. The remaining cases cover a service that dies, one that was never there,
// repeated disconnects and a port that cannot be made.
constexpr const char* updater = "com.harvenix.cadro.updater";
constexpr const char* team = "K7M2RT9XNB";

class xpc_client_port_test : public hvx::testing::logged_root_test {
 protected:
  // The path goes into the JSON as it is, so it must hold no quote or backslash. The mode is set
  // afterwards so that it does not depend on the umask of the test run.
  void name_updater(const std::string& program) {
    auto table = platform::peer_identity::program_table_file();
    hvx::testing::write_file(table, "{\"programs\": {\"" + std::string(updater) + "\": {\"path\": \"" + program + "\"}}}");
    ::chmod(table.c_str(), 0644);
  }
  std::unique_ptr<test_process> start_service() {
    auto service = std::make_unique<test_process>(std::vector<std::string>{CADRO_XPC_TEST_PEER, "serve", updater},
                                                  root() / "service.out");
    // A port that connects before the service has its path would find nothing, so the wait comes
    // before the return. EXPECT is used because ASSERT cannot stand in a function that returns a
    // value.
    EXPECT_TRUE(eventually([] { return std::filesystem::exists(platform::xpc::connection::service_path(updater)); }));
    return service;
  }

};

TEST_F(xpc_client_port_test, the_updater_answers_and_its_end_is_reported_once_without_reconnection) {
  name_updater(CADRO_XPC_TEST_PEER);
  auto service = start_service();
  auto port = xpc_client_port::create(updater, updater, team);
  ASSERT_TRUE(port);
  // Nothing is connected yet: this line has to come from create.
  EXPECT_NE(log_text().find("[XPC client] security enabled"), std::string::npos);
  recording_client_observer events;
  port->connect(events);
  port->send("no-text");
  port->send("{\"verb\": \"GET\", \"path\": \"/internal/remote_routes\"}\n");
  ASSERT_TRUE(events.wait_for_text("echo: {\"verb\": \"GET\", \"path\": \"/internal/remote_routes\"}\n"));
  // The dictionary without a protocol message was passed over.
  EXPECT_EQ(events.all_text(), "echo: no-textecho: {\"verb\": \"GET\", \"path\": \"/internal/remote_routes\"}\n");

  service->kill(SIGKILL);
  service->wait();
  ASSERT_TRUE(events.wait_for_count("disconnected", 1));
  EXPECT_TRUE(wait_for_log("[XPC client] error event [Connection interrupted]"));
  port->send("after the loss");
  // An event that must not come cannot be waited for, so a late report or a reconnection gets 50
  // ms to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Two answers came but the expected text has one "data": it checks the order of events, not
  // their number.
  EXPECT_EQ(events.kinds(), "connected data disconnected");
}

TEST_F(xpc_client_port_test, a_service_that_is_not_the_updater_is_refused) {
  // The process started below is the same peer as in the other tests; only the path in the table
  // differs, and that alone must cause the refusal.
  name_updater("/usr/bin/true");
  auto service = start_service();
  auto port = xpc_client_port::create(updater, updater, team);
  recording_client_observer events;
  port->connect(events);
  port->send("secret request");
  ASSERT_TRUE(events.wait_for_count("disconnected", 1));
  // "connected" is reported before the identity is settled, so an owner must not take it as proof
  // of who answers. No "data" may follow it.
  EXPECT_EQ(events.kinds(), "connected disconnected");
  EXPECT_NE(log_text().find("[XPC security] SecCodeCheckValidity error [13]"), std::string::npos);
  EXPECT_NE(log_text().find("does not satisfy [anchor apple generic and identifier com.harvenix.cadro.updater and "
                            "certificate leaf[subject.OU] = \"K7M2RT9XNB\"]"),
            std::string::npos);
}

// A link that fails before its first answer is lost all the same: its owner must hear of it.
TEST_F(xpc_client_port_test, without_a_service_connect_reports_connected_then_the_lost_link) {
  auto port = xpc_client_port::create(updater, updater, team);
  recording_client_observer events;
  port->connect(events);
  ASSERT_TRUE(events.wait_for_count("disconnected", 1));
  EXPECT_TRUE(wait_for_log("[XPC client] error event [Connection invalid]"));
  EXPECT_EQ(events.kinds(), "connected disconnected");
  // The link is already lost here, so this call must not report a second end.
  port->disconnect();
  EXPECT_EQ(events.kinds(), "connected disconnected");
}

TEST_F(xpc_client_port_test, a_service_that_ends_before_its_first_message_is_a_lost_link) {
  name_updater(CADRO_XPC_TEST_PEER);
  auto service = start_service();
  auto port = xpc_client_port::create(updater, updater, team);
  recording_client_observer events;
  port->connect(events);
  // Nothing has been sent, so the loss has to be noticed without any message under way.
  service->kill(SIGKILL);
  service->wait();
  ASSERT_TRUE(events.wait_for_count("disconnected", 1));
  // Interrupted, or invalid when the port connected only after the service had gone.
  EXPECT_TRUE(wait_for_log("[XPC client] error event [Connection "));
  EXPECT_EQ(events.kinds(), "connected disconnected");
}

TEST_F(xpc_client_port_test, disconnect_reports_once_and_later_sends_are_dropped) {
  name_updater(CADRO_XPC_TEST_PEER);
  auto service = start_service();
  auto port = xpc_client_port::create(updater, updater, team);
  recording_client_observer events;
  port->connect(events);
  port->send("one");
  ASSERT_TRUE(events.wait_for_text("echo: one"));
  // The text alone already fills the size limit, and the test expects it to be refused with a log
  // entry.
  port->send(std::string(platform::xpc::max_message_size, 'o'));
  EXPECT_TRUE(wait_for_log("[XPC] refused to send a message of"));
  port->disconnect();
  port->disconnect();
  port->send("two");
  // The events are read without waiting, so disconnect has to report the end before it returns.
  EXPECT_EQ(events.kinds(), "connected data disconnected");
  EXPECT_EQ(events.all_text(), "echo: one");
}

// The failure shows in create itself, before there is a link or an observer to report to, and the
// status goes to the log.
TEST_F(xpc_client_port_test, a_requirement_that_cannot_be_built_gives_no_port) {
  EXPECT_FALSE(xpc_client_port::create(updater, "", team));
  EXPECT_NE(log_text().find("[XPC security] failed to create signing requirement [22]"), std::string::npos);
}

}  // namespace
}  // namespace hvx::ipc
