// See fw_updater_elevated.h.
#include "agent/updates/firmware/fw_updater_elevated.h"

#include "common/ipc/router.h"
#include "proto/hvx/protocol/devices.pb.h"
#include "proto/hvx/protocol/updates.pb.h"

namespace hvx::updates {

using hvx::protocol::updates::FwUpdateResult;

fw_updater_elevated::fw_updater_elevated(const hvx::devices::enter_fwu_message& message)
    : on_done_(message.on_done) {
  add_subscribe(elevated_paths::exit_notification, member_handler(&fw_updater_elevated::on_exit_notification));
  hvx::protocol::devices::FwUpdateConfig config;
  config.set_device_id(message.device_id);
  for (const auto& file : message.files) {
    auto* entry = config.add_config_list();
    entry->set_file_path(file.file_path);
    entry->set_device_address(file.device_address);
    entry->set_executable(file.executable);
  }
  hvx::router::set(elevated_paths::enter, config);
}

fw_updater_elevated::~fw_updater_elevated() {
  bool send_exit = false;
  {
    std::lock_guard guard(mutex_);
    send_exit = !finished_;
    finished_ = true;
  }
  if (send_exit) {
    FwUpdateResult result;
    result.set_success(false);
    hvx::router::set(elevated_paths::exit, result);
  }
  remove_routes();
}

hvx::router::request::status fw_updater_elevated::on_exit_notification(std::shared_ptr<hvx::router::request> r) {
  FwUpdateResult result;
  if (!r->get_payload(result)) return r->complete(hvx::protocol::Result::INVALID_ARG, fw_update_result_needed);
  std::function<void(bool)> done;
  {
    std::lock_guard guard(mutex_);
    if (!finished_) done = on_done_;
    finished_ = true;
  }
  if (done) done(result.success());
  return r->complete_success();
}

}  // namespace hvx::updates
