// What every camera manager, worker thread and camera device of the webcam family is built
// from: the device framework's shared services and the family's own openers and factories.
#pragma once

#include <functional>
#include <memory>

#include "agent/updates/fw_controller.h"
#include "detection/records.hpp"
#include "platform/hid/hid_service.hpp"

namespace hvx::router {
class protobuf_linker;
}

namespace hvx::devices {

class camera_catalog;
class camera_packager;
class hub_registry;
class provisioning_status_provider_interface;
class fw_update_setup;

namespace uvc {
class camera;
}

// Opens the video-control interface of a camera record: a camera object bound to its
// descriptors, or null when the interface cannot be opened.
using camera_opener = std::function<std::unique_ptr<uvc::camera>(const device_detection::usb_info&)>;

struct camera_services {
  const camera_catalog& catalog;
  camera_packager& packager;
  provisioning_status_provider_interface& provider;
  hub_registry& hubs;
  hvx::router::protobuf_linker& linker;
  fw_update_setup* fw_setup;                 // null where the program has no update subsystem
  fw_controller_factory make_fw_controller;  // empty likewise
  camera_opener open_camera;                 // the process's USB device layer when empty
  std::shared_ptr<hvx::platform::hid::hid_service> hid;  // the process's HID layer when null
};

}  // namespace hvx::devices
