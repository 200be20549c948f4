// Pipes and child processes through real children: the command line, the
// inherited descriptors, text both ways, stop, kill, a child that dies, and
// the reaping of every child.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "common/ipc/transport/pipe_channel.h"
#include "common/ipc/transport/posix_pipe_server_port.h"
#include "common/ipc/transport/subprocess.h"
#include "common/ipc/transport/tests/transport_test_support.h"
#include "common/testing/cadro_root_test.h"
#include "platform/peer_identity/tests/logged_root_test.h"
#include "common/testing/test_process.h"

namespace hvx::ipc {
namespace {

using hvx::ipc::testing::process_exists;
using hvx::ipc::testing::recording_server_observer;
using hvx::testing::test_process;
using hvx::testing::eventually;

const std::vector<std::string> glarion_role = {"-t", "glarion"};

class pipe_test : public hvx::testing::logged_root_test {
 protected:

  // The child's first report: "argv: ...", "fds: ..." and "signals: ..." lines.
  struct child_report {
    std::string argv, fds, signals;
  };
  child_report report_of(recording_server_observer& observer) {
    EXPECT_TRUE(observer.wait_for_text("signals: "));
    EXPECT_TRUE(eventually([&] {
      std::string text = observer.all_text();
      return text.find('\n', text.find("signals: ")) != std::string::npos;
    }));
    child_report report;
    std::istringstream lines(observer.all_text());
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("argv: ", 0) == 0) report.argv = line.substr(6);
      if (line.rfind("fds: ", 0) == 0) report.fds = line.substr(5);
      if (line.rfind("signals: ", 0) == 0) report.signals = line.substr(9);
    }
    return report;
  }

};

TEST_F(pipe_test, the_child_gets_its_command_line_and_only_its_two_descriptors) {
  // A descriptor of the parent without close-on-exec, and blocked and ignored
  // signals: none of it may reach the child.
  int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);

  auto port = posix_pipe_server_port::create(CADRO_TRANSPORT_TEST_PEER, glarion_role);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::close(stray);
  ASSERT_TRUE(port);
  recording_server_observer observer;
  port->start(observer);
  child_report report = report_of(observer);

  std::smatch match;
  ASSERT_TRUE(std::regex_match(report.argv, match, std::regex("-o (\\d+) -i (\\d+) -t glarion"))) << report.argv;
  std::string out = match[1], in = match[2];
  std::set<int> expected = {0, 1, 2, std::stoi(out), std::stoi(in)};
  std::set<int> open;
  std::istringstream fds(report.fds);
  for (int fd; fds >> fd;) open.insert(fd);
  EXPECT_EQ(open, expected) << report.fds;

  EXPECT_NE(report.signals.find("SigBlk:\t0000000000000000"), std::string::npos) << report.signals;
  unsigned long long ignored = std::stoull(report.signals.substr(report.signals.find("SigIgn:") + 8), nullptr, 16);
  EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << report.signals;

  EXPECT_NE(log_text().find("launching executable [" + std::string(CADRO_TRANSPORT_TEST_PEER) + " -o " + out +
                            " -i " + in + " -t glarion ]"),
            std::string::npos);
  ASSERT_EQ(observer.count("opened"), 1u);
  EXPECT_EQ(observer.reports()[0].session_id, ::geteuid());
  port->stop();
}

TEST_F(pipe_test, text_flows_both_ways_in_order) {
  auto port = posix_pipe_server_port::create(CADRO_TRANSPORT_TEST_PEER, glarion_role);
  ASSERT_TRUE(port);
  recording_server_observer observer;
  port->start(observer);
  report_of(observer);
  port->send({}, "hello\n");
  EXPECT_TRUE(observer.wait_for_text("echo[6]: hello\n"));

  // More than a pipe holds at once arrives whole and in order.
  std::string large(1 << 20, 'z');
  port->send({}, large);
  EXPECT_TRUE(eventually([&] {
    std::string text = observer.all_text();
    size_t echoed = 0;
    std::regex chunk("echo\\[(\\d+)\\]: ");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), chunk); it != std::sregex_iterator(); ++it) {
      echoed += std::stoul((*it)[1]);
    }
    return echoed == large.size() + 6;
  }));
  port->stop();
  EXPECT_EQ(observer.kinds(), "opened data closed");
}

TEST_F(pipe_test, stop_ends_the_reading_and_the_child_is_reaped) {
  auto port = posix_pipe_server_port::create(CADRO_TRANSPORT_TEST_PEER, glarion_role);
  ASSERT_TRUE(port);
  pid_t pid = port->pid();
  recording_server_observer observer;
  port->start(observer);
  report_of(observer);
  port->stop();
  EXPECT_NE(log_text().find("pipe read: stopped"), std::string::npos);
  EXPECT_EQ(observer.count("closed"), 1u);
  EXPECT_EQ(port->pid(), 0);

  // The child sees its input end, exits, and nobody is left a zombie.
  EXPECT_TRUE(eventually([&] { return !process_exists(pid); }));
  EXPECT_TRUE(wait_for_log("subprocess [" + std::to_string(pid) + "] exited with status 0"));
  // Kill after stop: the child is no longer tracked.
  port->kill();
  EXPECT_EQ(log_text().find("terminating subprocess"), std::string::npos);
}

TEST_F(pipe_test, a_killed_child_is_a_closed_connection_and_writing_to_it_fails_quietly) {
  auto port = posix_pipe_server_port::create(CADRO_TRANSPORT_TEST_PEER, glarion_role);
  ASSERT_TRUE(port);
  pid_t pid = port->pid();
  recording_server_observer observer;
  port->start(observer);
  report_of(observer);

  ::kill(pid, SIGKILL);
  ASSERT_TRUE(observer.wait_for_count("closed", 1));
  EXPECT_NE(log_text().find("pipe read: EOF"), std::string::npos);

  // Writing to the dead child's pipe is an error, not the end of this process.
  struct sigaction current {};
  ::sigaction(SIGPIPE, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_IGN);
  port->send({}, "anyone there?\n");
  EXPECT_NE(log_text().find("pipe write: [Broken pipe (32)]"), std::string::npos);

  port.reset();
  EXPECT_TRUE(eventually([&] { return !process_exists(pid); }));
}

TEST_F(pipe_test, kill_ends_and_reaps_the_child) {
  auto process = subprocess::launch(CADRO_TRANSPORT_TEST_PEER, glarion_role);
  ASSERT_TRUE(process);
  pid_t pid = process->pid();
  process->kill();
  EXPECT_EQ(process->pid(), 0);
  EXPECT_FALSE(process_exists(pid));
  EXPECT_NE(log_text().find("terminating subprocess"), std::string::npos);
  // Reading after the kill ends at once: the child's end is gone.
  process->read([](const std::string&) {});
}

TEST_F(pipe_test, send_before_start_writes_nothing) {
  auto port = posix_pipe_server_port::create(CADRO_TRANSPORT_TEST_PEER, glarion_role);
  ASSERT_TRUE(port);
  port->send({}, "early\n");
  recording_server_observer observer;
  port->start(observer);
  report_of(observer);
  port->send({}, "late\n");
  ASSERT_TRUE(observer.wait_for_text("echo[5]: late\n"));
  EXPECT_EQ(observer.all_text().find("early"), std::string::npos);
  port->stop();
}

TEST_F(pipe_test, a_program_that_cannot_run_ends_with_status_1_and_closes_the_connection) {
  auto port = posix_pipe_server_port::create("/nonexistent/cadro-program", glarion_role);
  ASSERT_TRUE(port);
  pid_t pid = port->pid();
  recording_server_observer observer;
  port->start(observer);
  ASSERT_TRUE(observer.wait_for_count("closed", 1));
  EXPECT_EQ(observer.kinds(), "opened closed");
  port.reset();
  EXPECT_TRUE(wait_for_log("subprocess [" + std::to_string(pid) + "] exited with status 1"));
}

TEST_F(pipe_test, a_failed_exec_never_runs_the_parents_exit_handlers) {
  std::filesystem::path markers = root() / "markers";
  test_process probe({CADRO_TRANSPORT_ATEXIT_PROBE, markers.string()});
  ASSERT_EQ(probe.wait(), 0);
  std::string probe_pid = std::to_string(probe.pid());
  // Every line comes from the probe itself; the forked child left none.
  EXPECT_EQ(hvx::testing::read_file(markers),
            "child-ended " + probe_pid + "\natexit " + probe_pid + "\nstatic " + probe_pid + "\n");
}

TEST_F(pipe_test, pipe_channel_stop_ends_a_waiting_read_loop) {
  auto channel = pipe_channel::create();
  ASSERT_TRUE(channel);
  std::mutex mutex;
  std::string received;
  std::thread reader([&] {
    channel->read_loop([&](const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex);
      received += text;
    });
  });
  ASSERT_TRUE(channel->write("ping"));
  auto received_text = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return received;
  };
  ASSERT_TRUE(eventually([&] { return !received_text().empty(); }));
  channel->stop();
  reader.join();
  EXPECT_EQ(received_text(), "ping");
  EXPECT_NE(log_text().find("pipe read: stopped"), std::string::npos);

  channel->close_write();
  EXPECT_FALSE(channel->write("after close"));
  EXPECT_NE(log_text().find("pipe write: [Bad file descriptor (9)]"), std::string::npos);
}

}  // namespace
}  // namespace hvx::ipc
