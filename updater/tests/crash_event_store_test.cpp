// The crash-event store's rate limit and its choice of a user's newest log, on files far larger
// than the store ever writes or a user's agent leaves: what is kept and chosen, in one pass.
#include "updater/crash_event_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>

#include "common/testing/cadro_root_test.h"
#include "common/util/paths.h"

namespace {

using hvx::testing::read_file;
using hvx::testing::write_file;
namespace fsys = std::filesystem;

class crash_event_store : public hvx::testing::cadro_root_test {
 protected:
  static fsys::path points_file() { return hvx::util::paths::crash_events_folder() / "time_points.txt"; }
  // Sets a file's modification time to `seconds` after `base`.
  static void touch_at(const fsys::path& file, std::time_t base, std::time_t seconds) {
    timespec times[2] = {{base + seconds, 0}, {base + seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
  }
};

// 400,000 points: the first (oldest) decides, the last five are kept. The bound lies far above
// the milliseconds this takes; dropping the front points one at a time took 12 s.
TEST_F(crash_event_store, a_file_of_many_time_points_is_judged_by_its_first_and_keeps_its_last) {
  auto const now = static_cast<std::int64_t>(std::time(nullptr));
  std::string many;
  for (int i = 0; i < 399996; ++i) many += "1;";
  std::string const recent = std::to_string(now - 60) + ";" + many.substr(2);
  struct row {
    const char* what;
    std::string points;
    bool allowed;
    std::string kept;
  };
  row const rows[] = {
      {"the first more than sixty hours ago", many + "2;3;4;5;", true, "2;3;4;5;" + std::to_string(now) + ";"},
      {"the first a minute ago", recent + "6;7;8;9;", false, "1;6;7;8;9;"},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.what);
    write_file(points_file(), r.points);
    auto const start = std::chrono::steady_clock::now();
    EXPECT_EQ(hvx::sentry::may_create_event(now), r.allowed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(read_file(points_file()), r.kept);
  }
}

// A file larger than the store's bound is not read whole: it is refused, logged as too large
// (not as one that failed to parse), and written again with the event's time point alone.
TEST_F(crash_event_store, a_time_points_file_past_its_bound_is_refused_as_too_large) {
  hvx::testing::log_capture log(root() / "logs");
  auto const now = static_cast<std::int64_t>(std::time(nullptr));
  write_file(points_file(), std::string((1 << 20) + 2, '1'));
  EXPECT_TRUE(hvx::sentry::may_create_event(now));
  EXPECT_EQ(read_file(points_file()), std::to_string(now) + ";");
  std::vector<std::string> const expected = {"[sentry] Too large events time points file " + points_file().string() +
                                             ": over 1048576 bytes, removed"};
  EXPECT_EQ(log.messages(), expected);
}

// 100,000 empty logs of one time, a newer and a newest one among them, and newer files that are
// no ".log": the newest and the second newest by time. The bound lies far above the tenths of a
// second this takes; a sort that asked both files' times at every comparison took 7 s.
TEST_F(crash_event_store, the_newest_logs_of_a_folder_of_many_are_found_by_their_times) {
  auto const folder = root() / "CadroAgentLogs";
  fsys::create_directories(folder);
  for (int i = 0; i < 100000; ++i) {
    int fd = ::open((folder / (std::to_string(i) + ".log")).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  std::time_t const base = std::time(nullptr);
  for (auto const* name : {"second.log", "newest.log", "later.txt", "later.log.old"}) write_file(folder / name, "x");
  touch_at(folder / "second.log", base, 3600);
  touch_at(folder / "newest.log", base, 7200);
  touch_at(folder / "later.txt", base, 9000);
  touch_at(folder / "later.log.old", base, 9000);
  auto const start = std::chrono::steady_clock::now();
  EXPECT_EQ(hvx::sentry::newest_log_file(folder, false), folder / "newest.log");
  EXPECT_EQ(hvx::sentry::newest_log_file(folder, true), folder / "second.log");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// Of logs of one time, the one listed last is the newest and the one before it the second
// newest, as a stable sort by time leaves them; one log has no second newest.
TEST_F(crash_event_store, logs_of_one_time_go_by_their_listing_order) {
  auto const folder = root() / "logs";
  std::time_t const base = std::time(nullptr);
  for (auto const* name : {"a.log", "b.log", "c.log", "d.log"}) {
    write_file(folder / name, "x");
    touch_at(folder / name, base, 0);
  }
  std::vector<fsys::path> listed;
  for (auto const& entry : fsys::directory_iterator(folder)) listed.push_back(entry.path());
  EXPECT_EQ(hvx::sentry::newest_log_file(folder, false), listed.back());
  EXPECT_EQ(hvx::sentry::newest_log_file(folder, true), listed[listed.size() - 2]);

  auto const one = root() / "one";
  write_file(one / "only.log", "x");
  EXPECT_EQ(hvx::sentry::newest_log_file(one, false), one / "only.log");
  EXPECT_EQ(hvx::sentry::newest_log_file(one, true), fsys::path());
}

}  // namespace
