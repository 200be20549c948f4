// The webcam family as the device framework takes it: its catalog, the factory of its
// manager and the registration of the manager's observers.
#pragma once

#include "agent/devices/framework/core/device_family.h"
#include "agent/devices/rerazu/camera/camera_services.h"

namespace hvx::devices {

struct camera_family_options {
  fw_controller_factory make_fw_controller;  // none: cameras get no firmware controller
  camera_opener open_camera;                 // none: the process's USB device layer
};

hvx::master::device_family camera_family(camera_family_options options = {});

}  // namespace hvx::devices
