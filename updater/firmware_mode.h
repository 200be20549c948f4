// The updater's firmware-update mode: the family's updater programs run as
// root, one component after another, on images that the verified copy put
// into the protected updates folder; progress goes out on "/dfu_progress" and
// the end of the mode once on "/internal/elevated/fwu_mode/exit/notification".
//
// Root runs only what root placed: every component's file must be a regular
// file of root's directly in the updates folder (no link), and its program one
// of the suite's firmware updaters (the crash-report project table's updater
// programs) as a trusted file of the executables folder. Each update carries
// a number; the end that a replaced or ended update still reports is dropped,
// so it never ends its successor. An agent's exit ends only an update that its
// own user entered (root's ends any).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "common/ipc/endpoint_base.h"
#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::updates {

class fw_updater_external;

namespace fwu_texts {
inline constexpr char config_needed[] = "FwUpdateConfig needed";
inline constexpr char result_needed[] = "FwUpdateResult needed";
inline constexpr char no_thread[] = "firmware update couldn't start";
}  // namespace fwu_texts

// Whether root may run the components: a non-empty list of root's regular
// files in the updates folder, each with a trusted program.
bool acceptable_components(const hvx::protocol::devices::FwUpdateConfig& config);

class updates_external_fwu : public hvx::router::endpoint_base {
 public:
  updates_external_fwu();
  // Ends a running update without a notification.
  ~updates_external_fwu() override;

 private:
  using request_ptr = std::shared_ptr<hvx::router::request>;
  hvx::router::request::status on_enter_fwu(request_ptr r);
  hvx::router::request::status on_exit_fwu(request_ptr r);
  // Takes the running update out and destroys it; what it still reports is dropped.
  bool end_running();

  // What the updates' threads share with the handlers.
  struct numbers {
    std::atomic<std::uint64_t> current{0};  // the running update's, 0 when none
    std::mutex mutex;
    std::deque<std::uint64_t> ends;  // the updates whose own exit requests are on their way, in order
  };

  std::unique_ptr<fw_updater_external> running_;
  uid_t running_user_ = 0;  // who entered the running update
  std::uint64_t next_number_ = 1;
  std::shared_ptr<numbers> numbers_ = std::make_shared<numbers>();
};

}  // namespace hvx::updates
