// One listener a socket name, through real sockets and real processes: a name that another
// process holds or serves is left to it, a stale one is taken, two that start at once end with
// one listener, beside names of killed listeners are removed, and names up to the longest a
// socket address holds are served.
#include "platform/listening_socket.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/testing/cadro_root_test.h"

namespace {

namespace pf = hvx::platform;
using hvx::testing::eventually;

sockaddr_un address_of(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

// A socket bound under the path, listening or not (an earlier run's file refuses every client).
int bound_socket(const std::string& path, bool listening) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto address = address_of(path);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  if (listening) ::listen(fd, 4);
  return fd;
}

bool connects(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto address = address_of(path);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

ino_t inode_of(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// A child process that runs `body` once the parent says go, reports a byte, and stays until the
// parent ends it.
class child_process {
 public:
  explicit child_process(const std::function<char()>& body) {
    int go[2], report[2];
    EXPECT_EQ(::pipe(go), 0);
    EXPECT_EQ(::pipe(report), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(go[1]);
      ::close(report[0]);
      char byte;
      if (::read(go[0], &byte, 1) != 1) _exit(2);
      const char outcome = body();
      if (::write(report[1], &outcome, 1) != 1) _exit(2);
      ::pause();
      _exit(0);
    }
    ::close(go[0]);
    ::close(report[1]);
    go_ = go[1];
    report_ = report[0];
  }
  ~child_process() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(go_);
    ::close(report_);
  }
  void go() { EXPECT_EQ(::write(go_, "g", 1), 1); }
  // The byte the body reported; 0 when none came within 10 s.
  char outcome() {
    pollfd p{report_, POLLIN, 0};
    char byte = 0;
    if (::poll(&p, 1, 10000) != 1 || ::read(report_, &byte, 1) != 1) return 0;
    return byte;
  }
  pid_t pid() const { return pid_; }
  // Ends it as a kill would, with whatever it holds.
  void kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
  int go_ = -1;
  int report_ = -1;
};

char hold_outcome(const std::string& path) {
  static pf::hold_result held;  // kept for the child's life
  held = pf::hold_name(path, SOCK_STREAM);
  switch (held.refusal) {
    case pf::name_refusal::none: return 'h';
    case pf::name_refusal::served_by_another: return 's';
    case pf::name_refusal::too_long: return 'l';
    case pf::name_refusal::failed: break;
  }
  return 'f';
}

char listen_outcome(const std::string& path) {
  static pf::listening_result listening;  // kept for the child's life
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  listening = pf::listen_under_name(fd, path, 0600, 4);
  if (listening.error == 0) return 'l';
  return listening.refusal == pf::name_refusal::served_by_another ? 't' : 'f';
}

class listening_socket : public hvx::testing::cadro_root_test {
 protected:
  std::string path() const { return (root() / "service").string(); }
};

TEST_F(listening_socket, a_name_another_process_holds_is_left_to_it_until_that_process_is_gone) {
  child_process holder([this] { return hold_outcome(path()); });
  holder.go();
  ASSERT_EQ(holder.outcome(), 'h');
  EXPECT_TRUE(std::filesystem::exists(pf::name_lock_file(path())));

  auto refused = pf::hold_name(path(), SOCK_STREAM);
  EXPECT_EQ(refused.refusal, pf::name_refusal::served_by_another);
  EXPECT_FALSE(refused.hold.held());
  EXPECT_NE(refused.text().find("another instance serves " + path()), std::string::npos) << refused.text();

  // Killed, it leaves its lock file, which holds nothing any more.
  holder.kill();
  auto held = pf::hold_name(path(), SOCK_STREAM);
  EXPECT_EQ(held.refusal, pf::name_refusal::none);
  EXPECT_TRUE(held.hold.held());
  held.hold.release();
  EXPECT_FALSE(std::filesystem::exists(pf::name_lock_file(path()))) << "the last holder removes the lock file";
}

// A listener that holds no lock (a process of an earlier build) serves the name all the same;
// the file of one that is gone refuses every client and is replaced.
TEST_F(listening_socket, a_live_listener_keeps_its_name_and_a_stale_file_is_replaced) {
  const int live = bound_socket(path(), true);
  ASSERT_GE(live, 0);
  const ino_t served = inode_of(path());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto refused = pf::listen_under_name(fd, path(), 0600, 4);
  EXPECT_STREQ(refused.step, "taken");
  EXPECT_EQ(refused.refusal, pf::name_refusal::served_by_another);
  EXPECT_EQ(inode_of(path()), served);
  EXPECT_EQ(names_in(root()), std::set<std::string>{"service"}) << "nothing is left beside the name";
  ::close(live);

  // The file stays, its socket gone: stale.
  ASSERT_EQ(inode_of(path()), served);
  auto listening = pf::listen_under_name(fd, path(), 0600, 4);
  ASSERT_EQ(listening.error, 0) << listening.step;
  EXPECT_NE(inode_of(path()), served);
  EXPECT_EQ(inode_of(path()), listening.inode);
  EXPECT_TRUE(connects(path()));
  EXPECT_EQ(names_in(root()), (std::set<std::string>{"service", "service.lock"}));
  ::close(fd);
}

TEST_F(listening_socket, of_listeners_that_start_at_the_same_instant_one_listens_and_the_others_leave_it) {
  std::vector<std::unique_ptr<child_process>> starters;
  for (int i = 0; i < 8; ++i) starters.push_back(std::make_unique<child_process>([this] { return listen_outcome(path()); }));
  for (auto& starter : starters) starter->go();
  std::vector<char> outcomes;
  for (auto& starter : starters) outcomes.push_back(starter->outcome());
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), 'l'), 1) << std::string(outcomes.begin(), outcomes.end());
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), 't'), 7) << std::string(outcomes.begin(), outcomes.end());
  EXPECT_TRUE(connects(path()));
  EXPECT_EQ(names_in(root()), (std::set<std::string>{"service", "service.lock"}));
}

// A listener killed between its bind and its rename leaves its beside name; the next start
// removes every one whose process is gone, and only sockets of that form.
TEST_F(listening_socket, beside_names_of_listeners_that_are_gone_are_removed) {
  const pid_t gone = ::fork();
  if (gone == 0) _exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  child_process alive([] { return 'a'; });
  const std::string of_gone = path() + "." + std::to_string(gone) + ".new";
  const std::string of_alive = path() + "." + std::to_string(alive.pid()) + ".new";
  const std::string not_a_socket = path() + "." + std::to_string(gone) + "1.new";
  const std::string other_form = path() + ".x" + std::to_string(gone) + ".new";
  for (const auto& name : {of_gone, of_alive, other_form}) {
    const int fd = bound_socket(name, false);
    ASSERT_GE(fd, 0) << name;
    ::close(fd);
  }
  hvx::testing::write_file(not_a_socket, "");

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto listening = pf::listen_under_name(fd, path(), 0600, 4);
  ASSERT_EQ(listening.error, 0) << listening.step;
  EXPECT_FALSE(std::filesystem::exists(of_gone));
  EXPECT_TRUE(std::filesystem::exists(of_alive));
  EXPECT_TRUE(std::filesystem::exists(not_a_socket));
  EXPECT_TRUE(std::filesystem::exists(other_form));
  ::close(fd);
}

// Names of every length up to the longest an address holds are served, in a long folder with a
// short name and in a short folder with a long one, whatever the process's id: the name bound
// beside them, longer than they are, must not decide.
class long_name : public listening_socket, public ::testing::WithParamInterface<std::tuple<std::size_t, bool>> {};

TEST_P(long_name, is_served_under_its_name_alone) {
  const auto [length, long_folder] = GetParam();
  ASSERT_LE(root().string().size() + 10, length) << "the test's root is too long for this case";
  const std::string leaf = long_folder ? "tessle15" : std::string(length - root().string().size() - 1, 'n');
  std::filesystem::path folder = root();
  if (long_folder) {
    const std::size_t padding = length - root().string().size() - 2 - leaf.size();
    folder /= std::string(padding, 'f');
    std::filesystem::create_directories(folder);
  }
  const std::string name = (folder / leaf).string();
  ASSERT_EQ(name.size(), length);

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto listening = pf::listen_under_name(fd, name, 0600, 4);
  ASSERT_EQ(listening.error, 0) << listening.step << ": " << std::strerror(listening.error);
  struct stat st {};
  ASSERT_EQ(::lstat(name.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(connects(name));
  EXPECT_EQ(names_in(folder), (std::set<std::string>{leaf, leaf + ".lock"}));
  ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(lengths, long_name,
                         ::testing::Combine(::testing::Range<std::size_t>(100, 108), ::testing::Bool()),
                         [](const auto& info) {
                           return std::to_string(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "_in_a_long_folder" : "_with_a_long_name");
                         });

TEST_F(listening_socket, a_name_longer_than_an_address_holds_is_refused_as_too_long) {
  const std::string name = root().string() + "/" + std::string(108 - root().string().size() - 1, 'n');
  ASSERT_EQ(name.size(), 108u);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto listening = pf::listen_under_name(fd, name, 0600, 4);
  EXPECT_STREQ(listening.step, "name");
  EXPECT_EQ(listening.refusal, pf::name_refusal::too_long);
  const std::string text = pf::refusal_text(name, listening.refusal, listening.error);
  EXPECT_NE(text.find("too long"), std::string::npos) << text;
  EXPECT_NE(text.find(name), std::string::npos) << text;
  EXPECT_TRUE(names_in(root()).empty());
  ::close(fd);
}

}  // namespace
