// HvxKeenframe as a process of its own, started as the service manager starts it (no arguments)
// under a private CADRO_ROOT with an empty device bus: the log folder it picks or makes, its two
// alternating log files, the trace switch of its user defaults, a planted file or link in the
// log folder, and its stop on SIGINT and SIGTERM.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/devices/rerazu/camera/emulation/emulated_camera.h"
#include "common/testing/cadro_root_test.h"
#include "emulator_process.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using hvx::testing::eventually;
using hvx::testing::read_file;
using hvx::testing::write_file;
using namespace std::chrono_literals;

constexpr const char* kVersionLine = "INF: KF4RerAzus daemon app version 1.2.272 successfully connected to UVC device";
constexpr std::uintmax_t kSizeLimit = 0x500000;
constexpr auto kPatience = 20s;

// The message of one log line, "TAG: text", without time, process, thread and call site;
// empty for what is no log line (the rotation notes).
std::string message_of(const std::string& line) {
  std::size_t start = 0;
  for (int field = 0; field < 3; ++field) {
    start = line.find("] ", start);
    if (start == std::string::npos) return {};
    start += 2;
  }
  const std::size_t end = line.rfind("\t[");
  return end == std::string::npos || end < start ? std::string() : line.substr(start, end - start);
}

std::vector<std::string> messages_in(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::string message = message_of(line);
    if (!message.empty()) result.push_back(std::move(message));
  }
  return result;
}

bool holds(const std::vector<std::string>& messages, const std::string& message) {
  return std::find(messages.begin(), messages.end(), message) != messages.end();
}

long count_starting_with(const std::vector<std::string>& messages, const std::string& prefix) {
  return std::count_if(messages.begin(), messages.end(),
                       [&](const std::string& message) { return message.rfind(prefix, 0) == 0; });
}

// The program, its standard output and error each in a file of their own; killed and reaped
// when the object goes.
class daemon_process {
 public:
  daemon_process(const std::vector<std::string>& environment, const fs::path& console) : console_(console) {
    fs::create_directories(console_);
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text(*entry);
      const std::string name = text.substr(0, text.find('='));
      const bool replaced = std::any_of(environment.begin(), environment.end(), [&](const std::string& own) {
        return own.compare(0, name.size() + 1, name + "=") == 0;
      });
      // The test decides how the program logs.
      if (!replaced && name != "HVX_LOG_SINK" && name != "HVX_LOG_MASK") entries.push_back(text);
    }
    entries.insert(entries.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::string program = KF4_DAEMON_PROGRAM;
    char* argv[] = {program.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_file().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_file().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGPIPE}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (::posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv, envp.data()) != 0) pid_ = 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~daemon_process() {
    if (pid_ > 0 && !ended()) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
    }
  }
  daemon_process(const daemon_process&) = delete;
  daemon_process& operator=(const daemon_process&) = delete;

  bool started() const { return pid_ > 0; }
  void signal(int number) const {
    if (pid_ > 0 && !reaped_) ::kill(pid_, number);
  }
  // True once the process has ended (and was reaped).
  bool ended() {
    if (reaped_) return true;
    if (pid_ <= 0 || ::waitpid(pid_, &status_, WNOHANG) != pid_) return false;
    reaped_ = true;
    return true;
  }
  // The exit code; -1 when it ended by a signal, -2 when it still runs after the patience.
  int exit_code() {
    if (!eventually([&] { return ended(); }, kPatience)) return -2;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }
  // Waits until the condition holds; false at once when the process ends first.
  bool wait_for(const std::function<bool()>& condition) {
    return eventually([&] { return condition() || ended(); }, kPatience) && condition();
  }

  std::string out() const { return read_file(out_file()); }
  std::string err() const { return read_file(err_file()); }

 private:
  fs::path out_file() const { return console_ / "stdout.txt"; }
  fs::path err_file() const { return console_ / "stderr.txt"; }

  fs::path console_;
  pid_t pid_ = 0;
  int status_ = 0;
  bool reaped_ = false;
};

class keenframe_program : public hvx::testing::cadro_root_test {
 protected:
  void SetUp() override {
    cadro_root_test::SetUp();
    fs::create_directories(root() / "tmp");
    emulator_ = std::make_unique<hvx::testing::emulator_process>(nlohmann::json{{"devices", devices()}});
    ASSERT_TRUE(emulator_->ready());
  }

  virtual nlohmann::json devices() const { return nlohmann::json::array(); }

  // A root run logs into the machine's log folder; a user run into its own temporary folder.
  static bool as_root() { return ::geteuid() == 0; }
  fs::path log_parent() const {
    return as_root() ? root() / "log" : root() / "tmp" / ("cadro-" + std::to_string(::geteuid()));
  }
  fs::path log_folder() const { return log_parent() / "hvxkeenframe"; }
  fs::path file_a() const { return log_folder() / "Keenframe4RerAzus_a.log"; }
  fs::path file_b() const { return log_folder() / "Keenframe4RerAzus_b.log"; }
  fs::path user_defaults() const { return user() / "Preferences" / "com.Harvenix.KeenframeForRerAzus.json"; }

  void set_trace_switch(std::optional<bool> value) {
    if (value) write_file(user_defaults(), nlohmann::json{{"KF4RERAZUS_LOGTRACE", *value}}.dump());
  }

  std::unique_ptr<daemon_process> start(std::vector<std::string> environment = {}) {
    environment.push_back("CADRO_ROOT=" + root().string());
    environment.push_back("CADRO_DEVICE_BUS=" + emulator_->bus_path());
    environment.push_back("TMPDIR=" + (root() / "tmp").string());
    auto process = std::make_unique<daemon_process>(environment, root() / "console");
    EXPECT_TRUE(process->started());
    return process;
  }

  // Running: the line written just before the main loop runs is in the log.
  static bool running(daemon_process& process, const std::function<std::string()>& log) {
    return process.wait_for([&] { return holds(messages_in(log()), kVersionLine); });
  }
  bool running_with_file_a(daemon_process& process) {
    return running(process, [&] { return read_file(file_a()); });
  }

  std::unique_ptr<hvx::testing::emulator_process> emulator_;
};

TEST_F(keenframe_program, the_missing_log_folder_is_made_and_file_a_written) {
  fs::create_directories(log_parent());
  auto daemon = start();
  ASSERT_TRUE(running_with_file_a(*daemon)) << daemon->err();
  EXPECT_TRUE(fs::is_directory(log_folder()));
  // The line is logged by the program's own body.
  const std::string text = read_file(file_a());
  const std::size_t line = text.find(std::string(kVersionLine) + "\t[main.cpp:");
  ASSERT_NE(line, std::string::npos) << text;
  const std::string whole = text.substr(line, text.find('\n', line) - line);
  const std::string site = " func:DoMain]";
  EXPECT_EQ(whole.substr(whole.size() - std::min(whole.size(), site.size())), site) << whole;
  daemon->signal(SIGTERM);
  EXPECT_EQ(daemon->exit_code(), 0);
}

TEST_F(keenframe_program, an_existing_log_folder_is_used_as_it_is_and_file_a_is_continued) {
  fs::create_directories(log_folder());
  fs::permissions(log_folder(), fs::perms(0750));
  write_file(log_folder() / "notes.txt", "kept\n");
  const std::string earlier = "[an earlier run's last line]\n";
  write_file(file_a(), earlier);

  auto daemon = start();
  ASSERT_TRUE(running_with_file_a(*daemon)) << daemon->err();
  daemon->signal(SIGTERM);
  EXPECT_EQ(daemon->exit_code(), 0);

  EXPECT_EQ(static_cast<unsigned>(fs::status(log_folder()).permissions()), 0750u);
  EXPECT_EQ(read_file(log_folder() / "notes.txt"), "kept\n");
  const std::string text = read_file(file_a());
  EXPECT_EQ(text.compare(0, earlier.size(), earlier), 0) << text;
  EXPECT_TRUE(holds(messages_in(text), kVersionLine));
}

// What the start finds where the log folder goes, when it cannot make it.
enum class unusable { missing_parent, dangling_link };

void PrintTo(unusable u, std::ostream* os) { *os << (u == unusable::missing_parent ? "missing_parent" : "dangling_link"); }

class failed_start : public keenframe_program, public ::testing::WithParamInterface<unusable> {};

TEST_P(failed_start, ends_with_exit_15_and_the_reason_on_the_console) {
  // A user run's parent is the temporary folder, which the start makes itself.
  if (GetParam() == unusable::missing_parent && !as_root()) GTEST_SKIP() << "the root run's case";
  const fs::path target = root() / "elsewhere" / "hvxkeenframe";
  if (GetParam() == unusable::dangling_link) {
    fs::create_directories(log_parent());
    fs::create_directories(target.parent_path());
    fs::create_symlink(target, log_folder());
  }
  auto daemon = start({"HVX_LOG_SINK=stderr"});
  EXPECT_EQ(daemon->exit_code(), 15);
  const std::string errors = daemon->err();
  const auto messages = messages_in(errors);
  const auto failure = std::find_if(messages.begin(), messages.end(), [](const std::string& message) {
    return message.rfind("ERR: Failed to run web cam daemon: ", 0) == 0;
  });
  ASSERT_NE(failure, messages.end()) << errors;
  EXPECT_NE(failure->find(log_folder().string()), std::string::npos) << *failure;
  EXPECT_EQ(errors.find("successfully connected to UVC device"), std::string::npos) << errors;
  // Nothing was made: no parent, nor the folder a link points to.
  if (GetParam() == unusable::missing_parent) {
    EXPECT_FALSE(fs::exists(log_parent()));
  } else {
    EXPECT_TRUE(fs::is_symlink(log_folder()));
    EXPECT_FALSE(fs::exists(target));
  }
}

INSTANTIATE_TEST_SUITE_P(keenframe_program, failed_start,
                         ::testing::Values(unusable::missing_parent, unusable::dangling_link),
                         [](const ::testing::TestParamInfo<unusable>& info) {
                           return std::string(info.param == unusable::missing_parent ? "missing_parent"
                                                                                      : "dangling_link");
                         });

// Bytes that stand for an earlier run's log: whole lines up to exactly `size` bytes.
std::string earlier_log(std::uintmax_t size) {
  std::string bytes(size, 'x');
  for (std::uintmax_t at = 99; at < size; at += 100) bytes[at] = '\n';
  bytes.back() = '\n';
  return bytes;
}

TEST_F(keenframe_program, file_a_at_the_limit_takes_one_more_line_then_the_feed_turns_to_file_b) {
  const std::string earlier = earlier_log(kSizeLimit);
  write_file(file_a(), earlier);
  write_file(file_b(), "[a line of the turn before]\n");
  auto daemon = start();
  ASSERT_TRUE(running(*daemon, [&] { return read_file(file_a()) + read_file(file_b()); })) << daemon->err();
  daemon->signal(SIGTERM);
  ASSERT_EQ(daemon->exit_code(), 0);

  const std::string a = read_file(file_a());
  ASSERT_GT(a.size(), earlier.size());
  EXPECT_EQ(a.compare(0, earlier.size(), earlier), 0);
  const std::string added = a.substr(earlier.size());
  EXPECT_EQ(messages_in(added).size(), 1u) << added;
  const std::string note = "[Limit by filesize. Rotating to an alternative file: Keenframe4RerAzus_b.log]\n";
  ASSERT_GE(added.size(), note.size());
  EXPECT_EQ(added.substr(added.size() - note.size()), note);

  const std::string b = read_file(file_b());
  EXPECT_EQ(b.rfind("[Previous log entries are in: Keenframe4RerAzus_a.log]\n", 0), 0u) << b.substr(0, 200);
  EXPECT_TRUE(holds(messages_in(b), "INF: Received signal 15 , exiting.")) << b;
  EXPECT_LT(fs::file_size(file_b()), kSizeLimit);
}

TEST_F(keenframe_program, file_a_past_the_limit_at_the_start_is_left_and_file_b_is_written) {
  const std::string earlier = earlier_log(kSizeLimit + 1);
  write_file(file_a(), earlier);
  const std::string other = "[a line of the other file]\n";
  write_file(file_b(), other);
  auto daemon = start();
  ASSERT_TRUE(running(*daemon, [&] { return read_file(file_b()); })) << daemon->err();
  daemon->signal(SIGTERM);
  ASSERT_EQ(daemon->exit_code(), 0);
  EXPECT_TRUE(read_file(file_a()) == earlier);
  // File B is continued where it ended.
  const std::string b = read_file(file_b());
  EXPECT_EQ(b.rfind(other, 0), 0u) << b;
  EXPECT_TRUE(holds(messages_in(b), "INF: Received signal 15 , exiting.")) << b;
}

const std::vector<std::string> kProductIdLines = {"TRC: productID: 336", "TRC: productID: 337",
                                                  "TRC: productID: 338", "TRC: productID: 339",
                                                  "TRC: productID: 340", "TRC: productID: 341"};

struct trace_case {
  const char* name;
  std::optional<const char*> initial_mask;  // HVX_LOG_MASK
  std::optional<bool> trace_switch;         // "KF4RERAZUS_LOGTRACE" in the user defaults
  bool trace_lines;
  bool debug_lines;
};

void PrintTo(const trace_case& c, std::ostream* os) { *os << c.name; }

class trace_switch : public keenframe_program, public ::testing::WithParamInterface<trace_case> {};

TEST_P(trace_switch, sets_or_clears_only_the_trace_bit_of_the_initial_mask) {
  const trace_case& c = GetParam();
  fs::create_directories(log_parent());
  set_trace_switch(c.trace_switch);
  std::vector<std::string> environment;
  if (c.initial_mask) environment.push_back(std::string("HVX_LOG_MASK=") + *c.initial_mask);
  auto daemon = start(environment);
  ASSERT_TRUE(running_with_file_a(*daemon)) << daemon->err();
  daemon->signal(SIGTERM);
  ASSERT_EQ(daemon->exit_code(), 0);

  const auto messages = messages_in(read_file(file_a()));
  std::vector<std::string> product_lines;
  std::copy_if(messages.begin(), messages.end(), std::back_inserter(product_lines),
               [](const std::string& m) { return m.rfind("TRC: productID:", 0) == 0; });
  EXPECT_EQ(product_lines, c.trace_lines ? kProductIdLines : std::vector<std::string>{});
  if (!c.trace_lines) {
    EXPECT_EQ(count_starting_with(messages, "TRC: "), 0);
  }
  // Logged after the switch was read.
  EXPECT_EQ(count_starting_with(messages, "DBG: KF started:"), c.debug_lines ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    keenframe_program, trace_switch,
    ::testing::Values(trace_case{"on", std::nullopt, true, true, true},
                      trace_case{"absent_after_an_initial_trace_bit", "tdiwe", std::nullopt, false, true},
                      trace_case{"off_after_an_initial_trace_bit", "tiwe", false, false, false},
                      trace_case{"on_over_a_mask_without_debug", "iwe", true, true, true},
                      trace_case{"absent", std::nullopt, std::nullopt, false, true}),
    [](const ::testing::TestParamInfo<trace_case>& info) { return std::string(info.param.name); });

struct unreadable_defaults_case {
  const char* name;
  std::string file;
};

void PrintTo(const unreadable_defaults_case& c, std::ostream* os) { *os << c.name; }

class unreadable_defaults : public keenframe_program,
                            public ::testing::WithParamInterface<unreadable_defaults_case> {};

// Another program of the user left the daemon's user defaults with a byte that is no UTF-8,
// nested 5,000 deep, or larger than their bound of 1 MiB, the trace switch and a camera's values
// in them: the start reads them as unreadable (the switch off, one warning), keeps them beside
// its own file as they were (saying where) and writes the opened suite alone.
TEST_P(unreadable_defaults, are_read_as_empty_and_kept_beside_the_new_file) {
  fs::create_directories(log_parent());
  const std::string planted = GetParam().file;
  write_file(user_defaults(), planted);
  auto daemon = start();
  ASSERT_TRUE(running_with_file_a(*daemon)) << daemon->err();
  daemon->signal(SIGTERM);
  ASSERT_EQ(daemon->exit_code(), 0);

  const auto messages = messages_in(read_file(file_a()));
  EXPECT_EQ(count_starting_with(messages, "WRN: Unable to read user defaults " + user_defaults().string()), 1);
  const fs::path kept = user_defaults().string() + ".bad";
  EXPECT_EQ(count_starting_with(messages, "WRN: Unreadable user defaults kept as " + kept.string()), 1);
  EXPECT_EQ(count_starting_with(messages, "TRC: "), 0) << "the trace switch was not read";
  EXPECT_EQ(read_file(user_defaults()), "{\"MacUserDefaultsDataStorageInitialized\":true}\n");
  EXPECT_EQ(read_file(kept), planted);
}

std::string past_the_size_bound() {
  std::string text = R"({"KF4RERAZUS_LOGTRACE":true,"SN0002":{"framing_level":0}})";
  text.resize(1048577, ' ');
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    keenframe_program, unreadable_defaults,
    ::testing::Values(unreadable_defaults_case{"a_byte_not_utf8",
                                               R"({"KF4RERAZUS_LOGTRACE":true,"SN0002":{"framing_level":0},)"
                                               R"("other":"caf)" "\xe9" R"("})"},
                      unreadable_defaults_case{"nested_past_the_bound",
                                               R"({"KF4RERAZUS_LOGTRACE":true,"SN0002":{"framing_level":0},"other":)" +
                                                   std::string(5000, '[') + std::string(5000, ']') + "}"},
                      unreadable_defaults_case{"past_the_size_bound", past_the_size_bound()}),
    [](const ::testing::TestParamInfo<unreadable_defaults_case>& info) { return std::string(info.param.name); });

// What stands in the log folder where the daemon's files go.
enum class planted { folder_at_file_a, file_at_log_folder };

struct console_case {
  const char* name;
  planted what;
  std::optional<const char*> initial_mask;
  std::optional<bool> trace_switch;
  bool trace_lines;
};

void PrintTo(const console_case& c, std::ostream* os) { *os << c.name; }

class console_only : public keenframe_program, public ::testing::WithParamInterface<console_case> {};

TEST_P(console_only, when_file_a_cannot_be_opened_and_the_trace_switch_is_not_read) {
  const console_case& c = GetParam();
  if (c.what == planted::folder_at_file_a) {
    fs::create_directories(file_a());
  } else {
    write_file(log_folder(), "not a folder\n");
  }
  set_trace_switch(c.trace_switch);
  std::vector<std::string> environment;
  if (c.initial_mask) environment.push_back(std::string("HVX_LOG_MASK=") + *c.initial_mask);
  auto daemon = start(environment);
  ASSERT_TRUE(running(*daemon, [&] { return daemon->out(); })) << daemon->err();
  daemon->signal(SIGTERM);
  ASSERT_EQ(daemon->exit_code(), 0);

  const auto messages = messages_in(daemon->out());
  EXPECT_TRUE(holds(messages, "INF: Received signal 15 , exiting."));
  EXPECT_EQ(count_starting_with(messages, c.trace_lines ? "TRC: productID:" : "TRC: "), c.trace_lines ? 6 : 0);
  if (c.what == planted::folder_at_file_a) {
    EXPECT_TRUE(fs::is_directory(file_a()));
    EXPECT_TRUE(fs::is_empty(file_a()));
    EXPECT_FALSE(fs::exists(file_b()));
  } else {
    EXPECT_EQ(read_file(log_folder()), "not a folder\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    keenframe_program, console_only,
    ::testing::Values(console_case{"folder_at_file_a_switch_on", planted::folder_at_file_a, std::nullopt, true, false},
                      console_case{"folder_at_file_a_initial_trace_bit_kept", planted::folder_at_file_a, "tdiwe",
                                   std::nullopt, true},
                      console_case{"file_at_the_log_folder_switch_on", planted::file_at_log_folder, std::nullopt, true,
                                   false}),
    [](const ::testing::TestParamInfo<console_case>& info) { return std::string(info.param.name); });

struct link_case {
  const char* name;
  bool at_file_a;      // else at file B
  bool target_exists;  // else a dangling link
};

void PrintTo(const link_case& c, std::ostream* os) { *os << c.name; }

class planted_link : public keenframe_program, public ::testing::WithParamInterface<link_case> {};

TEST_P(planted_link, is_not_followed_and_its_target_stays_as_it_was) {
  const link_case& c = GetParam();
  const fs::path target = root() / "elsewhere" / "target.txt";
  fs::create_directories(target.parent_path());
  if (c.target_exists) write_file(target, "someone else's file\n");
  fs::create_directories(log_folder());
  const fs::path link = c.at_file_a ? file_a() : file_b();
  fs::create_symlink(target, link);

  auto daemon = start();
  ASSERT_TRUE(running(*daemon, [&] { return daemon->out(); })) << daemon->err();
  daemon->signal(SIGTERM);
  ASSERT_EQ(daemon->exit_code(), 0);

  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), target);
  if (c.target_exists) {
    EXPECT_EQ(read_file(target), "someone else's file\n");
  } else {
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
  }
  // Neither file holds a line: the console alone logged.
  for (const fs::path& file : {file_a(), file_b()}) {
    if (!fs::is_symlink(file) && fs::exists(file)) {
      EXPECT_EQ(fs::file_size(file), 0u) << file;
    }
  }
  EXPECT_TRUE(holds(messages_in(daemon->out()), "INF: Received signal 15 , exiting."));
}

INSTANTIATE_TEST_SUITE_P(keenframe_program, planted_link,
                         ::testing::Values(link_case{"at_file_a", true, true},
                                           link_case{"dangling_at_file_a", true, false},
                                           link_case{"at_file_b", false, true}),
                         [](const ::testing::TestParamInfo<link_case>& info) { return std::string(info.param.name); });

struct signal_case {
  const char* name;
  int number;
  const char* line;
};

void PrintTo(const signal_case& c, std::ostream* os) { *os << c.name; }

class stop_signal : public keenframe_program, public ::testing::WithParamInterface<signal_case> {};

TEST_P(stop_signal, ends_the_daemon_with_exit_0) {
  const signal_case& c = GetParam();
  fs::create_directories(log_parent());
  auto daemon = start();
  ASSERT_TRUE(running_with_file_a(*daemon)) << daemon->err();
  daemon->signal(c.number);
  EXPECT_EQ(daemon->exit_code(), 0);

  const auto messages = messages_in(read_file(file_a()));
  const auto version = std::find(messages.begin(), messages.end(), kVersionLine);
  const auto stop = std::find(messages.begin(), messages.end(), c.line);
  ASSERT_NE(stop, messages.end());
  EXPECT_LT(version, stop);
  EXPECT_EQ(count_starting_with(messages, "INF: Received signal"), 1);
  // The console feed stays to the end.
  EXPECT_TRUE(holds(messages_in(daemon->out()), c.line));
}

INSTANTIATE_TEST_SUITE_P(keenframe_program, stop_signal,
                         ::testing::Values(signal_case{"sigint", SIGINT, "INF: Received signal 2 , exiting."},
                                           signal_case{"sigterm", SIGTERM, "INF: Received signal 15 , exiting."}),
                         [](const ::testing::TestParamInfo<signal_case>& info) { return std::string(info.param.name); });

struct console_feed_case {
  const char* name;
  std::optional<const char*> sink;  // HVX_LOG_SINK
  bool on_stdout;                   // else on stderr
};

void PrintTo(const console_feed_case& c, std::ostream* os) { *os << c.name; }

class console_feed : public keenframe_program, public ::testing::WithParamInterface<console_feed_case> {};

// One console feed, whether the program registers it or the environment named it.
TEST_P(console_feed, carries_each_line_once) {
  const console_feed_case& c = GetParam();
  fs::create_directories(log_parent());
  std::vector<std::string> environment;
  if (c.sink) environment.push_back(std::string("HVX_LOG_SINK=") + *c.sink);
  auto daemon = start(environment);
  ASSERT_TRUE(running(*daemon, [&] { return c.on_stdout ? daemon->out() : daemon->err(); })) << daemon->err();
  daemon->signal(SIGTERM);
  ASSERT_EQ(daemon->exit_code(), 0);
  const auto console = messages_in(c.on_stdout ? daemon->out() : daemon->err());
  EXPECT_EQ(std::count(console.begin(), console.end(), kVersionLine), 1);
  EXPECT_EQ(std::count(console.begin(), console.end(), "INF: Received signal 15 , exiting."), 1);
  if (!c.on_stdout) {
    EXPECT_EQ(daemon->out(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(keenframe_program, console_feed,
                         ::testing::Values(console_feed_case{"standard", std::nullopt, true},
                                           console_feed_case{"named_stderr", "stderr", false}),
                         [](const ::testing::TestParamInfo<console_feed_case>& info) {
                           return std::string(info.param.name);
                         });

// A Juniper at port 2 whose nodes (USB device, HID interface, video node) come and go together, as
// at a loose cable.
class keenframe_program_with_camera : public keenframe_program {
 protected:
  nlohmann::json devices() const override {
    namespace emu = hvx::devices::emulation;
    const auto row = emu::row_by_codename(hvx::devices::camera_catalog(), "Juniper");
    return emu::keenframe_camera_entries(row, emu::emulated_camera_at("cam", {2}, "SN0001"));
  }

  // Framed: the camera's controller holds the HID interface twice (the camera device and the
  // configuration reports), which only a controller made for the camera as it is now attached
  // opens; an unplug closes every handle.
  bool framed() { return emulator_->command({{"cmd", "handles"}, {"device", "cam-hid"}}).value("handles", 0) == 2; }

  // The nodes go and come back every 0 to 20 ms for about four seconds, and stay.
  void flap() {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("flap seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> gap_ms(0, 20);
    const auto end = std::chrono::steady_clock::now() + kFlapping;
    while (std::chrono::steady_clock::now() < end) {
      each_node("unplug");
      std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms(random)));
      each_node("plug");
      std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms(random)));
    }
  }

  // Every node goes ("unplug": video node, HID interface, USB device) or comes back ("plug": in
  // the reverse order).
  void each_node(const char* cmd) {
    std::vector<std::string> nodes = {"cam-video", "cam-hid", "cam"};
    if (std::string(cmd) == "plug") std::reverse(nodes.begin(), nodes.end());
    for (const std::string& node : nodes) {
      ASSERT_EQ(emulator_->command({{"cmd", cmd}, {"device", node}})["ok"], true) << cmd << " " << node;
    }
  }

  // The camera goes and comes back with the transfers of one of its nodes (of one op, or all)
  // held; true once the daemon's handling of its return has one under way.
  bool come_back_with_held(const std::string& node, const std::string& op = {}) {
    nlohmann::json hold = {{"cmd", "hold"}, {"device", node}};
    if (!op.empty()) hold["op"] = op;
    if (emulator_->command(hold).value("ok", false) != true) return false;
    each_node("unplug");
    each_node("plug");
    return emulator_->wait_held(node);
  }
  bool release(const std::string& node) {
    return emulator_->command({{"cmd", "release"}, {"device", node}}).value("ok", false) == true;
  }

  // The daemon framing the camera, as before the cable came loose.
  std::unique_ptr<daemon_process> start_framing() {
    fs::create_directories(log_parent());
    auto daemon = start();
    EXPECT_TRUE(daemon->wait_for([&] { return framed(); })) << daemon->err();
    return daemon;
  }

  // The arrivals and removals the daemon's main loop took up: the line each begins with.
  long camera_turns() const {
    static const std::vector<std::string> kTurnLines = {
        "DBG: Video device uid:", "DBG: Passing over arrived video device uid:",
        "DBG: Currently controller service is handling video device", "ERR: Failed to open arrived video device",
        "DBG: Video device uid name:"};
    long turns = 0;
    for (const std::string& message : messages_in(read_file(file_a()))) {
      turns += std::any_of(kTurnLines.begin(), kTurnLines.end(),
                           [&](const std::string& line) { return message.rfind(line, 0) == 0; });
    }
    return turns;
  }

  // The arrivals and removals the camera monitor posted ("Video device <name> , uid name: <uid>
  // arrived" or "removed").
  long monitor_posts() const {
    const auto messages = messages_in(read_file(file_a()));
    return std::count_if(messages.begin(), messages.end(), [](const std::string& message) {
      return message.rfind("DBG: Video device ", 0) == 0 && message.find(" , uid name: ") != std::string::npos;
    });
  }

  static constexpr auto kFlapping = std::chrono::seconds(4);
};

// Before, the stop waited for every arrival and removal still queued, and some 2 s of teardown
// each time the camera's controller went: 22 to 107 s after four seconds of this. Here the
// daemon's main loop is held up in the camera's return (the camera device's HID transfer waits)
// while the camera's video node and USB device go and come back ten times more; SIGTERM comes
// before those twenty arrivals and removals are handled, and the stop handles at most the turn
// under way and one more, and drops the rest.
TEST_F(keenframe_program_with_camera, a_stop_right_after_it_flapped_ends_the_daemon_with_exit_0_at_once) {
  auto daemon = start_framing();
  flap();
  ASSERT_TRUE(daemon->wait_for([&] { return framed(); })) << "not framed after the flapping";
  ASSERT_TRUE(come_back_with_held("cam-hid"));
  const long turns_held = camera_turns();
  const long posted = monitor_posts();
  for (int i = 0; i < 10; ++i) {
    for (const char* node : {"cam-video", "cam"}) {
      ASSERT_EQ(emulator_->command({{"cmd", "unplug"}, {"device", node}})["ok"], true) << node;
    }
    for (const char* node : {"cam", "cam-video"}) {
      ASSERT_EQ(emulator_->command({{"cmd", "plug"}, {"device", node}})["ok"], true) << node;
    }
  }
  // The monitor has posted them all while the main loop waits.
  ASSERT_TRUE(daemon->wait_for([&] { return monitor_posts() >= posted + 20; }));
  const long turns_before = camera_turns();
  EXPECT_EQ(turns_before, turns_held) << "the main loop went on";
  const auto signalled = std::chrono::steady_clock::now();
  daemon->signal(SIGTERM);
  ASSERT_TRUE(release("cam-hid"));
  EXPECT_EQ(daemon->exit_code(), 0);
  const auto stop = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
  RecordProperty("stop_ms", static_cast<int>(stop.count()));
  EXPECT_LE(camera_turns() - turns_before, 2) << "arrivals and removals handled after SIGTERM";
  EXPECT_EQ(count_starting_with(messages_in(read_file(file_a())), "DBG: Dropping"), 1);
}

// Before, the daemon set up and tore down every arrival in turn, and a camera that went during a
// set-up left the builder answering every later one from its gone handle: never framed again.
// After the flapping the camera goes once more while its controller is being set up (the camera
// device's HID transfer waits until the camera has gone), and comes back.
TEST_F(keenframe_program_with_camera, a_camera_that_flapped_is_framed_again_within_seconds_of_its_return) {
  auto daemon = start_framing();
  flap();
  ASSERT_TRUE(daemon->wait_for([&] { return framed(); })) << "not framed after the flapping";
  ASSERT_TRUE(come_back_with_held("cam-hid"));
  each_node("unplug");
  ASSERT_TRUE(release("cam-hid"));
  each_node("plug");
  const auto returned = std::chrono::steady_clock::now();
  EXPECT_TRUE(daemon->wait_for([&] { return framed(); })) << "not framed after the camera's last return";
  RecordProperty("framed_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   std::chrono::steady_clock::now() - returned)
                                                   .count()));
  daemon->signal(SIGTERM);
  EXPECT_EQ(daemon->exit_code(), 0);
}

// Signals keep coming while the daemon stops: none of them may end the process another way,
// and the file feed, gone with the first stop, gets no second stop line.
TEST_F(keenframe_program, signals_after_the_first_change_nothing) {
  fs::create_directories(log_parent());
  auto daemon = start();
  ASSERT_TRUE(running_with_file_a(*daemon)) << daemon->err();
  daemon->signal(SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!daemon->ended() && std::chrono::steady_clock::now() < deadline) {
    daemon->signal(SIGINT);
    std::this_thread::sleep_for(100us);
  }
  EXPECT_EQ(daemon->exit_code(), 0);
  EXPECT_EQ(count_starting_with(messages_in(read_file(file_a())), "INF: Received signal"), 1);
}

// Each thread start of HvxKeenframe refused in turn, through the program with the thread gate
// preloaded (CADRO_THREAD_GATE names the file that steers it): the n-th start from the program's
// exec, for n = 1, 2, ... (a new daemon each time), and the n-th start from a return of its
// camera (one daemon, the camera unplugged and plugged again each time). Once that start has come
// (or all is up without it) the gate opens, and within the patience the camera must be framed
// with its snapshots polled, the daemon running; SIGTERM must end it with 0. A sweep ends at the
// first n that is no longer reached; what each refusal logged is printed.
class keenframe_thread_sweep : public keenframe_program_with_camera {
 protected:
  // Streaming, auto-framing on: every thread of a camera's service runs.
  nlohmann::json devices() const override {
    namespace emu = hvx::devices::emulation;
    emu::keenframe_options options;
    options.stream = true;
    const auto row = emu::row_by_codename(hvx::devices::camera_catalog(), "Juniper");
    return emu::keenframe_camera_entries(row, emu::emulated_camera_at("cam", {2}, "SN0001"), options);
  }
  void SetUp() override {
    keenframe_program_with_camera::SetUp();
    fs::create_directories(log_parent());
    write_file(user_defaults(), nlohmann::json{{"MacUserDefaultsDataStorageInitialized", true},
                                               {"SN0001",
                                                {{"enable_flag", true},
                                                 {"framing_speed", 1},
                                                 {"framing_level", 1},
                                                 {"client_persisted", true}}}}
                                    .dump());
  }

  fs::path gate() const { return root() / "thread-gate"; }
  fs::path refused_marker() const { return gate().string() + ".refused"; }
  // A new file each time, so that the gate counts from its next start on.
  void refuse_nth(int n) {
    fs::remove(refused_marker());
    const fs::path written = gate().string() + ".new";
    write_file(written, std::to_string(n) + "\n");
    fs::rename(written, gate());
  }
  void open_gate() { fs::remove(gate()); }
  bool refused() const { return fs::exists(refused_marker()); }

  std::unique_ptr<daemon_process> start_gated() {
    return start({std::string("LD_PRELOAD=") + CADRO_THREAD_GATE_PRELOAD, "CADRO_THREAD_GATE=" + gate().string()});
  }

  // The snapshot payloads the camera has served.
  int served() { return emulator_->command({{"cmd", "personality"}, {"device", "cam"}, {"frames", true}}).value("frames", 0); }
  // Framed, and its snapshots polled: a second one served since `before` (the poll's second
  // period), so that every thread of the camera's service has run.
  bool framed_and_polled(int before) { return framed() && served() >= before + 2; }

  // What the daemon logged of the refused start and of its taking up again.
  void print_refusal(const std::string& what, int n, std::size_t logged) {
    const auto messages = messages_in(read_file(file_a()));
    for (std::size_t i = logged; i < messages.size(); ++i) {
      const std::string& m = messages[i];
      // The snapshot poll's own lines at every start and stop of a service say nothing of it.
      if (m.find("SnapshotsPolling") != std::string::npos || m.find("GrelmProtocolImpl") != std::string::npos) continue;
      if (m.find("hread") != std::string::npos || m.find("again") != std::string::npos ||
          m.find("cannot") != std::string::npos) {
        std::printf("  %s, start %d: %s\n", what.c_str(), n, m.c_str());
      }
    }
  }
  std::size_t logged() { return messages_in(read_file(file_a())).size(); }

  static constexpr int kSweepBound = 60;  // far past the starts a start or a return asks for
};

TEST_F(keenframe_thread_sweep, each_start_from_exec_refused_leaves_the_camera_framed_and_the_stop_clean) {
  std::chrono::steady_clock::duration longest{};
  for (int n = 1; n <= kSweepBound; ++n) {
    SCOPED_TRACE("the start refused from exec: " + std::to_string(n));
    refuse_nth(n);
    const int before = served();
    const std::size_t from = logged();
    auto daemon = start_gated();
    daemon->wait_for([&] { return refused() || framed_and_polled(before); });
    const bool reached = refused();
    open_gate();
    const auto opened = std::chrono::steady_clock::now();
    const bool back = daemon->wait_for([&] { return framed_and_polled(before); });
    longest = std::max(longest, std::chrono::steady_clock::now() - opened);
    EXPECT_TRUE(back) << "not framed; handles " << framed() << ", served " << served() - before << "\n" << daemon->err();
    EXPECT_FALSE(daemon->ended()) << "the daemon ended";
    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->exit_code(), 0);
    if (reached) print_refusal("from exec", n, from);
    if (HasFailure()) return;
    if (!reached) {
      std::printf("  its start from exec reaches %d starts; framed and polled at most %.1f s after the gate opened\n",
                  n - 1, std::chrono::duration<double>(longest).count());
      return;
    }
  }
  ADD_FAILURE() << "it still starts threads after " << kSweepBound;
}

TEST_F(keenframe_thread_sweep, each_start_of_a_cameras_return_refused_leaves_it_framed_again) {
  auto daemon = start_gated();
  ASSERT_TRUE(daemon->wait_for([&] { return framed_and_polled(0); })) << daemon->err();
  std::chrono::steady_clock::duration longest{};
  for (int n = 1; n <= kSweepBound; ++n) {
    SCOPED_TRACE("the start refused from the camera's return: " + std::to_string(n));
    each_node("unplug");
    refuse_nth(n);
    const int before = served();
    const std::size_t from = logged();
    each_node("plug");
    daemon->wait_for([&] { return refused() || framed_and_polled(before); });
    const bool reached = refused();
    open_gate();
    const auto opened = std::chrono::steady_clock::now();
    const bool back = daemon->wait_for([&] { return framed_and_polled(before); });
    longest = std::max(longest, std::chrono::steady_clock::now() - opened);
    EXPECT_TRUE(back) << "not framed again; handles " << framed() << ", served " << served() - before;
    ASSERT_FALSE(daemon->ended()) << "the daemon ended";
    if (reached) print_refusal("a return", n, from);
    if (!back) break;
    if (!reached) {
      std::printf("  a camera's return reaches %d starts; framed and polled at most %.1f s after the gate opened\n",
                  n - 1, std::chrono::duration<double>(longest).count());
      break;
    }
  }
  daemon->signal(SIGTERM);
  EXPECT_EQ(daemon->exit_code(), 0);
}

// Every start refused from the program's exec, as a task limit reached at its start refuses them,
// until the daemon runs its main loop: nothing it asked for meanwhile (the UVC library's and its
// own bus connections, the library's timers that would ask for them again, the monitor's queue)
// could be had. Once threads can be had, the camera is framed within seconds. Before, the
// monitor's watch waited for a connection that only the library's timers would try again, and
// the camera was never framed.
TEST_F(keenframe_thread_sweep, every_start_refused_from_exec_until_it_runs_leaves_the_camera_framed_once_they_can_be_had) {
  write_file(gate(), "");
  const int before = served();
  auto daemon = start_gated();
  ASSERT_TRUE(running_with_file_a(*daemon)) << daemon->err();
  EXPECT_FALSE(framed());
  open_gate();
  const auto opened = std::chrono::steady_clock::now();
  EXPECT_TRUE(daemon->wait_for([&] { return framed_and_polled(before); })) << "not framed once threads could be had";
  RecordProperty("framed_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   std::chrono::steady_clock::now() - opened)
                                                   .count()));
  daemon->signal(SIGTERM);
  EXPECT_EQ(daemon->exit_code(), 0);
}

}  // namespace
