// The updater's service against real agent processes: the check of each
// agent's identity on its first message, the agent's check of the updater,
// session ids and the loss of a peer.
#include "updater/xpc_server_port.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "common/ipc/transport/tests/transport_test_support.h"
#include "common/testing/cadro_root_test.h"
#include "platform/peer_identity/tests/logged_root_test.h"
#include "platform/peer_identity/peer_identity.h"
#include "common/testing/test_process.h"
#include "platform/xpc/xpc.h"

namespace hvx::ipc {
namespace {

using hvx::ipc::testing::recording_server_observer;
using hvx::testing::test_process;
using hvx::testing::eventually;

constexpr const char* updater = "com.harvenix.cadro.updater";
constexpr const char* agent = "com.harvenix.cadro.agent";
// The test agent has the updater's name and this team written into its own source, so a change
// here must be made there as well.
constexpr const char* team = "K7M2RT9XNB";

// A real port listens in this process, separate agent processes connect to it, and observer_
// records what the port reports. Who passes as agent or updater is decided by the program table,
// so each test that runs an agent writes the table first and picks by its paths which side will be
// refused.
class xpc_server_port_test : public hvx::testing::logged_root_test {
 protected:
  void SetUp() override {
    logged_root_test::SetUp();
    port_ = xpc_server_port::create(updater, agent, team);
    ASSERT_TRUE(port_);
    port_->start(observer_);
    // start() may return before the socket is there; an agent run too early would find nothing to
    // connect to.
    ASSERT_TRUE(eventually([] { return std::filesystem::exists(platform::xpc::connection::service_path(updater)); }));
  }
  void TearDown() override {
    port_.reset();
    logged_root_test::TearDown();
  }
  // The agent's program and the updater's (this test program) in the table.
  void write_table(const std::string& agent_program, const std::string& updater_program) {
    // The file is written whole, so both programs have to be named each time, even when only one
    // changes.
    auto table = platform::peer_identity::program_table_file();
    hvx::testing::write_file(table, "{\"programs\": {\"" + std::string(agent) + "\": {\"path\": \"" + agent_program +
                                        "\"}, \"" + updater + "\": {\"path\": \"" + updater_program + "\"}}}");
    ::chmod(table.c_str(), 0644);
  }
  // In these tests the updater is the test program itself, so its entry must give the real path
  // behind the /proc link.
  static std::string this_program() { return std::filesystem::read_symlink("/proc/self/exe").string(); }
  std::unique_ptr<test_process> run_agent(const std::vector<std::string>& texts) {
    std::vector<std::string> argv = {CADRO_UPDATER_TEST_AGENT, updater};
    argv.insert(argv.end(), texts.begin(), texts.end());
    return std::make_unique<test_process>(argv, root() / "agent.out");
  }

  recording_server_observer observer_;
  // Declared after observer_ and so destroyed before it: the port was started with that observer
  // and mustn't outlive it.
  std::unique_ptr<xpc_server_port> port_;
};

TEST_F(xpc_server_port_test, a_valid_agent_is_served_and_every_message_is_checked) {
  write_table(CADRO_UPDATER_TEST_AGENT, this_program());
  // Each answer of ours goes back at once, as the API server's reply would.
  observer_.on_opened = nullptr;
  std::filesystem::path gate = root() / "gate";
  ::setenv("CADRO_TEST_GATE", gate.c_str(), 1);
  // The child takes the gate's name from the environment at its start, which is why the variable
  // can be unset straight after. It sends "first" at once and holds back "second" until the file
  // exists, leaving time to change the table in between.
  auto process = run_agent({"first", "second"});
  ::unsetenv("CADRO_TEST_GATE");

  ASSERT_TRUE(observer_.wait_for_text("first"));
  auto connection = observer_.last_opened();
  // Reports come in order: 0 is the opening, 1 the first message. The session id is the peer's
  // user id, here the test's own, as the agent runs as the same user.
  ASSERT_EQ(observer_.reports()[0].session_id, ::geteuid());
  EXPECT_EQ(observer_.reports()[1].sender_uid, ::geteuid()) << "the message carries its checked sender";
  port_->send(connection, "answer 1");
  ASSERT_TRUE(process->wait_for_output("data: answer 1\n"));

  // The table no longer names the agent: its next message is refused and the link cut.
  write_table("/usr/bin/true", this_program());
  // Only after the table has changed: opened earlier, the gate could let "second" through while
  // the agent was still listed.
  hvx::testing::write_file(gate, "");
  ASSERT_TRUE(observer_.wait_for_count("closed", 1));
  EXPECT_EQ(process->wait(), 0);
  EXPECT_EQ(process->output(), "data: answer 1\ndisconnected\n");
  // "second" never reaches the observer: the check comes before delivery, on an open connection as
  // on a new one.
  EXPECT_EQ(observer_.all_text(), "first");
  EXPECT_EQ(observer_.kinds(), "opened data closed");
  EXPECT_TRUE(wait_for_log("[XPC security] SecCodeCheckValidity error [13]"));
  EXPECT_NE(log_text().find("[XPC connection] terminating connection"), std::string::npos);
}

// Any local process may connect: one that never sends is cut off after the
// deadline, and a user holds only so many connections at once.
TEST_F(xpc_server_port_test, silent_connections_are_capped_per_user_and_closed_at_the_deadline) {
  // The port from SetUp holds the same service path, so it must go before another with a short
  // deadline and a limit of 3 can listen there.
  port_.reset();
  port_ = xpc_server_port::create(updater, agent, team, {std::chrono::milliseconds(300), 3});
  ASSERT_TRUE(port_);
  port_->start(observer_);
  write_table(CADRO_UPDATER_TEST_AGENT, this_program());
  const auto service = platform::xpc::connection::service_path(updater);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(service); }));
  std::vector<int> silent;
  for (int i = 0; i < 5; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte less than the field: the address was zeroed, so the path stays terminated however
    // long it is.
    std::strncpy(address.sun_path, service.c_str(), sizeof address.sun_path - 1);
    // Succeeds for all five, as the kernel completes a connect before the service accepts it. The
    // refusal of the last two shows only on the port's side, in its log and in the count of
    // "opened".
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    silent.push_back(fd);
  }
  ASSERT_TRUE(observer_.wait_for_count("opened", 3));
  const std::string at_limit =
      "[XPC server] user [" + std::to_string(::geteuid()) + "] holds 3 connections, refusing more until one ends";
  ASSERT_TRUE(wait_for_log(at_limit));
  // The test still holds its ends open, so these three closings are the port's own, made at the
  // deadline.
  ASSERT_TRUE(observer_.wait_for_count("closed", 3));
  EXPECT_TRUE(wait_for_log("[XPC connection] no message within 300 ms, connection closed"));
  // Counted again after the closings: the two refused connections weren't let in later when places
  // came free.
  EXPECT_EQ(observer_.count("opened"), 3u);

  // Their places are free again: an agent of the same user is served.
  observer_.on_opened = nullptr;
  auto process = run_agent({"after"});
  ASSERT_TRUE(observer_.wait_for_text("after"));
  port_->send(observer_.last_opened(), "served");
  EXPECT_EQ(process->wait(), 0);
  EXPECT_EQ(process->output(), "data: served\ndisconnected\n");
  std::string log = log_text();
  std::size_t refusals = 0;
  for (auto at = log.find(at_limit); at != std::string::npos; at = log.find(at_limit, at + 1)) ++refusals;
  // Two connections were refused, 5 less the limit of 3, yet the line stands in the log once.
  EXPECT_EQ(refusals, 1u) << "one line for the spell, not one per refused connection";
  for (int fd : silent) ::close(fd);
}

TEST_F(xpc_server_port_test, a_process_that_is_not_the_agent_gets_no_answer_and_is_cut_off) {
  write_table("/usr/bin/true", this_program());
  auto process = run_agent({"let me in"});
  ASSERT_TRUE(observer_.wait_for_count("closed", 1));
  // "opened" comes before the identity is known, since that is checked with the first message. No
  // "data" between the two means the text was dropped.
  EXPECT_EQ(observer_.kinds(), "opened closed");
  // The agent's link ends before any answer; its port reports the lost link all the same.
  EXPECT_TRUE(eventually([&] { return process->output() == "disconnected\n"; })) << process->output();
  // Makes sure that wait() returns, even if the agent hasn't ended by itself.
  process->kill(SIGKILL);
  process->wait();
  EXPECT_NE(log_text().find("[XPC security] SecCodeCheckValidity error [13]"), std::string::npos);
  EXPECT_NE(log_text().find("[XPC connection] terminating connection"), std::string::npos);
}

TEST_F(xpc_server_port_test, an_agent_refuses_an_updater_that_is_not_the_updater) {
  write_table(CADRO_UPDATER_TEST_AGENT, "/usr/bin/true");
  observer_.on_opened = nullptr;
  auto process = run_agent({"hello"});
  // The service accepts this agent, whose entry is right, so its text arrives. The refusal is on
  // the other side: the agent checks who answers and drops the reply, so no "data:" line is
  // printed.
  ASSERT_TRUE(observer_.wait_for_text("hello"));
  port_->send(observer_.last_opened(), "pretending to be the updater");
  EXPECT_EQ(process->wait(), 0);
  EXPECT_EQ(process->output(), "disconnected\n");
}

TEST_F(xpc_server_port_test, agents_one_after_the_other_each_get_their_connection) {
  write_table(CADRO_UPDATER_TEST_AGENT, this_program());
  for (int round = 1; round <= 2; ++round) {
    auto process = run_agent({"round " + std::to_string(round)});
    // The recorder's counts run on over both rounds, so round 2 waits for a second opening and not
    // for one more.
    ASSERT_TRUE(observer_.wait_for_count("opened", round));
    ASSERT_TRUE(observer_.wait_for_text("round " + std::to_string(round)));
    port_->send(observer_.last_opened(), "ok");
    EXPECT_EQ(process->wait(), 0);
    // Without waiting for the close, the next round's "opened" could be recorded ahead of it and
    // the order checked below would vary.
    ASSERT_TRUE(observer_.wait_for_count("closed", round));
  }
  auto reports = observer_.reports();
  EXPECT_EQ(observer_.kinds(), "opened data closed opened data closed");
  // Each round leaves three reports, so 0 and 3 are the two openings: the second agent gets a
  // connection of its own.
  EXPECT_NE(reports[0].connection, reports[3].connection);
}

TEST_F(xpc_server_port_test, start_twice_listens_once_and_stop_twice_stops_once) {
  // SetUp has already started the port, so this is the second start.
  port_->start(observer_);
  port_->stop();
  port_->stop();
  EXPECT_FALSE(std::filesystem::exists(platform::xpc::connection::service_path(updater)));
  // A stopped port isn't used up: starting it again brings the service path back.
  port_->start(observer_);
  EXPECT_TRUE(eventually([] { return std::filesystem::exists(platform::xpc::connection::service_path(updater)); }));
}

TEST_F(xpc_server_port_test, a_requirement_that_cannot_be_built_gives_no_port) {
  // An empty team fails at creation and is told by a null port, so a caller has to test the result
  // before start().
  EXPECT_FALSE(xpc_server_port::create(updater, agent, ""));
  EXPECT_NE(log_text().find("[XPC security] failed to create signing requirement [22]"), std::string::npos);
}

}  // namespace
}  // namespace hvx::ipc
