// The webcam family's entry into the device framework.
#include "agent/devices/rerazu/camera/camera_family.h"

#include "agent/devices/framework/core/notification_distributor.h"
#include "agent/devices/rerazu/camera/camera_manager.h"
#include "agent/devices/rerazu/camera/uvc_device.h"

namespace hvx::devices {

// Connects the camera manager to the device framework. camera_family returns a device_family whose
// factory builds a manager from the shared catalog and the framework's services, and whose
// observer hook subscribes that manager to HID and camera events. The overload here adds the item
// factory that makes a UVC device for a camera's thread under the thread's key.
std::unique_ptr<camera_module> make_camera_manager(camera_services services) {
  install_uvc_log_bridge();
  return make_camera_manager(std::move(services), [](const camera_services& shared, camera_thread& thread) {
    return make_uvc_device(shared, thread, thread.key());
  });
}

hvx::master::device_family camera_family(camera_family_options options) {
  install_uvc_log_bridge();
  auto catalog = std::make_shared<const camera_catalog>();
  hvx::master::device_family family;
  family.role = family_role::camera;
  family.catalog = catalog;
  // The closure holds its own share of the catalog, so the dereferenced catalog is still there
  // whenever the factory runs, long after camera_family has returned.
  family.make_manager = [catalog, options](const hvx::master::family_services& shared) -> std::unique_ptr<base_manager> {
    return make_camera_manager({*catalog, shared.packager, shared.provider, shared.hubs, shared.linker, shared.fw_setup,
                                options.make_fw_controller, options.open_camera, nullptr});
  };
  family.register_observers = [](base_manager& manager, hvx::master::notification_distributor& distributor) {
    // The reference cast throws std::bad_cast for a manager that is not a camera_module, so this
    // hook must get what make_manager returned.
    auto& cameras = dynamic_cast<camera_module&>(manager);
    distributor.add_hid_observer(&cameras);
    distributor.add_camera_observer(&cameras);
  };
  return family;
}

}  // namespace hvx::devices
