// The link to the firmware updater programs: one update run (the programs of its files
// one after another, their JSON lines turned into "/dfu_progress" broadcasts, the outcome
// handed to the device family) and the version query of one target. The agent runs them
// for updates of its own; the privileged updater runs the same update run as root.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "agent/updates/fw_update_setup.h"
#include "agent/updates/transfer_reporter.h"

namespace hvx::ipc {
class subprocess;
}
namespace hvx::util {
class thread_start_retry;
}

namespace hvx::updates {

// The base of every updater object that the setup queue holds.
class fw_updater_base {
 public:
  virtual ~fw_updater_base() = default;
};

namespace fw_paths {
inline constexpr char dfu_progress[] = "/dfu_progress";
inline constexpr char language_pack_status[] = "/updates/%s/language_pack/set/status";
inline constexpr char manage_crash_events[] = "/internal/elevated/sentry/manage_events";
}  // namespace fw_paths

class transfer_reporter_impl : public transfer_reporter {
 public:
  transfer_reporter_impl(std::string device_id, std::string path, std::map<int, int> step_base);
  void report_progress(int value, int step) override;
  void report_success() override;
  void report_failure(const std::string& message) override;

  const std::string& path() const { return path_; }
  const std::map<int, int>& step_base() const { return step_base_; }

 private:
  void report(int step, double percent, const std::string& message);

  std::string device_id_;
  std::string path_;
  std::map<int, int> step_base_;  // a step's base percentage: its reports fill the rest
};

// Mode 1 (a language pack) reports on the language pack's status path, its uploads above
// a base of 5 %; every other mode on "/dfu_progress".
std::unique_ptr<transfer_reporter> create_transfer_reporter(const std::string& device_id, int mode);
// The language-pack reporters the families are given.
language_reporter_factory make_language_reporter_factory();

// The update run of one firmware-update message, on a thread of its own from construction.
class fw_updater_external : public fw_updater_base {
 public:
  // The updater programs' logs go into log_folder. Throws std::system_error "thread
  // constructor failed" when the system refuses the thread.
  explicit fw_updater_external(const hvx::devices::enter_fwu_message& message,
                               std::filesystem::path log_folder = default_log_folder());
  // Kills the running program and waits for the run: the killed program's component fails,
  // so on_done gets false (once), and no later file is run.
  ~fw_updater_external() override;

  static std::filesystem::path default_log_folder();

 private:
  void run(hvx::devices::enter_fwu_message message);
  // False when the program could not be started or did not succeed.
  bool run_program(const hvx::devices::fwu_file& file, double from, double to);
  void handle_line(const std::string& line, double from, double to);

  std::filesystem::path log_folder_;
  bool result_received_ = false;
  // What the program said got no thread ({ "no_thread": ... }), when it ends without a result.
  std::string no_thread_;
  std::string line_buffer_;
  std::unique_ptr<transfer_reporter> reporter_;
  std::mutex process_mutex_;  // the process against the destructor's kill
  bool stopping_ = false;
  std::unique_ptr<hvx::ipc::subprocess> process_;
  std::thread worker_;
  int last_progress_ = 2147483647;
  int result_code_ = -1;
};

// Asks one updater program for the firmware version of one target.
class fw_version_query {
 public:
  struct configuration {
    std::string executable;
    std::string target;
  };

  // on_version gets the version, or an empty text when none is known, on the query's thread. A
  // thread the system refuses is asked for again until one can be had or the query is destroyed.
  fw_version_query(const configuration& config, std::function<void(const std::string&)> on_version);
  // Kills the program and waits for the query.
  ~fw_version_query();
  fw_version_query(const fw_version_query&) = delete;
  fw_version_query& operator=(const fw_version_query&) = delete;

 private:
  void run(configuration config, std::function<void(const std::string&)> on_version);
  void handle_line(const std::string& line);
  void kill_program();

  bool result_received_ = false;
  // What the program said got no thread ({ "no_thread": ... }), when it ends without a result.
  std::string no_thread_;
  std::string line_buffer_;
  int result_code_ = 0;
  std::string version_;
  std::mutex mutex_;
  std::promise<hvx::ipc::subprocess*> started_;
  std::shared_future<hvx::ipc::subprocess*> process_;
  std::unique_ptr<hvx::ipc::subprocess> owned_;
  bool stopping_ = false;  // under mutex_: the destructor has begun
  std::thread thread_;
  std::unique_ptr<hvx::util::thread_start_retry> start_;
};

// The updater program's command-line path: the executables folder joined with the name;
// empty (logged) for a name with a folder part.
std::filesystem::path updater_program_path(const std::string& executable);

}  // namespace hvx::updates
