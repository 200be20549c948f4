// System queries that can be checked on any Linux machine.
#include "common/util/system_info.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <optional>

#include <thread>

#include "common/testing/cadro_root_test.h"
#include "common/util/debug_alert.h"
#include "common/util/detail/system_identity.h"

namespace {

using hvx::testing::cadro_root_test;
using hvx::testing::log_capture;
using hvx::testing::write_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace util = hvx::util;

// Codes 1 to 4 have names. 0 stands for a machine that is not recognised, and the loop also asks
// for the codes just outside the named ones, where an empty name must come back instead of a read
// past a table.
TEST(system_info_test, architectures_map_to_their_codes_and_names) {
  EXPECT_EQ(util::architecture_from_machine("x86_64"), util::architecture_x64);
  EXPECT_EQ(util::architecture_from_machine("arm64"), util::architecture_arm64);
  EXPECT_EQ(util::architecture_from_machine("aarch64"), util::architecture_arm64);
  // A 32-bit x86 machine is reported as 0, although the name list below does hold a name for x86
  // at code 1.
  EXPECT_EQ(util::architecture_from_machine("i686"), 0);
  // The index is the code, so the order of this list pins the numeric values: reordering the codes
  // breaks the test even if each name is still known.
  const char* names[] = {"", "x86", "x64", "arm32", "arm64", ""};
  for (int code = 0; code <= 5; ++code) EXPECT_EQ(util::architecture_name(code), names[code]);
  EXPECT_EQ(util::os_info().name, "linux");
  EXPECT_EQ(util::os_info().architecture, util::architecture_name(util::detect_architecture()));
}

TEST(system_info_test, the_os_version_test_compares_part_by_part) {
  int major = 0, minor = 0, patch = 0;
  // sscanf stops after the third number, so a release suffix does not matter: "6.8.0-45-generic"
  // gives 6, 8 and 0. All three must be found, or the checks below would compare against zeros.
  ASSERT_EQ(std::sscanf(util::os_info().version.c_str(), "%d.%d.%d", &major, &minor, &patch), 3);
  EXPECT_TRUE(util::is_os_at_least(major, minor, patch));
  EXPECT_TRUE(util::is_os_at_least(major, minor, 0));
  // A higher part decides before the lower ones are looked at. On 6.8.12, version 6.9.0 is not
  // reached although 12 is more than 0, and neither is 7.0.0 in the next check.
  EXPECT_FALSE(util::is_os_at_least(major, minor + 1, 0));
  EXPECT_FALSE(util::is_os_at_least(major + 1, 0, 0));
}

TEST(system_info_test, ids_are_the_system_ids) {
  EXPECT_EQ(util::process_id(), ::getpid());
  EXPECT_EQ(util::effective_user_id(), ::geteuid());
  uint64_t other = 0;
  // The join comes before the read of the result, so the plain variable needs no atomic.
  std::thread([&] { other = util::thread_id(); }).join();
  EXPECT_EQ(util::thread_id(), static_cast<uint64_t>(::syscall(SYS_gettid)));
  // The other thread has ended and its id may be given out again, but not to this thread, which
  // was alive all along. The two therefore differ for certain.
  EXPECT_NE(other, util::thread_id());
}

// Sets the time zone for the test's life.
class time_zone {
 public:
  // Keeps the old value before setting the new one. tzset makes the C library take up the change,
  // since a conversion need not look at TZ again by itself.
  explicit time_zone(const char* zone) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // A TZ that was not set is removed again instead of being set to an empty text, because the C
  // library reads an empty TZ as UTC and not as the system's zone.
  ~time_zone() {
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // A copy, since the pointer from getenv may not outlive the setenv. Without a value when TZ was
  // not set.
  std::optional<std::string> previous_;
};

// Checks the breakdown at a fixed time in three zones, then the special argument 0, which gives
// the current time and not the epoch.
TEST(system_info_test, local_time_breaks_a_time_down_in_the_local_zone_and_0_is_now) {
  struct zone_case {
    const char* zone;
    // In a TZ text the offset is what is added to local time to reach UTC, so the sign is the
    // reverse of the usual one: XST-2 is two hours ahead of UTC and YST5 five hours behind.
    // Midnight UTC is 02:00 in the first and 19:00 of the day before in the second.
    int hour;
  } const cases[] = {{"UTC0", 0}, {"XST-2", 2}, {"YST5", 19}};
  for (const auto& c : cases) {
    time_zone zone(c.zone);
    // 365 days after the epoch: 1971-01-01 00:00:00 UTC.
    const std::tm tm = util::local_time(86400 * 365);
    // With 19 as the hour the local date is still 31 December 1970: year 70 (counted from 1900),
    // month 11 (counted from 0), day 31. The other two zones are already at 1 January 1971.
    const bool behind = c.hour > 12;
    EXPECT_EQ(tm.tm_year, behind ? 70 : 71) << c.zone;
    EXPECT_EQ(tm.tm_mon, behind ? 11 : 0) << c.zone;
    EXPECT_EQ(tm.tm_mday, behind ? 31 : 1) << c.zone;
    EXPECT_EQ(tm.tm_hour, c.hour) << c.zone;
    EXPECT_EQ(tm.tm_min, 0) << c.zone;
    EXPECT_EQ(tm.tm_sec, 0) << c.zone;
  }
  // Stays in place until mktime below has run: mktime reads the fields as local time, so both
  // conversions must use the same zone to get back to the same second.
  time_zone zone("XST-2");
  const std::time_t before = std::time(nullptr);
  std::tm now = util::local_time(0);
  const std::time_t after = std::time(nullptr);
  // The time turned back must lie between the two clock readings. Both bounds are inclusive, as
  // all the calls may fall within one second.
  const std::time_t stamped = std::mktime(&now);
  EXPECT_GE(stamped, before);
  EXPECT_LE(stamped, after);
}

TEST(system_info_test, preferred_languages_join_the_locale_list) {
  ::setenv("LANGUAGE", "de_DE.UTF-8:en:C", 1);
  // The list is split at the colons, the encoding is dropped, the underscore becomes a hyphen, and
  // C, which names no language, is left out.
  EXPECT_EQ(util::preferred_languages(), "de-DE,en");
  ::unsetenv("LANGUAGE");
  ::setenv("LC_ALL", "fr_CH.UTF-8@euro", 1);
  // With LANGUAGE gone, LC_ALL supplies the single language. The modifier after the @ goes the
  // same way as the encoding.
  EXPECT_EQ(util::preferred_languages(), "fr-CH");
  ::setenv("LC_ALL", "C", 1);
  ::unsetenv("LC_MESSAGES");
  ::unsetenv("LANG");
  // C yields an empty text. The two other locale variables are removed first so that neither can
  // supply a language instead.
  EXPECT_EQ(util::preferred_languages(), "");
  ::unsetenv("LC_ALL");
}

TEST(system_info_test, the_own_bundle_is_recognised_in_any_case) {
  // The folder differs between the two matches and plays no part, but the .app ending is required,
  // as the name without it shows below.
  EXPECT_TRUE(util::is_own_app_bundle("/opt/Cadro.app"));
  EXPECT_TRUE(util::is_own_app_bundle("/Applications/CADRO.APP"));
  EXPECT_FALSE(util::is_own_app_bundle("/opt/Cadro"));
  EXPECT_FALSE(util::is_own_app_bundle("/opt/Other.app"));
}

// The alert without a terminal: a child in a session of its own, which has none.
TEST(system_info_test, the_debug_alert_without_a_terminal_answers_abort) {
  pid_t child = ::fork();
  // The child must never return into the test runner, or the remaining tests would run twice; it
  // ends in _Exit, which also skips the exit handlers inherited from the parent. Without a session
  // of its own it would keep the parent's terminal, and the alert could wait there for an answer.
  if (child == 0) {
    ::setsid();
    std::freopen("/dev/null", "w", stderr);
    std::_Exit(util::show_debug_alert("no one to ask"));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The answer travels as the exit status, which has a meaning only if the child ended by itself
  // and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

// Any number outside 1000 to 1002 counts as abort; 999 and 1003 test both edges.
TEST(system_info_test, debug_alert_answers_map_the_three_buttons) {
  EXPECT_EQ(util::debug_alert_answer(1000), util::debug_alert_ignore);
  EXPECT_EQ(util::debug_alert_answer(1001), util::debug_alert_debug);
  EXPECT_EQ(util::debug_alert_answer(1002), util::debug_alert_abort);
  EXPECT_EQ(util::debug_alert_answer(999), util::debug_alert_abort);
  EXPECT_EQ(util::debug_alert_answer(1003), util::debug_alert_abort);
}

// A source file of the machine's identity as a test lays it out.
struct identity_source {
  // The bytes matter for a file only.
  enum { missing, folder, file } kind;
  std::string bytes;
};
const identity_source no_file{identity_source::missing, ""};
const identity_source a_folder{identity_source::folder, ""};
identity_source holding(std::string bytes) { return {identity_source::file, std::move(bytes)}; }

class system_identity_test : public cadro_root_test {
 protected:
  // For a missing source nothing is created, but the path is still returned, so the reader under
  // test gets a name that leads nowhere.
  std::filesystem::path place(const std::string& name, const identity_source& source) {
    auto path = root() / name;
    if (source.kind == identity_source::folder) std::filesystem::create_directories(path);
    if (source.kind == identity_source::file) write_file(path, source.bytes);
    return path;
  }
  // The error lines a read logged, as messages; the tag must be the error tag.
  static std::vector<std::string> errors_of(log_capture& log) {
    // rfind with position 0 can match only at the start of the line, so this is a test for the
    // prefix.
    for (const auto& line : log.lines()) EXPECT_EQ(line.rfind("Error ", 0), 0u) << line;
    return log.messages();
  }
};

// Three failures are told apart: the file cannot be read, its first line holds nothing but blanks,
// or the text is too long or not UTF-8. The blanks are trimmed before the last two are decided,
// and a blank first line is not skipped in favour of the second.
TEST_F(system_identity_test, the_serial_number_is_the_first_line_of_its_file_or_empty_with_the_failure_logged) {
  const std::string not_read = "get_serial_number: IOServiceGetMatchingService failure";
  const std::string no_serial = "get_serial_number: IORegistryEntryCreateCFProperty failure";
  const std::string no_fit = "get_serial_number: CFStringGetCString failure";
  // The longest serial accepted has 63 bytes. One of 64 is refused whole, not cut, so a shortened
  // serial is never taken for the real one.
  struct case_ {
    const char* name;
    identity_source source;
    std::string serial;
    std::string error;  // empty: nothing logged
  } cases[] = {
      {"a serial and its line feed", holding("C02XK1ABJG5J\n"), "C02XK1ABJG5J", ""},
      {"blanks around and a second line", holding(" \tC02XK1 \r\nsecond\n"), "C02XK1", ""},
      {"63 bytes fill the buffer", holding(std::string(63, 'S') + "\n"), std::string(63, 'S'), ""},
      {"UTF-8 beyond ASCII", holding("S\xc3\xa9rie-7"), "S\xc3\xa9rie-7", ""},
      {"no file", no_file, "", not_read},
      {"a folder in its place", a_folder, "", not_read},
      {"an empty file", holding(""), "", no_serial},
      {"only blanks", holding(" \t\r\n"), "", no_serial},
      {"a blank first line", holding("\nC02XK1\n"), "", no_serial},
      {"64 bytes do not fit", holding(std::string(64, 'S')), "", no_fit},
      {"no UTF-8", holding("C02\xff\n"), "", no_fit},
  };
  int index = 0;
  for (const auto& c : cases) {
    // Each case has a file name of its own; with a shared one, the case without a file would find
    // what the case before it left.
    auto file = place("product_serial-" + std::to_string(index), c.source);
    // A log folder per case keeps the lines of earlier cases out of the exact comparison below.
    // The index moves on here, after its last use in the round.
    log_capture log(root() / ("logs-" + std::to_string(index++)));
    EXPECT_EQ(util::detail::read_serial_number(file), c.serial) << c.name;
    if (c.error.empty()) {
      EXPECT_THAT(log.text(), IsEmpty()) << c.name;
    } else {
      EXPECT_THAT(errors_of(log), ElementsAre(c.error)) << c.name;
    }
  }
}

// A first file that is missing, empty, blank or a folder leads on to the second. Unlike the serial
// number, an id that is too long is cut: 600 bytes become 511.
TEST_F(system_identity_test, the_machine_id_is_the_product_uuid_else_the_machine_id_file) {
  const std::string uuid = "4c4c4544-0042-3510-8051-b4c04f4e4d32";
  const std::string machine = "0f3ad2e9b1c84a52a3f6d1e0c7b5a914";
  struct case_ {
    const char* name;
    identity_source uuid_file;
    identity_source machine_id_file;
    std::string id;
  } cases[] = {
      {"both: the uuid first", holding(uuid + "\n"), holding(machine + "\n"), uuid},
      {"the uuid without its blanks", holding("  " + uuid + " \n"), no_file, uuid},
      {"no uuid file", no_file, holding(machine + "\n"), machine},
      {"an empty uuid file", holding(""), holding(machine), machine},
      {"a blank uuid", holding(" \n"), holding(machine), machine},
      {"a folder for the uuid", a_folder, holding(machine), machine},
      {"a long id is cut to 511 bytes", no_file, holding(std::string(600, 'a')), std::string(511, 'a')},
  };
  int index = 0;
  for (const auto& c : cases) {
    auto uuid_file = place("product_uuid-" + std::to_string(index), c.uuid_file);
    auto machine_id_file = place("machine-id-" + std::to_string(index), c.machine_id_file);
    log_capture log(root() / ("logs-" + std::to_string(index++)));
    EXPECT_EQ(util::detail::read_machine_id(uuid_file, machine_id_file), c.id) << c.name;
    // Falling back is no failure, so nothing is logged as long as one of the two files gives an
    // id.
    EXPECT_THAT(log.text(), IsEmpty()) << c.name;
  }
}

TEST_F(system_identity_test, without_any_id_the_machine_id_is_empty_and_the_failure_logged) {
  struct case_ {
    const char* name;
    identity_source uuid_file;
    identity_source machine_id_file;
  } cases[] = {
      {"no files", no_file, no_file},
      {"empty files", holding(""), holding("\n")},
      {"folders", a_folder, a_folder},
  };
  int index = 0;
  for (const auto& c : cases) {
    auto uuid_file = place("product_uuid-" + std::to_string(index), c.uuid_file);
    auto machine_id_file = place("machine-id-" + std::to_string(index), c.machine_id_file);
    log_capture log(root() / ("logs-" + std::to_string(index++)));
    EXPECT_EQ(util::detail::read_machine_id(uuid_file, machine_id_file), "") << c.name;
    // Two sources fail but one line is logged, the same one whatever the reason was.
    EXPECT_THAT(errors_of(log), ElementsAre("machine ID: IORegistryEntryFromPath failure")) << c.name;
  }
}

// The values are computed once per process, so the check runs in a fresh
// process of this program (a death test re-executes it).
TEST_F(system_identity_test, the_process_wide_ids_are_read_once_from_their_files) {
  // In this style the child runs the test again from its start, so the files are laid out before
  // the statement below is reached.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto serial = place("product_serial", holding("C02XK1ABJG5J\n"));
  const auto uuid = place("product_uuid", no_file);
  const auto machine = place("machine-id", holding("0f3ad2e9b1c84a52a3f6d1e0c7b5a914\n"));
  // The paths must be redirected before the first call, because the values read then are kept.
  // Afterwards the serial changes and a product uuid appears, which would win over the machine id
  // if the files were read again. Status 0 needs both the right first values and the same ones
  // later.
  EXPECT_EXIT(
      {
        auto& files = util::detail::identity_sources();
        files.serial = serial;
        files.uuid = uuid;
        files.machine_id = machine;
        bool read = util::serial_number() == "C02XK1ABJG5J" &&
                    util::machine_id() == "0f3ad2e9b1c84a52a3f6d1e0c7b5a914";
        write_file(serial, "OTHER\n");
        write_file(uuid, "4c4c4544-0042-3510-8051-b4c04f4e4d32\n");
        bool kept = util::serial_number() == "C02XK1ABJG5J" &&
                    util::machine_id() == "0f3ad2e9b1c84a52a3f6d1e0c7b5a914";
        std::_Exit(read && kept ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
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
  // A copy, so that the path of the running program lies inside the bundle. The permission bits
  // are copied too, which keeps it executable.
  std::filesystem::copy_file("/bin/sleep", exe);
  EXPECT_EQ(util::bundle_of_executable(exe), bundle);

  pid_t child = ::fork();
  if (child == 0) {
    ::execl(exe.c_str(), "probe", "5", nullptr);
    // Reached only if the exec failed; the child must not go on with the test.
    _exit(127);
  }
  // Wait for the exec to replace the image.
  for (int i = 0; i < 500 && util::running_app_version(child).empty(); ++i) ::usleep(2000);
  // The wait above gives up after 500 rounds of 2 ms, about a second, and a failed exec then shows
  // here as an empty version. The probe sleeps for 5 seconds, long enough to outlast the wait and
  // the checks.
  EXPECT_EQ(util::running_app_version(child), "1.2.3");
  EXPECT_EQ(util::running_app_name(child), "Probe");
  EXPECT_TRUE(util::is_app_running("com.example.probe"));
  EXPECT_FALSE(util::is_app_running("com.example.absent"));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The pid is free only after waitpid; until then the killed child would remain as a zombie.
  EXPECT_EQ(util::running_app_name(child), "");
  EXPECT_EQ(util::frontmost_app().pid, 0);
}

}  // namespace
