// System queries that can be checked on any Linux machine.
#include "common/util/system_info.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include "common/testing/cadro_root_test.h"
#include "common/util/debug_alert.h"

namespace {

using hvx::testing::cadro_root_test;
using hvx::testing::write_file;
namespace util = hvx::util;

TEST(system_info_test, architectures_map_to_their_codes_and_names) {
  EXPECT_EQ(util::architecture_from_machine("x86_64"), util::architecture_x64);
  EXPECT_EQ(util::architecture_from_machine("arm64"), util::architecture_arm64);
  EXPECT_EQ(util::architecture_from_machine("aarch64"), util::architecture_arm64);
  EXPECT_EQ(util::architecture_from_machine("i686"), 0);
  const char* names[] = {"", "x86", "x64", "arm32", "arm64", ""};
  for (int code = 0; code <= 5; ++code) EXPECT_EQ(util::architecture_name(code), names[code]);
  EXPECT_EQ(util::os_info().name, "linux");
  EXPECT_EQ(util::os_info().architecture, util::architecture_name(util::detect_architecture()));
}

TEST(system_info_test, the_os_version_test_compares_part_by_part) {
  int major = 0, minor = 0, patch = 0;
  ASSERT_EQ(std::sscanf(util::os_info().version.c_str(), "%d.%d.%d", &major, &minor, &patch), 3);
  EXPECT_TRUE(util::is_os_at_least(major, minor, patch));
  EXPECT_TRUE(util::is_os_at_least(major, minor, 0));
  EXPECT_FALSE(util::is_os_at_least(major, minor + 1, 0));
  EXPECT_FALSE(util::is_os_at_least(major + 1, 0, 0));
}

TEST(system_info_test, ids_are_the_system_ids) {
  EXPECT_EQ(util::process_id(), ::getpid());
  EXPECT_EQ(util::effective_user_id(), ::geteuid());
  uint64_t other = 0;
  std::thread([&] { other = util::thread_id(); }).join();
  EXPECT_EQ(util::thread_id(), static_cast<uint64_t>(::syscall(SYS_gettid)));
  EXPECT_NE(other, util::thread_id());
  EXPECT_EQ(util::local_time(86400 * 365).tm_year, util::local_time(86400 * 365).tm_year);
  EXPECT_EQ(util::serial_number(), util::serial_number());  // read once; may be empty without DMI
}

TEST(system_info_test, preferred_languages_join_the_locale_list) {
  ::setenv("LANGUAGE", "de_DE.UTF-8:en:C", 1);
  EXPECT_EQ(util::preferred_languages(), "de-DE,en");
  ::unsetenv("LANGUAGE");
  ::setenv("LC_ALL", "fr_CH.UTF-8@euro", 1);
  EXPECT_EQ(util::preferred_languages(), "fr-CH");
  ::setenv("LC_ALL", "C", 1);
  ::unsetenv("LC_MESSAGES");
  ::unsetenv("LANG");
  EXPECT_EQ(util::preferred_languages(), "");
  ::unsetenv("LC_ALL");
}

TEST(system_info_test, the_own_bundle_is_recognised_in_any_case) {
  EXPECT_TRUE(util::is_own_app_bundle("/opt/Cadro.app"));
  EXPECT_TRUE(util::is_own_app_bundle("/Applications/CADRO.APP"));
  EXPECT_FALSE(util::is_own_app_bundle("/opt/Cadro"));
  EXPECT_FALSE(util::is_own_app_bundle("/opt/Other.app"));
}

TEST(system_info_test, debug_alert_answers_map_the_three_buttons) {
  EXPECT_EQ(util::debug_alert_answer(1000), util::debug_alert_ignore);
  EXPECT_EQ(util::debug_alert_answer(1001), util::debug_alert_debug);
  EXPECT_EQ(util::debug_alert_answer(1002), util::debug_alert_abort);
  EXPECT_EQ(util::debug_alert_answer(999), util::debug_alert_abort);
  EXPECT_EQ(util::debug_alert_answer(1003), util::debug_alert_abort);
}

class running_apps_test : public cadro_root_test {};

TEST_F(running_apps_test, a_process_in_a_bundle_is_found_by_its_identifier) {
  auto bundle = apps() / "Probe.app";
  write_file(bundle / "Contents" / "Info.plist",
             "<plist><dict>\n<key>CFBundleIdentifier</key>\n  <string>com.example.probe</string>\n"
             "<key>CFBundleName</key><string>Probe</string>\n"
             "<key>CFBundleShortVersionString</key><string>1.2.3</string>\n</dict></plist>\n");
  auto exe = bundle / "Contents" / "MacOS" / "probe";
  std::filesystem::create_directories(exe.parent_path());
  std::filesystem::copy_file("/bin/sleep", exe);
  EXPECT_EQ(util::bundle_of_executable(exe), bundle);

  pid_t child = ::fork();
  if (child == 0) {
    ::execl(exe.c_str(), "probe", "5", nullptr);
    _exit(127);
  }
  // Wait for the exec to replace the image.
  for (int i = 0; i < 500 && util::running_app_version(child).empty(); ++i) ::usleep(2000);
  EXPECT_EQ(util::running_app_version(child), "1.2.3");
  EXPECT_EQ(util::running_app_name(child), "Probe");
  EXPECT_TRUE(util::is_app_running("com.example.probe"));
  EXPECT_FALSE(util::is_app_running("com.example.absent"));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(util::running_app_name(child), "");
  EXPECT_EQ(util::frontmost_app().process_id, 0);
}

}  // namespace
