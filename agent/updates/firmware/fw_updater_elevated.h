// A firmware update whose updater programs must run as root: handed to the privileged
// updater, which runs it and announces its end, whose outcome goes to the device family.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "agent/updates/firmware/fw_updater_programs.h"
#include "common/ipc/endpoint_base.h"

namespace hvx::updates {

namespace elevated_paths {
inline constexpr char enter[] = "/internal/elevated/fwu_mode/enter";
inline constexpr char exit[] = "/internal/elevated/fwu_mode/exit";
inline constexpr char exit_notification[] = "/internal/elevated/fwu_mode/exit/notification";
}  // namespace elevated_paths

inline constexpr char fw_update_result_needed[] = "FwUpdateResult needed";

class fw_updater_elevated : public fw_updater_base, public hvx::router::endpoint_base {
 public:
  // Sends the message's files to the updater without waiting for its answer.
  explicit fw_updater_elevated(const hvx::devices::enter_fwu_message& message);
  // Asks the updater to stop a run whose end it has not announced.
  ~fw_updater_elevated() override;

 private:
  hvx::router::request::status on_exit_notification(std::shared_ptr<hvx::router::request> r);

  std::mutex mutex_;
  bool finished_ = false;
  std::function<void(bool)> on_done_;
};

}  // namespace hvx::updates
