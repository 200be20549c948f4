// The daemon's log folders, the root check and the console query.
#include "hvx/util/login_session_util.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "common/testing/cadro_root_test.h"
#include "platform/session/fake_session_events.h"

namespace hvx::util {
namespace {

namespace fs = std::filesystem;
using hvx::testing::cadro_root_test;

// Checks the two log paths, the root check and the console query. The fixture points TMPDIR into
// the test's own root for the length of a test and then puts the old value back, so the per-user
// folder is made, or planted, where the test can inspect and remove it. Two further tests use no
// fixture: one changes the effective user id for a moment, the other drives a fake session source.
class login_session_util_test : public cadro_root_test {
 protected:
  void SetUp() override {
    cadro_root_test::SetUp();
    temp_ = root() / "tmp";
    fs::create_directories(temp_);
    const char* previous = std::getenv("TMPDIR");
    // Kept apart from the value, so that TearDown can tell an unset variable from an empty one and
    // unset it again.
    had_tmpdir_ = previous != nullptr;
    // Copied into a string because the pointer from getenv may no longer hold the old value after
    // the setenv below.
    if (had_tmpdir_) previous_tmpdir_ = previous;
    ::setenv("TMPDIR", temp_.c_str(), 1);
  }
  void TearDown() override {
    if (had_tmpdir_) {
      ::setenv("TMPDIR", previous_tmpdir_.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    cadro_root_test::TearDown();
  }
  // The per-user temporary folder the platform makes in TMPDIR.
  fs::path user_temp() const { return temp_ / ("cadro-" + std::to_string(::geteuid())); }

  fs::path temp_;
  bool had_tmpdir_ = false;
  std::string previous_tmpdir_;
};

TEST_F(login_session_util_test, the_root_log_folder_is_the_system_log_folder_or_under_cadro_root) {
  EXPECT_STREQ(login_session_util::LogDirectoryName, "/hvxkeenframe");
  EXPECT_EQ(login_session_util::LogDirectory(), root().string() + "/log/hvxkeenframe");
  ::unsetenv("CADRO_ROOT");
  EXPECT_EQ(login_session_util::LogDirectory(), "/var/log/hvxkeenframe");
}

TEST_F(login_session_util_test, a_user_log_folder_lies_in_the_private_temporary_folder) {
  EXPECT_EQ(login_session_util::UserLogDirectoryPath(), user_temp().string() + "/hvxkeenframe");
  struct stat st {};
  // lstat does not follow links, so a link to a folder would fail the S_ISDIR check that follows.
  ASSERT_EQ(::lstat(user_temp().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask drops the file type but keeps the set-id and sticky bits, so the mode must be exactly
  // 0700.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

// Whatever another user planted where the private folder goes, the log folder becomes the root
// run's, which a user cannot write, so the daemon's start fails instead of logging there.
TEST_F(login_session_util_test, a_planted_temporary_folder_gives_the_root_log_folder) {
  struct planted {
    const char* what;
    std::function<void(const fs::path& at, const fs::path& elsewhere)> plant;
    // Giving a folder to another user takes root, so that case is skipped in a user's run.
    bool needs_root;
  };
  const planted cases[] = {
      {"a link to a folder", [](const fs::path& at, const fs::path& elsewhere) { fs::create_directory_symlink(elsewhere, at); },
       false},
      {"a file", [](const fs::path& at, const fs::path&) { hvx::testing::write_file(at, "x"); }, false},
      {"another user's folder",
       [](const fs::path& at, const fs::path&) {
         fs::create_directory(at);
         ::chmod(at.c_str(), 0700);
         ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) continue;
    // The link's target is itself a folder of this user with mode 0700, so only the link in the
    // way can be the reason for refusing it.
    fs::path elsewhere = root() / "elsewhere";
    fs::create_directories(elsewhere);
    ::chmod(elsewhere.c_str(), 0700);
    c.plant(user_temp(), elsewhere);
    EXPECT_EQ(login_session_util::UserLogDirectoryPath(), root().string() + "/log/hvxkeenframe");
    // The path alone is not enough: nothing may have been created through the link either.
    EXPECT_FALSE(fs::exists(elsewhere / "hvxkeenframe"));
    // For the link case this removes the link and not its target, which is why elsewhere is
    // removed separately. The next case needs both paths free.
    fs::remove_all(user_temp());
    fs::remove_all(elsewhere);
  }
}

TEST(login_session_util, the_root_answer_is_the_first_effective_user_id_for_good) {
  const bool root = ::geteuid() == 0;
  // If no earlier call in this process has fixed the answer, this one does.
  EXPECT_EQ(login_session_util::IsAppRunningAsRoot(), root);
  if (!root) return;
  // A later change of the effective user id does not change the answer.
  ASSERT_EQ(::seteuid(65534), 0);
  // The answer is only stored here and checked after the user id is restored, so a failed check
  // does not leave later tests running as the other user.
  const bool after = login_session_util::IsAppRunningAsRoot();
  ASSERT_EQ(::seteuid(0), 0);
  EXPECT_TRUE(after);
}

TEST(login_session_util, logged_in_follows_the_console_query) {
  hvx::platform::session::fake_session_events session;
  session.set_on_console(false);
  EXPECT_FALSE(login_session_util::IsUserLoggedIn());
  session.set_on_console(true);
  EXPECT_TRUE(login_session_util::IsUserLoggedIn());
}

}  // namespace
}  // namespace hvx::util
