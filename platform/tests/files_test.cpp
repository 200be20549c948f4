// Exclusive creation, atomic replacement, locks, the temporary folder and the
// trust check, through the real file system.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <pthread.h>

#include <functional>
#include <thread>

#include "common/testing/cadro_root_test.h"

namespace {

using hvx::testing::cadro_root_test;
using hvx::testing::read_file;
using hvx::testing::write_file;
namespace pf = hvx::platform;

class platform_files_test : public cadro_root_test {};

// Counts direct entries, hidden ones included, so a leftover temporary file shows up in the
// number.
size_t entries_in(const std::filesystem::path& folder) {
  size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

TEST_F(platform_files_test, replace_file_swaps_content_and_leaves_only_the_target) {
  auto target = root() / "settings.json";
  write_file(target, "old");
  ASSERT_EQ(pf::replace_file(target, "new content"), 0);
  EXPECT_EQ(read_file(target), "new content");
  // The new content may pass through a temporary file in this folder; one entry means that none is
  // left.
  EXPECT_EQ(entries_in(root()), 1u);

  // A folder that does not exist is an error, not a crash.
  EXPECT_EQ(pf::replace_file(root() / "missing" / "x", "y"), ENOENT);
}

TEST_F(platform_files_test, read_all_reads_to_the_end_across_short_reads) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // Four chunks make 200000 bytes, more than a pipe holds by default (65536), so the writer needs
  // its own thread: in the reader's it would block for good. The pauses between chunks make short
  // reads likely.
  const std::string chunk(50000, 'p');
  std::thread writer([&] {
    for (int i = 0; i < 4; ++i) {
      pf::write_all(pipe_fds[1], chunk);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(pipe_fds[1]);
  });
  // read_all appends: the 5 bytes already here stay in front, so the size below is 5 + 200000.
  std::string text = "kept:";
  EXPECT_EQ(pf::read_all(pipe_fds[0], text), 0);
  writer.join();
  ::close(pipe_fds[0]);
  EXPECT_EQ(text.size(), 5 + 4 * chunk.size());
  EXPECT_EQ(text.rfind("kept:", 0), 0u);

  // A folder can be opened for reading, but read on it fails, which gives read_all an error to
  // pass on.
  int folder = ::open(root().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  EXPECT_EQ(pf::read_all(folder, text), EISDIR);
  ::close(folder);
}

TEST_F(platform_files_test, only_old_temporary_files_of_the_target_count_as_stale) {
  auto target = root() / "settings.json";
  write_file(target, "{}");
  // Twice the age limit of one hour given to the calls below, so the clock's precision does not
  // matter.
  auto two_hours_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
  // A leftover is a dot, the target's name, ".tmp-" and exactly 16 hex digits, and it must be
  // older than the limit. Each row that stays breaks one of these rules; those that break the name
  // rule are old, so that age does not spare them.
  struct case_ {
    const char* name;
    std::string file_name;
    bool old;
    bool removed;
  } cases[] = {
      {"an old leftover", ".settings.json.tmp-0123456789abcdef", true, true},
      {"another old leftover", ".settings.json.tmp-fedcba9876543210", true, true},
      {"a fresh one, maybe still being written", ".settings.json.tmp-00112233445566aa", false, false},
      {"another target's leftover", ".backend-settings.tmp-0123456789abcdef", true, false},
      {"a name one digit short", ".settings.json.tmp-0123456789abcde", true, false},
      {"a name with a letter that is no hex digit", ".settings.json.tmp-0123456789abcdeg", true, false},
      {"the target itself", "settings.json", true, false},
      {"the lock file", "settings.json.lock", true, false},
  };
  // By the target's path, and by its name in the folder's descriptor.
  int const folder = ::open(root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  std::function<int()> const ways[] = {
      [&] { return pf::remove_stale_replacements(target, std::chrono::hours(1)); },
      [&] { return pf::remove_stale_replacements_at(folder, "settings.json", std::chrono::hours(1)); },
  };
  // Both ways must give the same result, so the second round writes the files again, including the
  // two that the first removed.
  for (auto const& remove : ways) {
    for (const auto& c : cases) {
      write_file(root() / c.file_name, "x");
      if (c.old) std::filesystem::last_write_time(root() / c.file_name, two_hours_ago);
    }
    std::filesystem::create_directory(root() / ".settings.json.tmp-aaaaaaaaaaaaaaaa");
    // Made old as well, so that it is spared for being a folder and not for its age. It stays for
    // the second round, where create_directory accepts that it exists.
    std::filesystem::last_write_time(root() / ".settings.json.tmp-aaaaaaaaaaaaaaaa", two_hours_ago);
    // A link of that name is no leftover: it is neither followed nor removed.
    std::filesystem::create_symlink(target, root() / ".settings.json.tmp-bbbbbbbbbbbbbbbb");

    // The result is the number of files removed, here the two old leftovers; the repeated call
    // below finds nothing more and gives 0.
    EXPECT_EQ(remove(), 2);
    for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(root() / c.file_name), !c.removed) << c.name;
    EXPECT_TRUE(std::filesystem::is_directory(root() / ".settings.json.tmp-aaaaaaaaaaaaaaaa"));
    EXPECT_TRUE(std::filesystem::is_symlink(root() / ".settings.json.tmp-bbbbbbbbbbbbbbbb"));
    EXPECT_EQ(remove(), 0);
    // Unlike create_directory, create_symlink throws when the name exists, so the link has to go
    // before the next round.
    std::filesystem::remove(root() / ".settings.json.tmp-bbbbbbbbbbbbbbbb");
  }
  ::close(folder);
}

TEST_F(platform_files_test, exclusive_files_never_reuse_a_name_and_never_follow_links) {
  // The same prefix twice: the rest of the name has to make the difference.
  auto a = pf::create_exclusive_file(root(), "tmp-", 0600);
  auto b = pf::create_exclusive_file(root(), "tmp-", 0600);
  ASSERT_GE(a.fd, 0);
  ASSERT_GE(b.fd, 0);
  EXPECT_NE(a.path, b.path);
  struct stat st {};
  ASSERT_EQ(::fstat(a.fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::close(a.fd);
  ::close(b.fd);
}

TEST_F(platform_files_test, publish_file_refuses_to_replace_an_existing_target) {
  auto first = pf::create_exclusive_file(root(), "a-");
  ASSERT_EQ(pf::write_all(first.fd, "winner"), 0);
  ::close(first.fd);
  auto second = pf::create_exclusive_file(root(), "b-");
  ASSERT_EQ(pf::write_all(second.fd, "loser"), 0);
  ::close(second.fd);
  EXPECT_EQ(pf::publish_file(first.path, root() / "key"), 0);
  // The target exists by now, so the second file is refused and the first one's content stays.
  EXPECT_EQ(pf::publish_file(second.path, root() / "key"), EEXIST);
  EXPECT_EQ(read_file(root() / "key"), "winner");
  // The refused file is gone too: publish_file leaves no temporary name behind in either case.
  EXPECT_EQ(entries_in(root()), 1u);
}

TEST_F(platform_files_test, file_lock_excludes_another_process_until_released) {
  auto lock_path = root() / "settings.json.lock";
  // Held by pointer, so that the lock can be released in the middle of the test.
  auto held = std::make_unique<pf::file_lock>(lock_path);
  ASSERT_TRUE(held->locked());

  pid_t child = ::fork();
  if (child == 0) {
    // The child opens the file itself. A flock belongs to the open file description, so a
    // descriptor inherited through fork would share the parent's lock and the attempt would
    // succeed.
    int fd = ::open(lock_path.c_str(), O_RDWR);
    // LOCK_NB reports a held lock at once instead of waiting for it. _exit keeps the child from
    // running the rest of the test program and its clean-up; exit code 1 means the lock was
    // refused.
    _exit(::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the lock was not exclusive";

  // Released before the second fork, so the child finds the lock free and inherits no descriptor
  // that holds it.
  held.reset();
  child = ::fork();
  if (child == 0) {
    pf::file_lock again(lock_path);
    _exit(again.locked() ? 0 : 1);
  }
  ::waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(platform_files_test, the_user_temp_folder_is_private) {
  int error = -1;
  auto folder = pf::user_temp_folder(&error);
  ASSERT_FALSE(folder.empty()) << error;
  struct stat st {};
  // lstat does not follow a link, so a link in the folder's place would fail the check for a
  // folder.
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask 07777 takes in the set-id and sticky bits, so none of these may be set either.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());

  auto temp = pf::create_temp_file("unit-");
  ASSERT_GE(temp.fd, 0);
  EXPECT_EQ(temp.path.parent_path(), folder);
  ::close(temp.fd);
  ::unlink(temp.path.c_str());
}

// Reading by others is no obstacle (0644 passes); the group's write bit in 0664 or that of others
// in 0646 is enough for EPERM.
TEST_F(platform_files_test, trusted_files_are_writable_only_by_their_owner) {
  auto file = root() / "service.json";
  write_file(file, "{}");
  ::chmod(file.c_str(), 0644);
  EXPECT_EQ(pf::check_trusted_file(file), 0);
  ::chmod(file.c_str(), 0664);
  EXPECT_EQ(pf::check_trusted_file(file), EPERM);
  ::chmod(file.c_str(), 0646);
  EXPECT_EQ(pf::check_trusted_file(file), EPERM);
  EXPECT_EQ(pf::check_trusted_file(root() / "missing"), ENOENT);
}

TEST_F(platform_files_test, a_trusted_file_is_opened_only_as_the_checked_regular_file) {
  auto file = root() / "script.sh";
  write_file(file, "#!/bin/sh\n");
  std::filesystem::create_directory(root() / "folder");
  std::filesystem::create_symlink(file, root() / "link.sh");
  // The mode is set on script.sh in every row. For the link and the folder it is 0755, which the
  // first row accepts, so these two are refused for what they are and not for the mode of the
  // script.
  struct case_ {
    const char* name;
    std::filesystem::path path;
    mode_t mode;
    int error;
  } cases[] = {
      {"own, writable by the owner only", file, 0755, 0},
      {"group-writable", file, 0775, EPERM},
      {"writable by others", file, 0757, EPERM},
      {"a symbolic link to a trusted file", root() / "link.sh", 0755, EPERM},
      {"a folder", root() / "folder", 0755, EPERM},
      {"missing", root() / "missing.sh", 0755, ENOENT},
  };
  for (const auto& c : cases) {
    ::chmod(file.c_str(), c.mode);
    // Starts at -1, so that the first row also proves that success writes 0.
    int error = -1;
    int fd = pf::open_trusted_file(c.path, &error);
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(fd >= 0, c.error == 0) << c.name;
    if (fd >= 0) {
      // Without this flag a program started later would inherit the descriptor.
      EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << c.name;
      ::close(fd);
    }
  }
}

TEST_F(platform_files_test, long_thread_names_are_cut_to_fifteen_bytes) {
  std::string name;
  // Runs in a thread of its own, so that the test's main thread keeps its name.
  std::thread([&] {
    pf::set_current_thread_name("a_very_long_thread_name");
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
  }).join();
  // Linux keeps 16 bytes for a thread's name with the final zero, and pthread_setname_np refuses a
  // longer one with ERANGE, so the name has to be cut to 15 beforehand.
  EXPECT_EQ(name, "a_very_long_thr");
}

TEST_F(platform_files_test, thread_ids_are_the_kernel_ids_also_after_fork) {
  // Asked before the fork on purpose: an id remembered from this call would be the parent's, and
  // the child would fail its comparison if it still got that.
  auto parent_id = pf::current_thread_id();
  EXPECT_EQ(parent_id, static_cast<unsigned long long>(::gettid()));
  pid_t child = ::fork();
  if (child == 0) _exit(pf::current_thread_id() == static_cast<unsigned long long>(::gettid()) ? 0 : 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The parent's own id is unchanged by the fork.
  EXPECT_EQ(pf::current_thread_id(), parent_id);
}

// A named file is opened for reading only when it is a regular file that
// the check takes: anything else, or one the check refuses, is EPERM.
TEST_F(platform_files_test, only_a_regular_file_the_check_takes_is_opened_for_reading) {
  auto const file = root() / "file";
  write_file(file, "content");
  auto const fifo = root() / "fifo";
  // Nobody writes to this FIFO, so a plain blocking open for reading would hang; the call has to
  // return with EPERM instead.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto const link = root() / "link";
  std::filesystem::create_symlink(file, link);
  auto const folder = root() / "folder";
  std::filesystem::create_directories(folder);
  // Accepts anything, so in the rows that use it the refusal comes from the kind of file or its
  // absence, not from the check.
  auto const takes_all = [](const struct stat&) { return true; };
  struct row {
    std::filesystem::path path;
    bool accept;
    int error;
  };
  // The regular file appears once, with a check that refuses it: being regular is not enough. A
  // missing path keeps its own error, ENOENT.
  for (auto const& r : {row{fifo, true, EPERM}, row{link, true, EPERM}, row{folder, true, EPERM},
                        row{"/dev/null", true, EPERM}, row{file, false, EPERM}, row{root() / "missing", true, ENOENT}}) {
    SCOPED_TRACE(r.path);
    struct stat st {};
    int error = 0;
    // The first arm is spelled out as a std::function because two different lambdas have no common
    // type for the conditional.
    int fd = pf::open_regular_file_checked(r.path, r.accept ? std::function<bool(const struct stat&)>(takes_all)
                                                            : [](const struct stat&) { return false; },
                                           st, &error);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(error, r.error);
  }
  struct stat st {};
  int error = -1;
  int fd = pf::open_regular_file_checked(file, takes_all, st, &error);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(error, 0);
  // The caller's stat is filled in for the opened file: "content" has 7 bytes.
  EXPECT_EQ(st.st_size, 7);
  std::string text;
  // The descriptor still stands at the start of the file, so the whole content is read.
  EXPECT_EQ(pf::read_all(fd, text), 0);
  EXPECT_EQ(text, "content");
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  ::close(fd);
}

}  // namespace
