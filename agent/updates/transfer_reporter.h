// What the device families use of the update subsystem's transfer reporter: the progress and
// failures of one transfer to a device, broadcast to the user interface. The language-pack
// form broadcasts DfuStatus on "/updates/%s/language_pack/set/status" (the box id) and scales
// the percent of OTA_UPLOADING into 5 to 100.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "proto/hvx/protocol/dfu.pb.h"

namespace hvx::router {
class protobuf_responder;
}

namespace hvx::updates {

class transfer_reporter {
 public:
  virtual ~transfer_reporter() = default;
  // The percent of the step; -1, -2 and -3 stand for a reboot, a required reboot and one that
  // needs a button press.
  virtual void report(int percent, hvx::protocol::dfu::DfuStatus::Step step) = 0;
};

// The language-pack reporter of a box, broadcasting through the responder.
using language_reporter_factory =
    std::function<std::unique_ptr<transfer_reporter>(const std::string& box_id, hvx::router::protobuf_responder& responder)>;

}  // namespace hvx::updates
