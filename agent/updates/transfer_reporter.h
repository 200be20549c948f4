// What the device families use of the update subsystem's transfer reporter: the progress and
// failures of one transfer to a device, broadcast to the user interface as DfuStatus. The
// firmware form broadcasts on "/dfu_progress"; the language-pack form on
// "/updates/%s/language_pack/set/status" (the box id), its uploads scaled into 5 to 100 %
// (agent/updates/firmware/fw_updater_programs.h makes both).
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace hvx::router {
class protobuf_responder;
}

namespace hvx::updates {

class transfer_reporter {
 public:
  virtual ~transfer_reporter() = default;
  // The percent of the step (a hvx.protocol.dfu.DfuStatus.Step); -1, -2 and -3 stand for the
  // reboot the device waits for, a required reboot and one that needs a button press.
  virtual void report_progress(int value, int step) = 0;
  // DFU_ENDED at 100 %.
  virtual void report_success() = 0;
  // DFU_FAILED at 0 % with the message.
  virtual void report_failure(const std::string& message) = 0;
};

// The language-pack reporter of a box.
using language_reporter_factory =
    std::function<std::unique_ptr<transfer_reporter>(const std::string& box_id, hvx::router::protobuf_responder& responder)>;

}  // namespace hvx::updates
