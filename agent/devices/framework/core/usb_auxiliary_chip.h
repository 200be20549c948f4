// An auxiliary chip: a device (a receiver in a dock, for instance) that takes part in
// another device's firmware update and is put into firmware-update mode before it.
#pragma once

#include <string>
#include <vector>

#include "agent/updates/fw_controller.h"
#include "detection/records.hpp"

namespace hvx::devices {

struct usb_auxiliary_chip {
  device_detection::usb_info info;
  std::vector<fw_controller::component_entry> components;
  std::string name;  // what the setup registers the chip's thread under; empty for the chips
                     // a family detects itself
};

}  // namespace hvx::devices
