// One listener a socket name, through real sockets and real processes: a name that another
// process serves is left to it, one whose holder no longer listens is waited for, a lock file that
// is no lock of this user's is refused, a stale one is taken, two that start at once end with one
// listener, beside names of killed listeners are removed, and names up to the longest a socket
// address holds are served, taking the name only once they listen.
#include "platform/listening_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/inotify.h>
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
#include <thread>
#include <utility>
#include <vector>

#include "common/testing/cadro_root_test.h"
#include "common/testing/folder_events.h"

namespace {

namespace pf = hvx::platform;
using hvx::testing::eventually;
using hvx::testing::folder_events;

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

// Without blocking: a listener whose backlog is full (which no one accepts from) refuses it.
bool connects(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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

// A child process that runs its steps one by one, each once the parent says go, reports each
// one's byte, and stays until the parent ends it.
class child_process {
 public:
  explicit child_process(const std::function<char()>& body) : child_process(std::vector{body}) {}
  explicit child_process(const std::vector<std::function<char()>>& steps) {
    int go[2], report[2];
    EXPECT_EQ(::pipe(go), 0);
    EXPECT_EQ(::pipe(report), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(go[1]);
      ::close(report[0]);
      for (const auto& step : steps) {
        char byte;
        if (::read(go[0], &byte, 1) != 1) _exit(2);
        const char outcome = step();
        if (::write(report[1], &outcome, 1) != 1) _exit(2);
      }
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
  return held.refusal == pf::name_refusal::none ? 'h' : 'f';
}

// The listening socket and its hold, kept for the child's life.
pf::listening_result& child_listening() {
  static pf::listening_result listening;
  return listening;
}
int child_listener = -1;

// The backlog takes the connections of every start that looks for a listener beside it.
char listen_outcome(const std::string& path) {
  child_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  child_listening() = pf::listen_under_name(child_listener, path, 0600, 16);
  if (child_listening().error == 0) return 'l';
  return child_listening().refusal == pf::name_refusal::served_by_another ? 't' : 'f';
}

// As a listener that is ending does first: its socket closed and its file removed; the name's
// lock is held still.
char stop_listening(const std::string& path) {
  ::unlink(path.c_str());
  ::close(child_listener);
  return 'e';
}

// As its last step: the hold let go (the lock file removed while it is held, then closed).
char let_go(const std::string&) {
  child_listening().hold.release();
  return 'g';
}

class listening_socket : public hvx::testing::cadro_root_test {
 protected:
  std::string path() const { return (root() / "service").string(); }
};

TEST_F(listening_socket, a_name_another_process_serves_is_left_to_it_until_that_process_is_gone) {
  child_process holder([this] { return listen_outcome(path()); });
  holder.go();
  ASSERT_EQ(holder.outcome(), 'l');
  EXPECT_TRUE(std::filesystem::exists(pf::name_lock_file(path())));

  auto refused = pf::hold_name(path(), SOCK_STREAM);
  EXPECT_EQ(refused.refusal, pf::name_refusal::served_by_another);
  EXPECT_FALSE(refused.hold.held());
  EXPECT_EQ(refused.text(), "another instance serves " + path() + ": the name is left to it");

  // Killed, it leaves its lock file, which holds nothing any more.
  holder.kill();
  auto held = pf::hold_name(path(), SOCK_STREAM);
  EXPECT_EQ(held.refusal, pf::name_refusal::none);
  EXPECT_TRUE(held.hold.held());
  held.hold.release();
  EXPECT_FALSE(std::filesystem::exists(pf::name_lock_file(path()))) << "the last holder removes the lock file";
}

// An instance that is ending has stopped listening and removed its socket's file, but holds the
// name's lock until its teardown has ended. A start meanwhile waits for the lock, whether its
// holder is killed or lets go in order, and then serves.
class holder_that_stopped_listening : public listening_socket, public ::testing::WithParamInterface<bool> {};

TEST_P(holder_that_stopped_listening, is_waited_for_and_the_start_serves_once_the_lock_is_freed) {
  const bool in_order = GetParam();
  child_process holder(std::vector<std::function<char()>>{[this] { return listen_outcome(path()); },
                                                          [this] { return stop_listening(path()); },
                                                          [this] { return let_go(path()); }});
  holder.go();
  ASSERT_EQ(holder.outcome(), 'l');
  holder.go();
  ASSERT_EQ(holder.outcome(), 'e');
  ASSERT_FALSE(std::filesystem::exists(path()));

  folder_events looks(root(), IN_CLOSE_NOWRITE);
  child_process starter([this] { return listen_outcome(path()); });
  starter.go();
  // Each look at the held lock ends with its descriptor closed: two of them, and the start has
  // found the lock held and looks again instead of leaving.
  ASSERT_TRUE(hvx::testing::eventually([&] { return looks.count("service.lock", IN_CLOSE_NOWRITE) >= 2; }))
      << "the start did not look at the lock again";
  if (in_order) {
    holder.go();
    EXPECT_EQ(holder.outcome(), 'g');
  } else {
    holder.kill();
  }
  EXPECT_EQ(starter.outcome(), 'l') << "the start left the name to an instance that was ending";
  EXPECT_TRUE(connects(path()));
  EXPECT_EQ(names_in(root()), (std::set<std::string>{"service", "service.lock"}));
}

INSTANTIATE_TEST_SUITE_P(ends, holder_that_stopped_listening, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "in_order" : "killed"); });

// Two threads of one process that start at once beside an ending instance wait for its lock
// together and share it once it is freed: the name is the process's until both have let go.
TEST_F(listening_socket, threads_of_one_process_that_wait_for_the_name_share_its_lock) {
  child_process holder([this] { return hold_outcome(path()); });
  holder.go();
  ASSERT_EQ(holder.outcome(), 'h');
  folder_events looks(root(), IN_CLOSE_NOWRITE);
  pf::hold_result first, second;
  std::thread a([&] { first = pf::hold_name(path(), SOCK_STREAM); });
  std::thread b([&] { second = pf::hold_name(path(), SOCK_STREAM); });
  const bool waited = eventually([&] { return looks.count("service.lock", IN_CLOSE_NOWRITE) >= 2; });
  holder.kill();
  a.join();
  b.join();
  EXPECT_TRUE(waited) << "no thread looked at the lock again";
  EXPECT_EQ(first.refusal, pf::name_refusal::none) << first.text();
  EXPECT_EQ(second.refusal, pf::name_refusal::none) << second.text();
  first.hold.release();
  EXPECT_TRUE(std::filesystem::exists(pf::name_lock_file(path()))) << "the other thread's hold keeps the lock";
  second.hold.release();
  EXPECT_FALSE(std::filesystem::exists(pf::name_lock_file(path())));
}

// A holder that never listens all through the wait keeps the name: the start leaves it, saying
// so, and makes nothing beside it.
TEST_F(listening_socket, a_holder_that_does_not_listen_through_the_wait_keeps_the_name) {
  child_process holder([this] { return hold_outcome(path()); });
  holder.go();
  ASSERT_EQ(holder.outcome(), 'h');

  auto refused = pf::hold_name(path(), SOCK_STREAM, std::chrono::milliseconds(200));
  EXPECT_EQ(refused.refusal, pf::name_refusal::held_without_listener);
  EXPECT_TRUE(pf::left_to_another(refused.refusal));
  EXPECT_FALSE(refused.hold.held());
  EXPECT_EQ(refused.text(), "another instance holds " + path() + ".lock and has not listened under " + path() +
                                " for 200 ms: the name is left to it");
  EXPECT_EQ(names_in(root()), std::set<std::string>{"service.lock"});
}

// What a lock file's place may hold that is no lock of this user's, in a folder others may write.
enum class lock_place { held_by_another_user, another_users_file, folder, symbolic_link, fifo };

struct unsafe_lock_case {
  const char* name;
  lock_place place;
  std::string detail;  // after "the lock <file> is refused: "; %u stands for nobody's uid
};

class unsafe_lock : public listening_socket, public ::testing::WithParamInterface<unsafe_lock_case> {
 protected:
  std::filesystem::path folder() const { return root() / "shared"; }
  std::string name() const { return (folder() / "service").string(); }
};

// Made by nobody through the folder's descriptor, as that user's process would; held when asked.
char make_lock_as_nobody(int folder, bool hold) {
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
      ::setuid(nobody->pw_uid) != 0) {
    return 'u';
  }
  const int fd = ::openat(folder, "service.lock", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return 'o';
  if (hold && ::flock(fd, LOCK_EX | LOCK_NB) != 0) return 'f';
  return 'm';
}

TEST_P(unsafe_lock, is_refused_as_what_it_is_and_left_as_it_was) {
  const auto& c = GetParam();
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ASSERT_EQ(::geteuid(), 0u) << "the cases of another user's lock need root";
  std::filesystem::create_directories(folder());
  ASSERT_EQ(::chmod(folder().c_str(), 0777), 0);
  const std::string lock = name() + ".lock";
  const int dir = ::open(folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  std::unique_ptr<child_process> maker;
  switch (c.place) {
    case lock_place::held_by_another_user:
    case lock_place::another_users_file:
      maker = std::make_unique<child_process>(
          [dir, hold = c.place == lock_place::held_by_another_user] { return make_lock_as_nobody(dir, hold); });
      maker->go();
      ASSERT_EQ(maker->outcome(), 'm');
      if (c.place == lock_place::another_users_file) maker->kill();
      break;
    case lock_place::folder:
      std::filesystem::create_directory(lock);
      break;
    case lock_place::symbolic_link:
      hvx::testing::write_file(folder() / "target", "");
      std::filesystem::create_symlink(folder() / "target", lock);
      break;
    case lock_place::fifo:
      ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
      break;
  }
  ::close(dir);
  const auto before = names_in(folder());
  struct stat was {};
  ASSERT_EQ(::lstat(lock.c_str(), &was), 0);

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto listening = pf::listen_under_name(fd, name(), 0600, 4);
  ::close(fd);
  EXPECT_STREQ(listening.step, "lock");
  EXPECT_EQ(listening.refusal, pf::name_refusal::unsafe_lock);
  EXPECT_FALSE(pf::left_to_another(listening.refusal)) << "it is no instance of this program";
  std::string detail = c.detail;
  if (auto at = detail.find("%u"); at != std::string::npos) detail.replace(at, 2, std::to_string(nobody->pw_uid));
  EXPECT_EQ(listening.why, "the lock " + lock + " is refused: " + detail);
  EXPECT_EQ(names_in(folder()), before) << "nothing is made beside the name";
  struct stat is {};
  ASSERT_EQ(::lstat(lock.c_str(), &is), 0);
  EXPECT_EQ(is.st_ino, was.st_ino);
  EXPECT_EQ(is.st_uid, was.st_uid);
}

INSTANTIATE_TEST_SUITE_P(
    places, unsafe_lock,
    ::testing::Values(unsafe_lock_case{"held_by_another_user", lock_place::held_by_another_user,
                                       "another user's file (uid %u)"},
                      unsafe_lock_case{"another_users_file", lock_place::another_users_file,
                                       "another user's file (uid %u)"},
                      unsafe_lock_case{"a_folder", lock_place::folder, "a folder"},
                      unsafe_lock_case{"a_symbolic_link", lock_place::symbolic_link, "a symbolic link"},
                      unsafe_lock_case{"a_fifo", lock_place::fifo, "no regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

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

  folder_events changes(folder, IN_CREATE | IN_MOVED_TO | IN_DELETE);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto listening = pf::listen_under_name(fd, name, 0600, 4);
  ASSERT_EQ(listening.error, 0) << listening.step << ": " << std::strerror(listening.error);
  if (long_folder) {
    // The beside name, bound through the folder's descriptor where its path is too long, takes
    // the name by the rename once it listens: a client never finds the name unanswered.
    const std::string beside = leaf + "." + std::to_string(::getpid()) + ".new";
    EXPECT_EQ(changes.events(), (std::vector<std::pair<std::string, std::uint32_t>>{
                                    {leaf + ".lock", IN_CREATE}, {beside, IN_CREATE}, {leaf, IN_MOVED_TO}}));
  }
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
  EXPECT_EQ(listening.why, "socket name too long (108 characters, a socket address holds 107): " + name);
  EXPECT_TRUE(names_in(root()).empty());
  ::close(fd);
}

}  // namespace
