// The suite's crash handler for real: CadroCrashHandler listening under the test's
// CADRO_ROOT, a program of the suite's table that attaches and crashes, and the minidump it
// leaves opened by lldb.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "agent/updates/crash/crash_files.h"
#include "common/testing/test_process.h"
#include "common/util/paths.h"
#include "platform/crash/crash_client.h"

extern char** environ;

namespace hvx::sentry {
namespace {

using hvx::testing::eventually;
using hvx::testing::read_file;
using hvx::testing::run_command;
using hvx::testing::write_file;

std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class crash_handler : public hvx::testing::cadro_root_test {
 protected:
  void SetUp() override {
    cadro_root_test::SetUp();
    write_table({{"com.harvenix.cadro.agent", CADRO_CRASHING_PROGRAM}});
    start_handler();
  }
  void start_handler(const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    handler = std::make_unique<hvx::testing::test_process>(std::vector<std::string>{CADRO_CRASH_HANDLER},
                                                           root() / ("handler-" + std::to_string(++handlers) + ".out"));
    for (const auto& [name, value] : environment) ::unsetenv(name.c_str());
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(socket()); })) << handler->output();
  }
  void TearDown() override {
    handler.reset();
    cadro_root_test::TearDown();
  }
  void write_table(const std::map<std::string, std::string>& programs) {
    nlohmann::json table = {{"programs", nlohmann::json::object()}};
    for (const auto& [id, path] : programs) table["programs"][id] = {{"path", path}};
    const auto file = hvx::util::paths::shared_data_folder() / "programs.json";
    write_file(file, table.dump());
    ::chmod(file.c_str(), 0600);
  }
  std::filesystem::path socket() const {
    return hvx::platform::crash::service_socket_path(hvx::platform::crash::handler_service);
  }
  // Runs the crashing program to its end; the signal that ended it (0 when none).
  int crash(const std::string& how = {}) {
    std::vector<std::string> argv = {CADRO_CRASHING_PROGRAM};
    if (!how.empty()) argv.push_back(how);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  std::vector<std::filesystem::path> dumps() {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(hvx::util::paths::pending_crash_dumps_folder(), ec)) {
      out.push_back(e.path());
    }
    return out;
  }

  std::unique_ptr<hvx::testing::test_process> handler;
  int handlers = 0;
};

struct crash_case {
  const char* how;
  int signal;
  const char* stop_reason;
};

class crashes : public crash_handler, public ::testing::WithParamInterface<crash_case> {};

TEST_P(crashes, leave_one_minidump_that_lldb_opens_at_the_crashing_signal) {
  const auto& c = GetParam();
  EXPECT_EQ(crash(c.how), c.signal) << "the process still dies of its signal";
  ASSERT_TRUE(eventually([&] { return dumps().size() == 1; })) << handler->output();
  const auto dump = dumps().front();
  EXPECT_TRUE(std::regex_match(dump.filename().string(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.dmp")))
      << dump;
  struct stat info {};
  ASSERT_EQ(::stat(dump.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(dump).substr(0, 4), "MDMP");
  const auto lldb = run_command("lldb --batch -c " + shell_quoted(dump.string()) + " -o 'thread list' 2>&1");
  EXPECT_NE(lldb.output.find(c.stop_reason), std::string::npos) << lldb.output;
}

INSTANTIATE_TEST_SUITE_P(crash_handler, crashes,
                         ::testing::Values(crash_case{"", SIGSEGV, "stop reason = signal SIGSEGV"},
                                           crash_case{"abort", SIGABRT, "stop reason = signal SIGABRT"}),
                         [](const auto& info) { return std::string(*info.param.how ? "abort" : "null_write"); });

// A second handler beside the live one leaves the socket's name to it and ends with status 0;
// the live one goes on writing the dumps.
TEST_F(crash_handler, a_second_handler_leaves_the_name_to_the_live_one_and_ends) {
  struct stat served {};
  ASSERT_EQ(::lstat(socket().c_str(), &served), 0);
  hvx::testing::test_process second({CADRO_CRASH_HANDLER}, root() / "second.out");
  ASSERT_TRUE(second.wait_for_output("CadroCrashHandler: another instance serves " + socket().string() +
                                     ": the name is left to it\n"))
      << second.output();
  EXPECT_EQ(second.wait(), 0);
  struct stat now {};
  ASSERT_EQ(::lstat(socket().c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, served.st_ino);
  EXPECT_EQ(crash(), SIGSEGV);
  EXPECT_TRUE(eventually([&] { return dumps().size() == 1; })) << handler->output();
}

TEST_F(crash_handler, a_program_outside_the_suites_table_gets_no_dump) {
  write_table({{"com.harvenix.cadro.agent", "/opt/Cadro.app/Contents/MacOS/CadroAgent"}});
  EXPECT_EQ(crash(), SIGSEGV);
  ASSERT_TRUE(eventually([&] { return handler->output().find("refused") != std::string::npos; }));
  EXPECT_TRUE(dumps().empty());
}

// The program table is read as every check reads it: a FIFO in its place holds the handler on
// no connection (it refuses the peer and says why), and once the table stands again the next
// crash gets its dump.
TEST_F(crash_handler, a_fifo_at_the_program_table_holds_no_connection) {
  auto const table = hvx::util::paths::shared_data_folder() / "programs.json";
  std::filesystem::remove(table);
  ASSERT_EQ(::mkfifo(table.c_str(), 0600), 0);
  auto const said_before = handler->output().size();
  EXPECT_EQ(crash(), SIGSEGV);
  bool const refused = eventually([&] {
    return handler->output().find("refused a process that is not a program of the suite", said_before) !=
           std::string::npos;
  });
  // Should the handler wait on the FIFO, a writer lets it go, so that the case ends.
  int const writer = ::open(table.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer >= 0) ::close(writer);
  ASSERT_TRUE(refused) << handler->output();
  EXPECT_NE(handler->output().find("it is a FIFO", said_before), std::string::npos) << handler->output();
  EXPECT_TRUE(dumps().empty());
  std::filesystem::remove(table);
  write_table({{"com.harvenix.cadro.agent", CADRO_CRASHING_PROGRAM}});
  EXPECT_EQ(crash(), SIGSEGV);
  EXPECT_TRUE(eventually([&] { return dumps().size() == 1; })) << handler->output();
}

// Before an installation has readied the data folder, another user's link may stand on the way
// to the pending folder: the handler follows none of them. The link goes, the dump lands in the
// data folder's own pending folder, and the folder the link named gets nothing.
TEST_F(crash_handler, another_users_link_on_the_way_to_the_pending_folder_is_removed_not_followed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's links";
  constexpr uid_t nobody = 65534;
  auto const pending = hvx::util::paths::pending_crash_dumps_folder();
  for (auto const& at : {pending.parent_path().parent_path(), pending.parent_path(), pending}) {
    SCOPED_TRACE(at.string());
    std::filesystem::remove_all(hvx::util::paths::shared_data_folder() / "Dumps");
    auto const elsewhere = root() / "elsewhere";
    std::filesystem::remove_all(elsewhere);
    std::filesystem::create_directories(elsewhere);
    ASSERT_EQ(::chown(elsewhere.c_str(), nobody, nobody), 0);
    std::filesystem::create_directories(at.parent_path());
    std::filesystem::create_symlink(elsewhere, at);
    ASSERT_EQ(::lchown(at.c_str(), nobody, nobody), 0);
    auto const said_before = handler->output().size();
    EXPECT_EQ(crash(), SIGSEGV);
    ASSERT_TRUE(eventually([&] { return dumps().size() == 1; })) << handler->output();
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    for (auto folder = pending; folder != hvx::util::paths::shared_data_folder(); folder = folder.parent_path()) {
      struct stat st {};
      ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
      EXPECT_EQ(st.st_uid, 0u) << folder;
      EXPECT_EQ(st.st_mode & 07777, folder == pending ? 0700u : 0755u) << folder;
    }
    EXPECT_NE(handler->output().find("uid 65534's link ", said_before), std::string::npos)
        << handler->output();
  }
}

// The handler with the thread gate preloaded, as under a task limit: the gate's file, present
// from the handler's exec on, refuses every start while empty and only the n-th one when it
// holds n. A connection of a process that is no program of the suite (this test) comes first,
// then a program of the suite connects and crashes.
class crash_handler_at_a_limit : public crash_handler {
 protected:
  void SetUp() override {
    cadro_root_test::SetUp();
    write_table({{"com.harvenix.cadro.agent", CADRO_CRASHING_PROGRAM}});
  }
  std::filesystem::path gate() const { return root() / "thread-gate"; }
  std::filesystem::path refused_marker() const { return gate().string() + ".refused"; }
  void start_gated_handler(const std::string& gate_text) {
    std::filesystem::remove(refused_marker());
    write_file(gate(), gate_text);
    start_handler({{"LD_PRELOAD", CADRO_THREAD_GATE_PRELOAD}, {"CADRO_THREAD_GATE", gate().string()}});
  }
  // A connection of this process, no program of the suite; -1 when it cannot connect.
  int connect_as_a_stranger() {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket().c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      if (fd >= 0) ::close(fd);
      return -1;
    }
    return fd;
  }
  bool handler_runs() const { return handler && ::waitpid(handler->pid(), nullptr, WNOHANG) == 0; }
  static int count(const std::string& text, const std::string& line) {
    int n = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  }
};

// For n = 1, 2, ...: the n-th thread start from the handler's exec refused. The stranger's
// connection neither ends the handler nor keeps the crash after it from its dump; once n is past
// every start the two connections reach, the sweep ends. Before, the first refusal ended the
// handler with std::terminate's abort, and no crash after it got a dump.
TEST_F(crash_handler_at_a_limit, the_nth_thread_start_refused_ends_no_handler_and_the_crash_gets_its_dump) {
  constexpr int bound = 20;
  for (int n = 1; n <= bound; ++n) {
    SCOPED_TRACE("the start refused: " + std::to_string(n));
    ASSERT_NO_FATAL_FAILURE(start_gated_handler(std::to_string(n)));
    const int stranger = connect_as_a_stranger();
    ASSERT_GE(stranger, 0);
    EXPECT_EQ(crash(), SIGSEGV);
    const bool dumped = eventually([&] { return dumps().size() == 1; });
    ::close(stranger);
    const bool reached = std::filesystem::exists(refused_marker());
    EXPECT_TRUE(dumped) << handler->output();
    ASSERT_TRUE(handler_runs()) << handler->output();
    handler->kill(SIGTERM);
    EXPECT_EQ(handler->wait(), 0) << handler->output();
    if (reached) {
      std::istringstream said(handler->output());
      for (std::string line; std::getline(said, line);) {
        if (line.find("thread") != std::string::npos) std::printf("  start %d: %s\n", n, line.c_str());
      }
    }
    if (HasFailure()) return;
    std::filesystem::remove_all(hvx::util::paths::pending_crash_dumps_folder());
    if (!reached) {
      std::printf("  the handler's start, a stranger's connection and a crash reach %d starts\n", n - 1);
      return;
    }
  }
  ADD_FAILURE() << "the handler still starts threads after " << bound;
}

// While no thread can be had at all, the connections are held and a crash is served on the
// handler's main thread; the refusal is said once for the whole spell, and so is its end, when
// the next connection gets its thread.
TEST_F(crash_handler_at_a_limit, every_crash_gets_its_dump_while_no_thread_can_be_had_and_after) {
  ASSERT_NO_FATAL_FAILURE(start_gated_handler(""));
  const int stranger = connect_as_a_stranger();
  ASSERT_GE(stranger, 0);
  EXPECT_EQ(crash(), SIGSEGV);
  EXPECT_EQ(crash("abort"), SIGABRT);
  ASSERT_TRUE(eventually([&] { return dumps().size() == 2; })) << handler->output();
  ::close(stranger);
  const std::string refused = "no thread to serve a connection (Resource temporarily unavailable): it is held open";
  EXPECT_EQ(count(handler->output(), refused), 1) << handler->output();
  EXPECT_EQ(count(handler->output(), "refused a process that is not a program of the suite"), 1) << handler->output();

  std::filesystem::remove(gate());
  EXPECT_EQ(crash(), SIGSEGV);
  EXPECT_TRUE(eventually([&] { return dumps().size() == 3; })) << handler->output();
  const std::string again = "a thread could be had again";
  EXPECT_TRUE(eventually([&] { return count(handler->output(), again) == 1; })) << handler->output();
  EXPECT_EQ(count(handler->output(), refused), 1) << handler->output();
  ASSERT_TRUE(handler_runs()) << handler->output();
  handler->kill(SIGTERM);
  EXPECT_EQ(handler->wait(), 0) << handler->output();
}

TEST_F(crash_handler, attaching_reports_whether_a_handler_answers) {
  hvx::testing::log_capture log(root() / "logs");
  attach_crash_handler();
  handler.reset();
  std::filesystem::remove(socket());
  attach_crash_handler();
  const auto messages = log.messages();
  EXPECT_EQ(messages, (std::vector<std::string>{"[sentry] Successfully attached to crashpad handler's mach service...",
                                                "[sentry] Failed to attach to crashpad handler's mach service..."}));
}

}  // namespace
}  // namespace hvx::sentry
