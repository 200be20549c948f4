// The dock family as the device framework takes it: the dock catalogue and the factory of its
// manager, which observes the docks' HID interfaces.
#pragma once

#include "agent/devices/framework/core/device_family.h"

namespace hvx::devices {

hvx::master::device_family drosk_family();

}  // namespace hvx::devices
