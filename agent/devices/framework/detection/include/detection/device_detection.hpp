// The detection owner: from one detection configuration it starts the HID, USB, camera,
// Bluetooth and audio detectors, and stops them again when destroyed. Detection restarts by
// destroying the owner and creating a new one; at most one owner exists at a time.
#pragma once

#include <memory>

#include "detection/detection_config.hpp"
#include "detection/scheduler.hpp"

namespace hvx::platform::hid {
class hid_service;
}
namespace hvx::platform::usb {
class usb_service;
}
namespace hvx::platform::audio {
class audio_system;
}

namespace device_detection {

class bluetooth_detector;

class device_detection_base {
 public:
  virtual ~device_detection_base() = default;
};

// The services the owner's detectors run on; null services leave that detector absent.
struct detection_services {
  scheduler* sched = nullptr;  // the main run loop
  std::shared_ptr<hvx::platform::hid::hid_service> hid;
  std::shared_ptr<hvx::platform::usb::usb_service> usb;
  std::shared_ptr<hvx::platform::audio::audio_system> audio;
  bluetooth_detector* bluetooth = nullptr;  // the process-wide one
};

// The process's device layers (bus or kernel, as chosen at start-up) on the given scheduler,
// with the process-wide Bluetooth detector when it exists.
detection_services platform_detection_services(scheduler& sched, bluetooth_detector* bluetooth = nullptr);

std::unique_ptr<device_detection_base> make_device_detection(const detection_config& config, const detection_services& services);

}  // namespace device_detection
