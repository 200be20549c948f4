// The API socket through real sockets and real client processes: one client
// at a time, text both ways, modes, the user check and the identity check.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/ipc/transport/socket_peer_check.h"
#include "common/ipc/transport/tests/transport_test_support.h"
#include "common/ipc/transport/unix_socket_client.h"
#include "common/ipc/transport/unix_socket_server.h"
#include "common/testing/cadro_root_test.h"
#include "platform/peer_identity/tests/logged_root_test.h"
#include "platform/peer_identity/peer_identity.h"
#include "common/testing/test_process.h"
#include "common/util/log.h"

namespace hvx::ipc {
namespace {

using hvx::ipc::testing::recording_client_observer;
using hvx::ipc::testing::recording_server_observer;
using hvx::testing::test_process;
using hvx::testing::eventually;
namespace identity = hvx::platform::peer_identity;

constexpr const char* renderer = "com.harvenix.cadro.helper.Renderer";
constexpr const char* orrindel = "com.harvenix.orrindel.helper.Renderer";
constexpr const char* team = "K7M2RT9XNB";
constexpr std::chrono::milliseconds fast_retry{10};

// What stood at the watched name each time a socket of this process began to
// listen (the file's inode, 0 for none), seen by the listen below.
std::mutex listen_watch;
std::string watched_name;
int listens = 0;
ino_t name_at_listen = 0;

// A plain client socket of the test itself.
class raw_client {
 public:
  // An empty path makes the socket only; connect_to connects it later.
  explicit raw_client(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (!path.empty()) connect_to(path);
  }
  ~raw_client() { close(); }
  bool connect_to(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    return connected_;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  // Writes the chunk again and again until the other end has taken nothing
  // for 500 ms; the bytes written.
  std::size_t write_until_full(const std::string& chunk) {
    std::size_t written = 0;
    for (;;) {
      ssize_t n = ::send(fd_, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        written += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return written;
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, 500) <= 0 || (p.revents & (POLLERR | POLLHUP)) != 0) return written;
    }
  }
  void send(const std::string& text) { ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
  // What arrives within the time; "<eof>" is appended when the server closed.
  std::string receive(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
    std::string text;
    timeval tv{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buffer[4096];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) text.assign(buffer, static_cast<size_t>(n));
    if (n == 0) text = "<eof>";
    return text;
  }

 private:
  int fd_;
  bool connected_ = false;
};

class unix_socket_test : public hvx::testing::logged_root_test {
 protected:
  void SetUp() override {
    logged_root_test::SetUp();
    path_ = (user() / "cadro" / "tessle15").string();
  }
  void write_table(const std::string& identifier, const std::string& program) {
    hvx::testing::write_file(identity::program_table_file(),
                             "{\"programs\": {\"" + identifier + "\": {\"path\": \"" + program + "\"}}}");
    ::chmod(identity::program_table_file().c_str(), 0644);
  }
  // Runs the client process and returns what it printed.
  std::string run_peer_client(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {CADRO_TRANSPORT_TEST_PEER, "socket-client"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(path_);
    argv.push_back("hello from the client");
    test_process client(argv, root() / "client.out");
    EXPECT_EQ(client.wait(), 0);
    return client.output();
  }

  std::string path_;
};

TEST_F(unix_socket_test, text_flows_both_ways_and_the_greeting_comes_first) {
  auto server = unix_socket_server_mac::create(path_, {}, "");
  ASSERT_TRUE(server);
  recording_server_observer observer;
  observer.on_opened = [&](std::shared_ptr<generic_connection> connection) { server->send(connection, "greeting\n"); };
  server->start(observer);
  EXPECT_NE(log_text().find("[Socket server] security disabled"), std::string::npos);

  unix_socket_client_osx client(path_, fast_retry);
  recording_client_observer client_events;
  client.connect(client_events);
  ASSERT_TRUE(client_events.wait_for_text("greeting\n"));
  client.send("{\"verb\": \"GET\", \"path\": \"/devices\"}\n\n");
  client.send("{\"verb\": \"GET\", \"path\": \"/\"}\n\n");
  ASSERT_TRUE(observer.wait_for_text("{\"verb\": \"GET\", \"path\": \"/\"}\n\n"));
  EXPECT_EQ(observer.all_text(), "{\"verb\": \"GET\", \"path\": \"/devices\"}\n\n{\"verb\": \"GET\", \"path\": \"/\"}\n\n");
  ASSERT_EQ(observer.count("opened"), 1u);
  EXPECT_EQ(observer.reports()[0].session_id, 0u);
  // Each read comes with the user of the process that wrote it.
  for (const auto& r : observer.reports()) {
    if (r.kind == "data") {
      EXPECT_EQ(r.sender_uid, ::geteuid());
    }
  }

  server->send(observer.last_opened(), "reply 1\n");
  server->send(observer.last_opened(), "reply 2\n");
  ASSERT_TRUE(client_events.wait_for_text("reply 2\n"));
  EXPECT_EQ(client_events.all_text(), "greeting\nreply 1\nreply 2\n");
  EXPECT_EQ(client_events.kinds(), "connected data");

  client.disconnect();
  EXPECT_EQ(client_events.kinds(), "connected data disconnected");
  ASSERT_TRUE(observer.wait_for_count("closed", 1));
  server->stop();
}

TEST_F(unix_socket_test, the_socket_is_0600_in_a_0700_folder_whatever_the_umask) {
  std::filesystem::create_directories(user() / "cadro");
  ::chmod((user() / "cadro").c_str(), 0755);
  hvx::testing::write_file(path_, "stale");  // left by an earlier run
  mode_t previous = ::umask(0);
  auto server = unix_socket_server_mac::create(path_, {}, "");
  recording_server_observer observer;
  server->start(observer);
  ::umask(previous);

  struct stat st {};
  ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::lstat((user() / "cadro").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(raw_client(path_).connected());
  server->stop();
  EXPECT_FALSE(std::filesystem::exists(path_));
}

// A client that finds the socket's name is served: the name comes to the
// server's socket only once it listens, also over the socket file of an
// earlier run (which refuses every client), and never between its bind and its
// listen, where a client that found it would be refused.
class socket_name : public unix_socket_test, public ::testing::WithParamInterface<bool> {};

TEST_P(socket_name, is_given_only_to_a_listening_socket) {
  std::filesystem::create_directories(user() / "cadro");
  ino_t earlier = 0;
  struct stat st {};
  if (GetParam()) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    ::close(fd);
    ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
    earlier = st.st_ino;
  }
  {
    std::lock_guard lock(listen_watch);
    watched_name = path_;
    listens = 0;
  }
  auto server = unix_socket_server_mac::create(path_, {}, "");
  recording_server_observer observer;
  server->start(observer);
  ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
  EXPECT_NE(st.st_ino, earlier);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  {
    std::lock_guard lock(listen_watch);
    EXPECT_EQ(listens, 1);
    EXPECT_EQ(name_at_listen, earlier) << "the name was the server's before it listened";
    watched_name.clear();
  }
  std::set<std::string> names;
  for (auto const& entry : std::filesystem::directory_iterator(user() / "cadro")) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"tessle15", "tessle15.lock"})) << "no other name is left beside it";
  EXPECT_TRUE(raw_client(path_).connected());
  ASSERT_TRUE(observer.wait_for_count("opened", 1));
  server->stop();
  EXPECT_FALSE(std::filesystem::exists(path_));
}

INSTANTIATE_TEST_SUITE_P(earlier_file, socket_name, ::testing::Bool(),
                         [](auto const& info) { return info.param ? "over_an_earlier_runs" : "none"; });

// A user data folder in which the socket's name is 100 to 107 characters long, the longest an
// address holds: the socket listens under it and serves, whatever the process's id.
class long_socket_name : public unix_socket_test, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(long_socket_name, is_served) {
  const std::size_t length = GetParam();
  const std::string home(length - root().string().size() - std::strlen("//cadro/tessle15"), 'h');
  const std::string path = (root() / home / "cadro" / "tessle15").string();
  ASSERT_EQ(path.size(), length);
  auto server = unix_socket_server_mac::create(path, {}, "");
  recording_server_observer observer;
  server->start(observer);
  raw_client client(path);
  EXPECT_TRUE(client.connected());
  ASSERT_TRUE(observer.wait_for_count("opened", 1));
  server->stop();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(log_text().find("bind error"), std::string::npos) << log_text();
}

INSTANTIATE_TEST_SUITE_P(lengths, long_socket_name, ::testing::Range<std::size_t>(100, 108),
                         [](auto const& info) { return std::to_string(info.param) + "_characters"; });

TEST_F(unix_socket_test, a_new_client_closes_the_previous_one) {
  auto server = unix_socket_server_mac::create(path_, {}, "");
  recording_server_observer observer;
  server->start(observer);
  raw_client first(path_);
  ASSERT_TRUE(observer.wait_for_count("opened", 1));
  raw_client second(path_);
  ASSERT_TRUE(observer.wait_for_count("opened", 2));
  EXPECT_EQ(first.receive(), "<eof>");
  EXPECT_EQ(observer.kinds(), "opened closed opened");
  auto reports = observer.reports();
  EXPECT_EQ(reports[1].connection, reports[0].connection);

  second.send("still here");
  ASSERT_TRUE(observer.wait_for_text("still here"));
  EXPECT_EQ(observer.text_of(reports[2].connection), "still here");

  server->stop();
  EXPECT_EQ(observer.count("closed"), 2u);
}

TEST_F(unix_socket_test, a_peer_of_another_user_is_refused_and_the_served_client_stays) {
  std::atomic<int> accepted{0};
  // The second peer reports another user, as a process of another user would.
  auto credentials = [&](int fd) {
    auto peer = identity::socket_peer(fd);
    if (peer && accepted++ == 1) peer->uid = ::geteuid() + 1;
    return peer;
  };
  auto server = unix_socket_server_mac::create(path_, {}, "", credentials);
  recording_server_observer observer;
  server->start(observer);
  raw_client served(path_);
  ASSERT_TRUE(observer.wait_for_count("opened", 1));
  raw_client intruder(path_);
  EXPECT_EQ(intruder.receive(), "<eof>");
  EXPECT_NE(log_text().find("[Socket security] peer of user [" + std::to_string(::geteuid() + 1) + "] refused"),
            std::string::npos);

  served.send("served");
  ASSERT_TRUE(observer.wait_for_text("served"));
  EXPECT_EQ(observer.kinds(), "opened data");
  server->stop();
}

TEST_F(unix_socket_test, a_real_process_of_another_user_is_refused_even_through_an_open_socket_file) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can start a process of another user";
  auto server = unix_socket_server_mac::create(path_, {}, "");
  recording_server_observer observer;
  server->start(observer);
  // Open the way for the other user: only the user check is left.
  for (auto folder : {root(), user(), user() / "cadro"}) ::chmod(folder.c_str(), 0711);
  ::chmod(path_.c_str(), 0666);

  std::string output = run_peer_client({"--uid", "65534"});
  EXPECT_EQ(output, "received: \n");
  EXPECT_NE(log_text().find("[Socket security] peer of user [65534] refused"), std::string::npos);
  EXPECT_EQ(observer.count("opened"), 0u);
  server->stop();
}

TEST_F(unix_socket_test, with_a_team_only_the_programs_of_the_identifiers_are_served) {
  struct identity_case {
    const char* name;
    std::string table_identifier;
    std::string table_program;
    std::vector<std::string> identifiers;
    bool served;
  };
  identity_case cases[] = {
      {"the named program", renderer, CADRO_TRANSPORT_TEST_PEER, {renderer, orrindel}, true},
      {"the second identity", orrindel, CADRO_TRANSPORT_TEST_PEER, {renderer, orrindel}, true},
      {"another program", renderer, "/usr/bin/true", {renderer, orrindel}, false},
      {"no identities", renderer, CADRO_TRANSPORT_TEST_PEER, {}, false},
  };
  for (const identity_case& c : cases) {
    write_table(c.table_identifier, c.table_program);
    auto server = unix_socket_server_mac::create(path_, c.identifiers, team);
    ASSERT_TRUE(server) << c.name;
    recording_server_observer observer;
    observer.on_opened = [&](std::shared_ptr<generic_connection> connection) { server->send(connection, "welcome"); };
    server->start(observer);
    std::string output = run_peer_client();
    EXPECT_EQ(output, c.served ? "received: welcome\n" : "received: \n") << c.name;
    EXPECT_EQ(observer.count("opened"), c.served ? 1u : 0u) << c.name;
    server->stop();
  }
  std::string log = log_text();
  EXPECT_NE(log.find("[Socket server] security enabled"), std::string::npos);
  EXPECT_NE(log.find("[Socket security] client signature invalid"), std::string::npos);
  EXPECT_NE(log.find("does not satisfy [anchor apple generic and identifier " + std::string(renderer)),
            std::string::npos);
}

// A refused client is told in one line, led by the identity the program table is to name for a
// client to be let in (the user interface's own program), the second identity's reason after it.
TEST_F(unix_socket_test, a_refused_client_gets_one_line_led_by_the_user_interfaces_identity) {
  write_table("com.harvenix.cadro.updater", "/usr/bin/true");
  auto server = unix_socket_server_mac::create(path_, {renderer, orrindel}, team);
  ASSERT_TRUE(server);
  recording_server_observer observer;
  server->start(observer);
  EXPECT_EQ(run_peer_client(), "received: \n");
  server->stop();
  ASSERT_TRUE(wait_for_log("[Socket security] client signature invalid"));
  std::vector<std::string> refusals;
  std::istringstream lines(log_text());
  for (std::string line; std::getline(lines, line);) {
    if (line.find("] does not satisfy [") != std::string::npos) refusals.push_back(line.substr(line.find("[Socket")));
  }
  auto const required = [](const char* identifier) {
    return "[anchor apple generic and identifier " + std::string(identifier) + " and certificate leaf[subject.OU] = \"" +
           team + "\"]: no program " + identifier;
  };
  ASSERT_EQ(refusals.size(), 1u) << log_text();
  EXPECT_EQ(refusals.front().rfind("[Socket security] process [", 0), 0u) << refusals.front();
  auto const first = refusals.front().find(required(renderer));
  auto const second = refusals.front().find("(nor " + required(orrindel));
  EXPECT_NE(first, std::string::npos) << refusals.front();
  EXPECT_NE(second, std::string::npos) << refusals.front();
  EXPECT_LT(first, second) << refusals.front();
}

// The check at accept names whoever connected; a process that connects, forks
// and becomes a listed program while its child keeps the socket passes it.
// Each read is checked against the process that wrote it, so the child's
// first bytes end the connection unread.
TEST_F(unix_socket_test, a_peer_that_hands_its_connection_to_a_child_is_refused_at_the_childs_first_read) {
  hvx::testing::write_file(identity::program_table_file(),
                           std::string("{\"programs\": {\"") + renderer + "\": {\"path\": \"" +
                               std::filesystem::read_symlink("/proc/self/exe").string() + "\"}, \"" + orrindel +
                               "\": {\"path\": \"/usr/bin/sleep\"}}}");
  ::chmod(identity::program_table_file().c_str(), 0644);
  auto server = unix_socket_server_mac::create(path_, {renderer, orrindel}, team);
  ASSERT_TRUE(server);
  recording_server_observer observer;
  // The first client's opening holds the server thread, as a busy server
  // would be, until the other one has connected, forked and sent.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  observer.on_opened = [&, first = true](std::shared_ptr<generic_connection>) mutable {
    if (std::exchange(first, false)) released.wait();
  };
  server->start(observer);
  raw_client first(path_);
  ASSERT_TRUE(observer.wait_for_count("opened", 1));

  test_process intruder({CADRO_HOSTILE_PEER, "stream", path_, "/usr/bin/sleep",
                         "{\"verb\": \"GET\", \"path\": \"/routes\", \"msgId\": \"attack\"}\n\n"},
                        root() / "intruder.out");
  ASSERT_TRUE(intruder.wait_for_output("sent\n"));
  release.set_value();

  ASSERT_TRUE(observer.wait_for_count("closed", 2));
  EXPECT_EQ(observer.kinds(), "opened closed opened closed") << "the child's bytes reach no one";
  EXPECT_TRUE(wait_for_log("[Socket security] client signature invalid"));
  EXPECT_NE(log_text().find("(nor [anchor apple generic and identifier " + std::string(orrindel)), std::string::npos);
  intruder.kill(SIGKILL);
  server->stop();
}

// A client that writes and never reads: the server stops reading once its
// answers to it pile up, and closes the connection when it stays so.
TEST_F(unix_socket_test, a_client_that_never_reads_is_held_back_then_cut_off) {
  auto server = unix_socket_server_mac::create(path_, {}, "");
  ASSERT_TRUE(server);
  server->set_flow_limits({64 * 1024, std::chrono::milliseconds(300)});
  recording_server_observer observer;
  const std::string answer(16 * 1024, 'a');
  observer.on_text = [&](std::shared_ptr<generic_connection> connection, std::string const&) {
    server->send(connection, answer);
  };
  server->start(observer);

  raw_client reader_that_never_reads(path_);
  ASSERT_TRUE(reader_that_never_reads.connected());
  // Writes until the server takes no more; its socket stays full, unread.
  std::size_t written = reader_that_never_reads.write_until_full(std::string(4096, 'q'));
  EXPECT_GT(written, 0u);
  ASSERT_TRUE(observer.wait_for_count("closed", 1));
  EXPECT_TRUE(wait_for_log("[Socket connection] reading held back for 300 ms with "));
  std::size_t taken = observer.all_text().size();
  EXPECT_LT(taken, written) << "the server stopped reading before the client stopped writing";

  // The next client is served as usual.
  raw_client next(path_);
  next.send("hello");
  EXPECT_EQ(next.receive(), answer.substr(0, 4096));
  server->stop();
}

// The verdict on a sender that passed is kept only while it runs the same
// image: a client that passed and then execs an unlisted program is checked
// again, in full, at the first read of what the new program writes.
TEST_F(unix_socket_test, a_sender_that_passed_is_checked_again_once_it_runs_another_program) {
  write_table(renderer, std::filesystem::read_symlink("/proc/self/exe").string());
  auto server = unix_socket_server_mac::create(path_, {renderer}, team);
  ASSERT_TRUE(server);
  recording_server_observer observer;
  observer.on_text = [&](std::shared_ptr<generic_connection> connection, std::string const&) {
    server->send(connection, "taken\n");
  };
  server->start(observer);

  pid_t const child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // This test program, which the table lists: its first text passes.
    raw_client client(path_);
    char const first[] = "from the listed program\n\n";
    ::send(client.fd(), first, sizeof first - 1, MSG_NOSIGNAL);
    char reply[16];
    if (::recv(client.fd(), reply, sizeof reply, 0) <= 0) ::_exit(2);
    // Then the same process runs a program the table does not list.
    ::dup2(client.fd(), 3);
    char const* const argv[] = {"/bin/sh", "-c", "printf 'from another program\\n\\n' >&3; exec sleep 5", nullptr};
    ::execv("/bin/sh", const_cast<char* const*>(argv));
    ::_exit(3);
  }
  ASSERT_TRUE(observer.wait_for_count("closed", 1));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(observer.all_text(), "from the listed program\n\n") << "the other program's text reached no one";
  EXPECT_TRUE(wait_for_log("[Socket security] client signature invalid"));
  server->stop();
}

// A process that passed is known to the connection only while it lives: once it has ended,
// bytes under its pid (read after its end, or written by a process that got the pid since) pass
// no verdict of it and are checked in full, here refused for want of a process.
TEST_F(unix_socket_test, a_sender_that_passed_and_ended_is_checked_anew_under_its_pid) {
  write_table(renderer, std::filesystem::read_symlink("/proc/self/exe").string());
  auto required = identity::requirement::create(renderer, team);
  ASSERT_TRUE(required);
  socket_peer_check const check(std::vector<identity::requirement>{*required}, nullptr);
  socket_peer_check::sender_cache senders;

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t const child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // This test program, which the table lists, until it is killed.
    ::close(ready[0]);
    char const one = 1;
    if (::write(ready[1], &one, 1) != 1) ::_exit(2);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char one = 0;
  ASSERT_EQ(::read(ready[0], &one, 1), 1);
  ::close(ready[0]);
  identity::credentials const sender{child, ::geteuid(), ::getegid()};
  EXPECT_TRUE(check.admit_sender(senders, sender));
  EXPECT_TRUE(check.admit_sender(senders, sender));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(check.admit_sender(senders, sender));
  hvx::util::log_info("[test] checks done\n");
  ASSERT_TRUE(wait_for_log("[test] checks done"));
  std::string const log = log_text();
  EXPECT_NE(log.find("[Socket security] process [" + std::to_string(child) + "] does not satisfy"), std::string::npos);
  EXPECT_NE(log.find("[Socket security] client signature invalid"), std::string::npos);
}

// A client that runs the program of the second identity passes the full
// check at accept, which logs why the first identity does not fit; its reads
// then pass on that verdict while it runs the same image, however long it
// goes on: the line comes once per connection.
TEST_F(unix_socket_test, a_client_of_the_second_identity_is_logged_once_per_connection) {
  hvx::testing::write_file(identity::program_table_file(),
                           std::string("{\"programs\": {\"") + renderer + "\": {\"path\": \"/usr/bin/true\"}, \"" +
                               orrindel + "\": {\"path\": \"" +
                               std::filesystem::read_symlink("/proc/self/exe").string() + "\"}}}");
  ::chmod(identity::program_table_file().c_str(), 0644);
  auto server = unix_socket_server_mac::create(path_, {renderer, orrindel}, team);
  ASSERT_TRUE(server);
  recording_server_observer observer;
  observer.on_text = [&](std::shared_ptr<generic_connection> connection, std::string const&) {
    server->send(connection, "taken\n");
  };
  server->start(observer);

  constexpr int connections = 2;
  int answered = 0;
  for (int c = 0; c < connections; ++c) {
    raw_client client(path_);
    ASSERT_TRUE(client.connected());
    // Texts for a second and a half, longer than any verdict was ever kept.
    auto const until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    do {
      client.send("text\n\n");
      ASSERT_EQ(client.receive(), "taken\n");
      ++answered;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the pace of a user interface
    } while (std::chrono::steady_clock::now() < until);
    client.close();
    ASSERT_TRUE(observer.wait_for_count("closed", static_cast<std::size_t>(c + 1)));
  }
  server->stop();
  // Every line before this one is in the log once this one is.
  hvx::util::log_info("[test] connections done\n");
  ASSERT_TRUE(wait_for_log("[test] connections done"));

  std::string const log = log_text();
  std::string const line = "] does not satisfy [anchor apple generic and identifier com.harvenix.cadro.helper.Renderer "
                           "and certificate leaf[subject.OU] = \"K7M2RT9XNB\"]";
  std::size_t lines = 0;
  for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++lines;
  EXPECT_EQ(lines, static_cast<std::size_t>(connections));
  EXPECT_NE(log.find("[Socket security] process [" + std::to_string(::getpid()) + line), std::string::npos);
  EXPECT_EQ(log.find("client signature invalid"), std::string::npos);
  EXPECT_EQ(observer.count("data"), static_cast<std::size_t>(answered));
}

// A text sent while nothing waits for the connection is written by the thread
// that sends it: it reaches the client while the server thread is busy.
TEST_F(unix_socket_test, a_reply_is_written_by_its_own_thread_while_the_server_thread_is_busy) {
  auto server = unix_socket_server_mac::create(path_, {}, "");
  ASSERT_TRUE(server);
  recording_server_observer observer;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> busy{false};
  observer.on_text = [&](std::shared_ptr<generic_connection>, std::string const&) {
    busy = true;
    released.wait();
  };
  server->start(observer);
  raw_client client(path_);
  ASSERT_TRUE(client.connected());
  client.send("hold the server thread");
  ASSERT_TRUE(eventually([&] { return busy.load(); }));
  server->send(observer.last_opened(), "answered meanwhile\n");
  EXPECT_EQ(client.receive(), "answered meanwhile\n");
  release.set_value();
  server->stop();
}

// What the client's socket does not take waits, and every later text, from
// any thread, waits behind it: each arrives whole and in the order it was sent.
TEST_F(unix_socket_test, texts_the_socket_cannot_take_yet_wait_in_order_with_the_ones_after_them) {
  auto server = unix_socket_server_mac::create(path_, {}, "");
  ASSERT_TRUE(server);
  recording_server_observer observer;
  server->start(observer);
  raw_client client(path_);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(observer.wait_for_count("opened", 1));
  auto const connection = observer.last_opened();

  // Far more than a socket buffer holds while the client reads nothing.
  std::string const large = std::string(3 * 1024 * 1024, 'L') + "\n";
  server->send(connection, large);
  constexpr int senders = 4;
  constexpr int each = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < senders; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < each; ++i) server->send(connection, "sender " + std::to_string(t) + " text " + std::to_string(i) + "\n");
    });
  }
  for (auto& thread : threads) thread.join();
  server->send(connection, "last\n");

  std::string received;
  while (received.size() < 6 || received.compare(received.size() - 6, 6, "\nlast\n") != 0) {
    auto const chunk = client.receive(std::chrono::milliseconds(10000));
    if (chunk.empty() || chunk == "<eof>") break;
    received += chunk;
  }
  ASSERT_GE(received.size(), large.size());
  EXPECT_EQ(received.compare(0, large.size(), large), 0) << "the large text came whole and first";
  std::istringstream lines(received.substr(large.size()));
  std::vector<int> next(senders, 0);
  std::string line;
  int count = 0;
  while (std::getline(lines, line) && line != "last") {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "sender %d text %d", &t, &i), 2) << line;
    ASSERT_GE(t, 0);
    ASSERT_LT(t, senders);
    EXPECT_EQ(i, next[static_cast<std::size_t>(t)]++) << "texts of one sender in order";
    ++count;
  }
  EXPECT_EQ(count, senders * each);
  EXPECT_EQ(line, "last");
  server->stop();
}

// Out of descriptors, accept fails while the client stays queued: the server
// pauses and tries again, logs the spell once, and takes the client as soon as
// a descriptor is free.
TEST_F(unix_socket_test, a_server_out_of_descriptors_pauses_and_takes_the_client_once_it_can) {
  auto server = unix_socket_server_mac::create(path_, {}, "");
  ASSERT_TRUE(server);
  recording_server_observer observer;
  server->start(observer);
  raw_client first(path_);
  ASSERT_TRUE(observer.wait_for_count("opened", 1));
  raw_client second_socket_only("");  // the descriptor of the next client, made before the limit
  const std::string spell = "[Socket server] accept error [Too many open files], trying again in pauses of up to 2000 ms";
  // The log is read through a descriptor opened while there are some.
  // The log's writer thread makes the file: wait for it before opening it.
  const auto log_path = root() / "logs" / (std::string(hvx::testing::log_capture::name) + ".log");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(log_path); }));
  int log_file = ::open(log_path.c_str(), O_RDONLY);
  ASSERT_GE(log_file, 0);
  auto logged = [&] {
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
      ssize_t n = ::pread(log_file, buffer, sizeof buffer, at);
      if (n <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
  };
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  int highest = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  }
  rlimit tight{static_cast<rlim_t>(highest) + 1, saved.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> fillers;  // every free number below the limit taken
  for (int fd = ::dup(2); fd >= 0; fd = ::dup(2)) fillers.push_back(fd);
  bool connected = second_socket_only.connect_to(path_);
  bool paused = connected && eventually([&] { return logged().find(spell) != std::string::npos; });
  // The first client leaves: its descriptor in the server is the one the next accept takes.
  first.close();
  bool served = paused && observer.wait_for_count("opened", 2);
  for (int fd : fillers) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_TRUE(connected);
  EXPECT_TRUE(paused);
  EXPECT_TRUE(served);
  std::string log = logged();
  ::close(log_file);
  EXPECT_EQ(log.find(spell), log.rfind(spell)) << "one line for the spell";
  server->stop();
}

TEST_F(unix_socket_test, a_requirement_that_cannot_be_built_gives_no_server) {
  EXPECT_FALSE(unix_socket_server_mac::create(path_, {"bad identifier"}, team));
  EXPECT_NE(log_text().find("[Socket security] failed to create signing requirement [22]"), std::string::npos);
}

TEST_F(unix_socket_test, sends_without_a_connection_are_dropped) {
  auto gone = std::make_shared<generic_connection>();
  std::weak_ptr<generic_connection> weak = gone;
  gone.reset();

  // Before start, and after a start that could not listen.
  auto server = unix_socket_server_mac::create(path_, {}, "");
  server->send(weak, "before start");
  auto unusable = unix_socket_server_mac::create((root() / std::string(120, 'p')).string(), {}, "");
  recording_server_observer unusable_observer;
  unusable->start(unusable_observer);
  unusable->send(weak, "after a failed start");
  EXPECT_NE(log_text().find("[Socket server] socket path too long"), std::string::npos);
  unusable->stop();

  recording_server_observer observer;
  server->start(observer);
  server->send(weak, "to a connection that has gone");
  EXPECT_TRUE(eventually([&] {
    return log_text().find("[Socket server] Cannot send command as connection handle was terminated") !=
           std::string::npos;
  }));
  server->stop();
  server->stop();  // a second stop does nothing
}

TEST_F(unix_socket_test, stop_reports_the_served_client_before_it_returns) {
  auto server = unix_socket_server_mac::create(path_, {}, "");
  recording_server_observer observer;
  server->start(observer);
  raw_client client(path_);
  ASSERT_TRUE(observer.wait_for_count("opened", 1));
  server->stop();
  EXPECT_EQ(observer.kinds(), "opened closed");
  EXPECT_EQ(client.receive(), "<eof>");
  // It can be started again.
  server->start(observer);
  EXPECT_TRUE(raw_client(path_).connected());
  server->stop();
}

TEST_F(unix_socket_test, the_client_keeps_trying_until_a_server_listens_and_after_it_went) {
  unix_socket_client_osx client(path_, fast_retry);
  recording_client_observer events;
  client.connect(events);
  client.send("dropped while not connected");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(events.kinds(), "");

  auto server = unix_socket_server_mac::create(path_, {}, "");
  recording_server_observer observer;
  server->start(observer);
  ASSERT_TRUE(events.wait_for_count("connected", 1));
  ASSERT_TRUE(observer.wait_for_count("opened", 1));
  server->stop();
  ASSERT_TRUE(events.wait_for_count("disconnected", 1));

  server->start(observer);
  ASSERT_TRUE(events.wait_for_count("connected", 2));
  client.send("after the return");
  ASSERT_TRUE(observer.wait_for_text("after the return"));
  EXPECT_EQ(observer.all_text(), "after the return");
  client.disconnect();
  EXPECT_EQ(events.kinds(), "connected disconnected connected disconnected");
  server->stop();
}

TEST_F(unix_socket_test, a_listener_of_a_refused_user_is_never_talked_to) {
  auto server = unix_socket_server_mac::create(path_, {}, "");
  recording_server_observer observer;
  server->start(observer);
  std::vector<uid_t> asked;
  std::mutex asked_mutex;
  unix_socket_client_osx client(path_, fast_retry, [&](uid_t uid) {
    std::lock_guard lock(asked_mutex);
    asked.push_back(uid);
    return false;
  });
  recording_client_observer events;
  client.connect(events);
  ASSERT_TRUE(wait_for_log("[Socket client] refused the listener of [" + path_ + "]: user " +
                           std::to_string(::geteuid())));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(asked_mutex);
    return asked.size() >= 2;  // refused, then tried again later
  }));
  client.disconnect();
  EXPECT_EQ(events.kinds(), "");
  server->stop();
  std::lock_guard lock(asked_mutex);
  EXPECT_EQ(asked.front(), ::geteuid());
}

}  // namespace
}  // namespace hvx::ipc

// Every listen of the test program comes here first, then goes on to the C
// library's.
extern "C" int listen(int fd, int backlog) noexcept {
  using call = int (*)(int, int);
  static call const next = reinterpret_cast<call>(::dlsym(RTLD_NEXT, "listen"));
  {
    std::lock_guard lock(hvx::ipc::listen_watch);
    if (!hvx::ipc::watched_name.empty()) {
      struct stat st {};
      hvx::ipc::name_at_listen = ::lstat(hvx::ipc::watched_name.c_str(), &st) == 0 ? st.st_ino : 0;
      ++hvx::ipc::listens;
    }
  }
  return next(fd, backlog);
}
