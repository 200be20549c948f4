// The Vexo family as the device framework takes it: its catalogue, the factory of its
// manager and the registration of the manager's observers (HID interfaces and devices linked
// through a receiver).
#pragma once

#include "agent/devices/framework/core/device_family.h"
#include "agent/devices/vexo/device/vexo_manager.h"

namespace hvx::devices {

struct vexo_family_options {
  fw_controller_factory make_fw_controller;  // none: Vexo devices get no firmware controller
  vexo_device_options device;
  vexo_manager::transport_factory make_transport;  // none: the transport of the record
};

hvx::master::device_family vexo_family(vexo_family_options options = {});

}  // namespace hvx::devices
