// See fw_updater_programs.h.
#include "agent/updates/firmware/fw_updater_programs.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/ipc/router.h"
#include "common/ipc/transport/subprocess.h"
#include "common/util/log.h"
#include "common/util/paths.h"
#include "common/util/strings.h"
#include "common/util/thread_retry.h"
#include "common/util/thread_start.h"
#include "proto/hvx/protocol/dfu.pb.h"
#include "proto/hvx/protocol/util.pb.h"

namespace hvx::updates {

namespace {

using hvx::protocol::dfu::DfuStatus;
using hvx::util::log_error;
using hvx::util::log_info;

// Base percentage of a language pack's upload steps.
constexpr int language_upload_base = 5;

// Cuts the buffer into complete lines; the last piece without a line feed stays.
template <class Handler>
void take_lines(std::string& buffer, const std::string& chunk, Handler&& handle) {
  buffer += chunk;
  std::size_t start = 0;
  for (std::size_t end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n', start)) {
    handle(buffer.substr(start, end - start));
    start = end + 1;
  }
  buffer.erase(0, start);
}

// The JSON object of one line; a parse failure sets error.
nlohmann::json parse_line(const std::string& line, std::string& error) {
  try {
    return nlohmann::json::parse(line);
  } catch (const nlohmann::json::exception& e) {
    error = e.what();
    return nullptr;
  }
}

bool has(const nlohmann::json& object, const char* key) { return object.is_object() && object.contains(key); }

// The integer value of a member; throws, as a wrong JSON type does, when it is none.
int integer_member(const nlohmann::json& object, const char* key) {
  const auto& value = object.at(key);
  if (!value.is_number_integer()) throw std::invalid_argument(std::string(key) + " is not an integer");
  return value.get<int>();
}

// What a kind of run reads of its program's lines; a key without a handler is not read.
struct line_handlers {
  std::function<void(int)> progress;
  std::function<void(int)> result;
  std::function<void(const std::string&)> version;
  std::function<void(const std::string&)> no_thread;
};

// Handles one line by its first key, in the order stdout, stderr, progress, result, version,
// no_thread;
// label begins the log lines of a line that is none of them or not JSON ("FWU", "Version query").
void read_line(const std::string& line, const char* label, const line_handlers& handlers) {
  std::string error;
  const auto object = parse_line(line, error);
  if (!error.empty()) {
    log_error("%s: Invalid JSON. [%s] [%s]\n", label, line.c_str(), error.c_str());
    return;
  }
  try {
    if (has(object, "stdout")) {
      log_info("EXT: %s\n", object.at("stdout").get<std::string>().c_str());
    } else if (has(object, "stderr")) {
      log_error("EXT: %s\n", object.at("stderr").get<std::string>().c_str());
    } else if (handlers.progress && has(object, "progress")) {
      handlers.progress(integer_member(object, "progress"));
    } else if (handlers.result && has(object, "result")) {
      handlers.result(integer_member(object, "result"));
    } else if (handlers.version && has(object, "version")) {
      handlers.version(object.at("version").get<std::string>());
    } else if (handlers.no_thread && has(object, "no_thread")) {
      handlers.no_thread(object.at("no_thread").get<std::string>());
    } else {
      log_error("%s: Unknown JSON. [%s]\n", label, line.c_str());
    }
  } catch (const std::exception& e) {
    log_error("%s: Invalid JSON. [%s] [%s]\n", label, line.c_str(), e.what());
  }
}

std::string log_path(const std::filesystem::path& folder, const std::string& executable) {
  return (folder / (hvx::util::now_formatted("%y-%m-%d_%H-%M-%S") + "_" + executable + ".log")).string();
}

}  // namespace

// --- reporting -----------------------------------------------------------------------

transfer_reporter_impl::transfer_reporter_impl(std::string device_id, std::string path, std::map<int, int> step_base)
    : device_id_(std::move(device_id)), path_(std::move(path)), step_base_(std::move(step_base)) {}

void transfer_reporter_impl::report(int step, double percent, const std::string& message) {
  auto base = step_base_.find(step);
  if (base != step_base_.end()) {
    percent = static_cast<double>(std::lround(percent * (100 - base->second) / 100)) + base->second;
  }
  DfuStatus status;
  status.set_device_id(device_id_);
  status.set_percent(static_cast<float>(percent));
  status.set_step(static_cast<DfuStatus::Step>(step));
  status.set_error_message(message);
  hvx::router::broadcast(path_, status);
}

void transfer_reporter_impl::report_progress(int value, int step) {
  switch (value) {
    case -3: report(DfuStatus::DEVICE_REBOOT_WITH_BUTTON_PRESS_REQUIRED, 0, {}); return;
    case -2: report(DfuStatus::DEVICE_REBOOT_REQUIRED, 0, {}); return;
    case -1: report(DfuStatus::WAITING_DEVICE_REBOOT, 100, {}); return;
    default: report(step, value, {}); return;
  }
}

void transfer_reporter_impl::report_success() { report(DfuStatus::DFU_ENDED, 100, {}); }

void transfer_reporter_impl::report_failure(const std::string& message) { report(DfuStatus::DFU_FAILED, 0, message); }

std::unique_ptr<transfer_reporter> create_transfer_reporter(const std::string& device_id, int mode) {
  if (mode == hvx::devices::enter_fwu_message::language_pack) {
    return std::make_unique<transfer_reporter_impl>(
        device_id, hvx::util::format_with_string(fw_paths::language_pack_status, device_id),
        std::map<int, int>{{DfuStatus::OTA_UPLOADING, language_upload_base}});
  }
  return std::make_unique<transfer_reporter_impl>(device_id, fw_paths::dfu_progress, std::map<int, int>{});
}

language_reporter_factory make_language_reporter_factory() {
  return [](const std::string& box_id, hvx::router::protobuf_responder&) {
    return create_transfer_reporter(box_id, hvx::devices::enter_fwu_message::language_pack);
  };
}

std::filesystem::path updater_program_path(const std::string& executable) {
  return hvx::util::paths::helper_executable(executable);
}

// --- update run --------------------------------------------------------------------------

std::filesystem::path fw_updater_external::default_log_folder() { return hvx::util::paths::agent_log_folder(); }

fw_updater_external::fw_updater_external(const hvx::devices::enter_fwu_message& message,
                                         std::filesystem::path log_folder)
    : log_folder_(std::move(log_folder)), reporter_(create_transfer_reporter(message.device_id, message.mode)) {
  std::string refusal;
  if (hvx::util::try_start_thread(worker_, [this, message] { run(message); }, &refusal)) return;
  // The update serves one request: it fails, naming the thread, as one whose program got no
  // thread does, and its setup takes the task back.
  const std::string what = "the firmware update (" + refusal + ")";
  log_error("FWU: Failed. No thread for %s.\n", what.c_str());
  reporter_->report_failure("No thread for " + what);
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                          "thread constructor failed: " + refusal);
}

fw_updater_external::~fw_updater_external() {
  if (worker_.joinable()) {
    {
      std::lock_guard guard(process_mutex_);
      stopping_ = true;
      if (process_) process_->kill();
    }
    worker_.join();
  }
  process_.reset();
}

void fw_updater_external::run(hvx::devices::enter_fwu_message message) {
  const auto& files = message.files;
  auto done = [&message](bool success) {
    if (message.on_done) message.on_done(success);
  };
  if (files.empty()) {
    // Nothing to install is no success.
    log_error("FWU: No files to install\n");
    reporter_->report_failure("No files to install");
    done(false);
    return;
  }
  std::int64_t total = 0;
  for (const auto& file : files) total += file.weight;
  double start = 0;
  for (const auto& file : files) {
    const double share = total >= 1 ? static_cast<double>(file.weight) * 100.0 / static_cast<double>(total)
                                    : 100.0 / static_cast<double>(files.size());
    const bool succeeded = run_program(file, start, start + share);
    hvx::protocol::util::StringValue program;
    program.set_value(file.executable);
    hvx::router::broadcast(fw_paths::manage_crash_events, program);
    if (!succeeded) {
      done(false);
      return;
    }
    start += share;
  }
  log_info("FWU: Updated successfully.\n");
  reporter_->report_success();
  done(true);
}

bool fw_updater_external::run_program(const hvx::devices::fwu_file& file, double from, double to) {
  result_code_ = -1;
  result_received_ = false;
  no_thread_.clear();
  line_buffer_.clear();
  log_info("FWU: Component [%s] is assigned progress from [%d%%] to [%d%%]\n", file.device_address.c_str(),
           static_cast<int>(from + 0.5), static_cast<int>(to + 0.5));
  const auto program = updater_program_path(file.executable);
  hvx::ipc::subprocess* running = nullptr;
  {
    std::lock_guard guard(process_mutex_);
    if (process_) process_->kill();
    process_.reset();
    if (stopping_) {
      // Stopped between two programs: the rest is not run.
      log_error("FWU: Failed. Broken IPC.\n");
      reporter_->report_failure("IPC");
      return false;
    }
    if (!program.empty()) {
      process_ = hvx::ipc::subprocess::launch(
          program.string(), {"-u", "-t", file.device_address, "-f", file.file_path, "-l",
                             log_path(log_folder_, file.executable)});
    }
    running = process_.get();
  }
  if (running == nullptr) {
    reporter_->report_failure("Failed to launch updater executable");
    return false;
  }
  running->read([this, from, to](const std::string& chunk) {
    take_lines(line_buffer_, chunk, [&](const std::string& line) { handle_line(line, from, to); });
  });
  if (!result_received_ && !no_thread_.empty()) {
    // The program ended for want of a thread (a task limit reached): the failure names it.
    log_error("FWU: Failed. No thread for %s.\n", no_thread_.c_str());
    reporter_->report_failure("No thread for " + no_thread_);
    return false;
  }
  if (!result_received_) {
    log_error("FWU: Failed. Broken IPC.\n");
    reporter_->report_failure("IPC");
    return false;
  }
  if (result_code_ != 0) {
    log_error("FWU: Failed. [%d]\n", result_code_);
    reporter_->report_failure(std::to_string(result_code_));
    return false;
  }
  return true;
}

void fw_updater_external::handle_line(const std::string& line, double from, double to) {
  line_handlers handlers;
  handlers.progress = [this, from, to](int n) {
    if (n < 0) {
      if (hvx::util::log_debug_enabled()) hvx::util::log_debug("FWU: Progress code [%d]\n", n);
      reporter_->report_progress(n, DfuStatus::OTA_UPLOADING);
      last_progress_ = n;
      return;
    }
    const int p = static_cast<int>(from + (to - from) * n / 100.0 + 0.5);
    if (hvx::util::log_debug_enabled()) hvx::util::log_debug("FWU: Upload progress [%d]\n", p);
    if (p != last_progress_) reporter_->report_progress(p, DfuStatus::OTA_UPLOADING);
    last_progress_ = p;
  };
  handlers.result = [this](int code) {
    result_code_ = code;
    result_received_ = true;
  };
  handlers.no_thread = [this](const std::string& refused) { no_thread_ = refused; };
  read_line(line, "FWU", handlers);
}

// --- version query -----------------------------------------------------------------------

fw_version_query::fw_version_query(const configuration& config, std::function<void(const std::string&)> on_version)
    : process_(started_.get_future().share()) {
  if (!on_version) {
    log_error("FW version query is pointless without a callback\n");
    return;
  }
  // A thread the system refuses (a task limit reached) is asked for again on the jobs' timer:
  // the version is read once one can be had, not taken for unknown until the next arrival.
  start_ = std::make_unique<hvx::util::thread_start_retry>(
      "the firmware version query [" + config.target + "]", "its program and its answer",
      hvx::util::thread_start_retry::start_of(mutex_, stopping_, thread_,
                                              [this, config, on_version] { run(config, on_version); }));
}

fw_version_query::~fw_version_query() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  // No try of the start after this one, and none under way.
  start_.reset();
  if (!thread_.joinable()) return;
  process_.wait();
  kill_program();
  thread_.join();
}

void fw_version_query::kill_program() {
  std::lock_guard guard(mutex_);
  if (owned_) owned_->kill();
}

void fw_version_query::run(configuration config, std::function<void(const std::string&)> on_version) {
  hvx::ipc::subprocess* running = nullptr;
  {
    std::lock_guard guard(mutex_);
    const auto program = updater_program_path(config.executable);
    if (!program.empty()) owned_ = hvx::ipc::subprocess::launch(program.string(), {"-v", "-t", config.target});
    running = owned_.get();
  }
  started_.set_value(running);
  std::string version;
  if (running != nullptr) {
    running->read([this](const std::string& chunk) {
      take_lines(line_buffer_, chunk, [&](const std::string& line) { handle_line(line); });
    });
    kill_program();
    if (!result_received_ && !no_thread_.empty()) {
      log_error("Version query failed. No thread for %s.\n", no_thread_.c_str());
    } else if (!result_received_) {
      log_error("Version query failed. Broken IPC.\n");
    } else if (result_code_ != 0) {
      log_error("Version query failed. [%d]\n", result_code_);
    } else {
      version = version_;
    }
  }
  log_info("FW version query finished: [%s]\n", version.c_str());
  on_version(version);
}

void fw_version_query::handle_line(const std::string& line) {
  line_handlers handlers;
  handlers.result = [this](int code) {
    result_code_ = code;
    result_received_ = true;
  };
  handlers.version = [this](const std::string& version) {
    version_ = version;
    result_received_ = true;
  };
  handlers.no_thread = [this](const std::string& refused) { no_thread_ = refused; };
  read_line(line, "Version query", handlers);
}

}  // namespace hvx::updates
