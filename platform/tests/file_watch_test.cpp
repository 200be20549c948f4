// Kernel notifications of real folders: the folder itself deleted or moved,
// entries replaced inside it, and the end of the watch.
#include "platform/file_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "common/testing/cadro_root_test.h"

namespace {

using hvx::platform::file_watch;
using namespace std::chrono_literals;

// Collects what a watch reports. The handler runs on another thread while the test sleeps in
// wait_for, so both take the mutex around seen.
class file_watch_test : public hvx::testing::cadro_root_test {
 protected:
  // The handler keeps a pointer to the fixture; the tests hold their watch in a local variable,
  // which is gone before the fixture is.
  file_watch::handler recorder() {
    return [this](std::uint32_t changes, const std::string& name) {
      std::lock_guard guard(mutex);
      seen.emplace_back(changes, name);
    };
  }
  // All changes reported so far for the entry name, once any is.
  std::uint32_t wait_for(const std::string& name, std::uint32_t wanted) {
    auto const end = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      // Gathered anew from the whole list on each pass, since the wanted flags may come in
      // separate calls, and a change that came before the wait counts too. After five seconds the
      // flags found so far are returned, so the caller's check shows what is missing.
      std::uint32_t all = 0;
      {
        std::lock_guard guard(mutex);
        for (const auto& [changes, entry] : seen) {
          if (entry == name) all |= changes;
        }
      }
      if ((all & wanted) == wanted || std::chrono::steady_clock::now() > end) return all;
      std::this_thread::sleep_for(2ms);
    }
  }

  std::mutex mutex;
  // The changes and the entry's name, in order of arrival; the name is empty for the watched
  // folder itself.
  std::vector<std::pair<std::uint32_t, std::string>> seen;
};

TEST_F(file_watch_test, a_folder_that_is_deleted_or_moved_says_so_and_ends_the_watch) {
  for (bool remove : {true, false}) {
    // The watch of the round before went out of scope with its loop body, so its reports are not
    // mixed with this round's.
    seen.clear();
    auto folder = root() / "Cadro.app";
    std::filesystem::create_directories(folder / "Contents");
    // Starts at a value that is not success, so the 0 below shows that create wrote it.
    int error = -1;
    auto watch = file_watch::create(folder, file_watch::self_deleted | file_watch::self_moved, recorder(), &error);
    ASSERT_TRUE(watch);
    EXPECT_EQ(error, 0);
    if (remove) {
      std::filesystem::remove_all(folder);
      // watch_removed was not asked for in create and is reported all the same once the folder is
      // gone.
      EXPECT_EQ(wait_for("", file_watch::self_deleted | file_watch::watch_removed),
                file_watch::self_deleted | file_watch::watch_removed);
    } else {
      std::filesystem::rename(folder, root() / "Moved.app");
      EXPECT_EQ(wait_for("", file_watch::self_moved), file_watch::self_moved);
      std::filesystem::remove_all(root() / "Moved.app");
    }
  }
}

TEST_F(file_watch_test, entries_replaced_in_a_folder_are_named) {
  int error = 0;
  auto watch = file_watch::create(root(), file_watch::entry_created | file_watch::entry_moved_in |
                                              file_watch::entry_written | file_watch::entry_deleted,
                                  recorder(), &error);
  ASSERT_TRUE(watch);
  hvx::testing::write_file(root() / "timezone.new", "Europe/Oslo\n");
  std::filesystem::rename(root() / "timezone.new", root() / "timezone");
  // Tested with & because the entry may have gathered other flags as well. The rename reports the
  // new name, the write before it the old one.
  EXPECT_TRUE(wait_for("timezone", file_watch::entry_moved_in) & file_watch::entry_moved_in);
  EXPECT_TRUE(wait_for("timezone.new", file_watch::entry_written) & file_watch::entry_written);
  std::filesystem::remove(root() / "timezone");
  EXPECT_TRUE(wait_for("timezone", file_watch::entry_deleted) & file_watch::entry_deleted);
}

TEST_F(file_watch_test, nothing_arrives_after_the_watch_is_gone_and_a_handler_may_end_its_own_watch) {
  // Declared before the handler, which captures it by reference to end the watch from inside its
  // own call.
  std::unique_ptr<file_watch> watch;
  std::atomic<int> calls{0};
  watch = file_watch::create(root(), file_watch::entry_created, [&](std::uint32_t, const std::string&) {
    ++calls;
    watch.reset();
  }, nullptr);
  ASSERT_TRUE(watch);
  hvx::testing::write_file(root() / "a", "");
  auto const end = std::chrono::steady_clock::now() + 5s;
  while (calls == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(calls, 1);
  hvx::testing::write_file(root() / "b", "");
  // Gives a late call time to show up; a count still at 1 means that the second file was not
  // reported.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(calls, 1);
}

TEST_F(file_watch_test, a_missing_path_cannot_be_watched) {
  // The handler plays no part: create returns nothing and puts the errno value here. The test
  // above passes a null pointer instead, so the reason is optional.
  int error = 0;
  EXPECT_FALSE(file_watch::create(root() / "missing", file_watch::self_deleted, recorder(), &error));
  EXPECT_EQ(error, ENOENT);
}

}  // namespace
