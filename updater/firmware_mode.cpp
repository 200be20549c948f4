// The firmware-update mode; see firmware_mode.h.
#include "updater/firmware_mode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "agent/updates/firmware/fw_updater_elevated.h"
#include "agent/updates/crash/crash_projects.h"
#include "agent/updates/firmware/fw_updater_programs.h"
#include "common/ipc/router.h"
#include "common/util/log.h"
#include "common/util/paths.h"
#include "platform/files.h"
#include "updater/updater_main.h"
#include "proto/hvx/protocol/updates.pb.h"

namespace hvx::updates {

namespace {

using hvx::protocol::Result;
using hvx::protocol::updates::FwUpdateResult;
namespace elevated = hvx::updates::elevated_paths;

bool root_file_in_updates(const std::string& file) {
  std::filesystem::path const path(file);
  if (path.lexically_normal() != path || path.parent_path() != hvx::util::paths::updates_folder()) return false;
  struct stat st {};
  return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0;
}

// Root runs only the suite's firmware updaters: the programs of the crash-report
// project table's updater rows, each as root placed it.
bool firmware_updater_name(const std::string& executable) {
  auto const type = hvx::sentry::find_project(executable).type;
  return type >= hvx::sentry::project_type::vortel_updater && type <= hvx::sentry::project_type::halvo_dongle_updater;
}

bool trusted_program(const std::string& executable) {
  if (!firmware_updater_name(executable)) return false;
  auto const program = updater_program_path(executable);
  if (program.empty()) return false;
  int error = 0;
  int fd = hvx::platform::open_trusted_file(program, &error);
  if (fd < 0) return false;
  ::close(fd);
  return hvx::platform::check_trusted_folders(program.parent_path()) == 0;
}


}  // namespace

bool acceptable_components(const hvx::protocol::devices::FwUpdateConfig& config) {
  if (config.config_list().empty()) {
    hvx::util::log_error("FWU: no component to update\n");
    return false;
  }
  for (auto const& c : config.config_list()) {
    if (!root_file_in_updates(c.file_path())) {
      hvx::util::log_error("FWU: [%s] is no file of the protected updates folder\n", c.file_path().c_str());
      return false;
    }
    if (!trusted_program(c.executable())) {
      hvx::util::log_error("FWU: updater program [%s] is not trusted\n", c.executable().c_str());
      return false;
    }
  }
  return true;
}

updates_external_fwu::updates_external_fwu() {
  add_set(elevated::enter, member_handler(&updates_external_fwu::on_enter_fwu),
          std::make_shared<hvx::protocol::devices::FwUpdateConfig>());
  add_set(elevated::exit, member_handler(&updates_external_fwu::on_exit_fwu), std::make_shared<FwUpdateResult>());
  add_broadcast(fw_paths::dfu_progress, nullptr);
  add_broadcast(elevated::exit_notification, nullptr);
}

updates_external_fwu::~updates_external_fwu() {
  remove_routes();
  end_running();
}

bool updates_external_fwu::end_running() {
  numbers_->current.store(0);
  auto run = std::move(running_);
  return run != nullptr;  // destroyed here: its program is killed and its thread joined
}

hvx::router::request::status updates_external_fwu::on_enter_fwu(request_ptr r) {
  hvx::util::log_info("Entering elevated FWU mode\n");
  hvx::protocol::devices::FwUpdateConfig config;
  if (!r->get_payload(config) || !acceptable_components(config)) {
    return r->complete(Result::INVALID_ARG, fwu_texts::config_needed);
  }
  hvx::devices::enter_fwu_message message;
  message.device_id = config.device_id();
  message.mode = hvx::devices::enter_fwu_message::elevated_update;
  for (auto const& c : config.config_list()) {
    message.files.push_back({c.file_path(), c.device_address(), c.executable(), 0});
  }
  std::uint64_t const number = next_number_++;
  message.on_done = [shared = numbers_, number](bool success) {
    // The end of an update that has been replaced or ended is no one's.
    if (shared->current.load() != number) return;
    {
      std::lock_guard lock(shared->mutex);
      shared->ends.push_back(number);
    }
    FwUpdateResult result;
    result.set_success(success);
    hvx::router::set(elevated::exit, result);
  };
  // The old update, if any, is ended after the new one is in place; one that gets no thread is
  // not in place, and the old one runs on.
  std::uint64_t const previous_number = numbers_->current.exchange(number);
  std::unique_ptr<fw_updater_external> update;
  try {
    update = std::make_unique<fw_updater_external>(message, hvx::util::paths::updater_log_folder());
  } catch (const std::system_error& e) {
    numbers_->current.store(previous_number);
    hvx::util::log_error("FWU: no thread for the update (%s): it is not started\n", e.what());
    return r->complete(Result::FAULTED, fwu_texts::no_thread);
  }
  auto previous = std::move(running_);
  running_ = std::move(update);
  running_user_ = hvx::updater::requesting_user(*r);
  previous.reset();
  return r->complete_success();
}

hvx::router::request::status updates_external_fwu::on_exit_fwu(request_ptr r) {
  hvx::util::log_info("Exiting elevated FWU mode\n");
  FwUpdateResult result;
  if (!r->get_payload(result)) return r->complete(Result::INVALID_ARG, fwu_texts::result_needed);
  // An agent ends only an update of its own user (root's ends any): to
  // another user's it is as if none ran.
  if (auto const user = r->sender_uid(); user && *user != 0 && running_ && *user != running_user_) {
    hvx::util::log_warn("FWU: the update of user [%u] is not ended for user [%u]\n",
                        static_cast<unsigned>(running_user_), static_cast<unsigned>(*user));
    return r->complete_success();
  }
  // The updater's own exit request ends only the update that sent it: one
  // that was replaced meanwhile leaves its successor running.
  if (!r->sender_uid()) {
    std::uint64_t number = 0;
    {
      std::lock_guard lock(numbers_->mutex);
      if (!numbers_->ends.empty()) {
        number = numbers_->ends.front();
        numbers_->ends.pop_front();
      }
    }
    if (number != 0 && number != numbers_->current.load()) return r->complete_success();
  }
  if (end_running()) hvx::router::broadcast(elevated::exit_notification, result);
  return r->complete_success();
}

}  // namespace hvx::updates
