// A deep tree of another user's; see deep_tree.h.
#include "common/testing/deep_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/testing/cadro_root_test.h"

namespace hvx::testing {

namespace {

// The shapes another user leaves in the folder open at fd, all theirs.
void plant_shapes(int fd, uid_t uid, const std::filesystem::path& victim) {
  // O_EXCL makes the file's creation fail where the name already stands, so a folder gets its
  // shapes once only.
  int const file = ::openat(fd, "file", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::write(file, "theirs\n", 7), 7);
  ::close(file);
  ASSERT_EQ(::mkfifoat(fd, "fifo", 0666), 0);
  ASSERT_EQ(::symlinkat(victim.c_str(), fd, "link"), 0);
  ASSERT_EQ(::linkat(AT_FDCWD, victim.c_str(), fd, "hard", 0), 0);
  for (auto const* name : {"file", "fifo", "link"}) {
    // "hard" is left out because it shares the victim's inode: a chown there would change the
    // victim's owner. AT_SYMLINK_NOFOLLOW likewise changes the link itself, not what it points to.
    ASSERT_EQ(::fchownat(fd, name, uid, uid, AT_SYMLINK_NOFOLLOW), 0) << name;
  }
}

}  // namespace

void plant_deep_tree(const std::filesystem::path& at, int levels, uid_t uid, const std::filesystem::path& victim,
                     int own_levels) {
  std::filesystem::create_directories(at);
  int fd = ::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << at;
  if (own_levels == 0) {
    ASSERT_EQ(::fchown(fd, uid, uid), 0) << at;
  }
  for (int level = 1; level <= own_levels + levels; ++level) {
    // A "d" that already stands fails with EEXIST, so the chain must start where there is none.
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << "level " << level;
    int const sub = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ASSERT_GE(sub, 0) << "level " << level;
    ::close(fd);
    // Only the deepest folder stays open, so the depth is not bound by the descriptor limit.
    fd = sub;
    // With own_levels 2 and levels 250, levels 1 and 2 are skipped, level 3 is the user's first,
    // and shapes go in at their 100th, 200th and 250th.
    int const theirs = level - own_levels;
    if (theirs <= 0) continue;
    ASSERT_EQ(::fchown(fd, uid, uid), 0);
    if (theirs % 100 == 0 || theirs == levels) plant_shapes(fd, uid, victim);
    // A fatal assertion in plant_shapes returns only from plant_shapes, so the loop has to look
    // for it.
    if (::testing::Test::HasFatalFailure()) break;
  }
  ::close(fd);
}

int deep_tree_depth(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  int depth = 0;
  // Steps down until "d" cannot be opened as a real folder; the failed open leaves -1 in fd, with
  // its parent already closed.
  while (fd >= 0) {
    int const sub = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = sub;
    if (fd >= 0) ++depth;
  }
  return depth;
}

void remove_deep_tree(const std::filesystem::path& entry) {
  run_command("rm -rf -- '" + entry.string() + "'");
}

}  // namespace hvx::testing
