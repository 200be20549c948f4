// Test support: a fixture that gives every test a fresh CADRO_ROOT and removes
// it afterwards, a capture of the process log, file and command helpers, bounded
// waits for a condition, a state that comes in steps or a line in a file, and what
// /proc tells of a thread.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace hvx::testing {

// Reads a whole file; empty when it is missing.
std::string read_file(const std::filesystem::path& path);
// Writes a whole file, creating its folders.
void write_file(const std::filesystem::path& path, const std::string& bytes);

struct command_result {
  int status = -1;     // exit status, or -1 when the command did not exit normally
  std::string output;  // standard output
};
// Runs a shell command line.
command_result run_command(const std::string& command_line);

// A process's resident memory in kB (VmRSS of /proc/<pid>/status), and the peak of it (VmHWM);
// 0 when unreadable.
long resident_kb(int pid);
long peak_resident_kb(int pid);

// Polls the condition every few milliseconds until it holds or the time is up;
// returns whether it held.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

// Polls a state that comes in steps until it is the one wanted and has read the same for the
// moment (a step that comes a little later shows within it), or the time is up; `state` keeps
// the last reading. Returns whether it settled.
template <class State, class Read, class Wanted>
bool eventually_settled(Read read, Wanted wanted, State& state, std::chrono::milliseconds moment,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  std::optional<State> last;
  auto still_since = std::chrono::steady_clock::now();
  return eventually(
      [&] {
        state = read();
        if (!last || !(*last == state)) {
          last = state;
          still_since = std::chrono::steady_clock::now();
          return false;
        }
        return wanted(state) && std::chrono::steady_clock::now() - still_since >= moment;
      },
      limit);
}

// Waits until the file (a log that another thread or program writes, a little after what it
// tells of) holds each of the texts; returns whether it did.
bool eventually_holds(const std::filesystem::path& file, const std::vector<std::string>& texts,
                      std::chrono::milliseconds limit = std::chrono::seconds(10));

// Runs one job of the jobs and waits for it, so that the jobs' timer thread and an idle worker
// stand, as in a program that has run for a while: the retries that the timer makes can run while
// no new thread can be had. False when the job did not run within 10 s.
bool jobs_have_their_threads();

// Whether a thread of this process (its kernel thread id) sleeps on a futex, a lock or a
// condition it waits for, as /proc tells it.
bool sleeps_on_a_futex(pid_t thread);

// What `have` lacks of `wanted` and holds beyond it, a line each ("\n  missing X", "\n  extra Y");
// empty when they are the same.
std::string missing_and_extra(const std::multiset<std::string>& wanted, const std::multiset<std::string>& have);

// The message texts of a log file's lines, without tag, time and thread id.
std::vector<std::string> log_messages(const std::filesystem::path& log_file);

// Every test gets its own CADRO_ROOT (T), made before and removed after it, with its own
// TMPDIR beside it (T.temp) for the test and the programs it starts. A sound client among them
// (the agent's audio system, pactl) keeps its run-time folder and cookie there too, instead of
// the user's home and a folder of its own in the system's temporary folder, and reaches no sound
// server through the user's run-time folder; their caches (XDG_CACHE_HOME, Mesa's shader cache)
// are T.temp/cache.
class cadro_root_test : public ::testing::Test {
 protected:
  ~cadro_root_test() override;
  void SetUp() override;
  void TearDown() override;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path user() const { return root_ / "user"; }
  std::filesystem::path local() const { return root_ / "local"; }
  std::filesystem::path apps() const { return root_ / "apps"; }
  std::filesystem::path keys() const { return root_ / "keys"; }

 private:
  // Sets a variable for the case; TearDown gives it back its earlier value.
  void set_for_case(const char* name, const std::string& value);

  std::filesystem::path root_;
  std::filesystem::path temp_;
  std::vector<std::pair<const char*, std::optional<std::string>>> previous_;
};

// The message text of one line of a log file, without tag, time and thread id.
std::string log_message_of(const std::string& line);

// Creates and initialises the process log manager into a folder for the
// capture's life; text() returns what has been written so far.
class log_capture {
 public:
  explicit log_capture(const std::filesystem::path& folder, bool debug = false);
  ~log_capture();
  log_capture(const log_capture&) = delete;
  log_capture& operator=(const log_capture&) = delete;

  std::filesystem::path file() const { return folder_ / (std::string(name) + ".log"); }
  std::string text();
  std::vector<std::string> lines();
  // The message texts of the lines, without tag, time and thread id.
  std::vector<std::string> messages();

  static constexpr const char* name = "test";

 private:
  std::filesystem::path folder_;
};

}  // namespace hvx::testing
