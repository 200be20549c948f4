// One UVC camera: every known extension-unit group plus the camera terminal and the
// processing unit, all sending through the camera's platform.
#pragma once

#include <memory>

#include "uvc/ait_custom.h"
#include "uvc/extension_units.h"
#include "uvc/platform_impl.h"
#include "uvc/standard_units.h"

namespace hvx::devices::uvc {

class camera {
 public:
  virtual units::camera_terminal& camera_terminal() = 0;
  virtual units::processing& processing_unit() = 0;
  virtual ~camera();

  camera(camera const&) = delete;
  camera& operator=(camera const&) = delete;

  // Opens the platform on the handle and binds the units to the camera's descriptors.
  bool init(std::shared_ptr<native_handle> handle);

  // Constructed first, destroyed last: every control sends through it.
  std::unique_ptr<platform_impl> platform;

  xu::device_information device_information;
  xu::videopipe_control videopipe;
  xu::peripheral_control peripheral;
  xu::app_settings app_settings;
  xu::video_statistics video_statistics;
  xu::test_debug test_debug;
  xu::ait_custom ait_custom;
  xu::extension_unit microsoft;
  xu::elgato elgato;
  xu::realtek realtek;
  xu::tevrin_camera_control tevrin_camera;
  xu::lenovo_smart lenovo_smart;
  xu::huddly_iq huddly_iq;

 protected:
  explicit camera(std::unique_ptr<platform_impl> platform_object);

 private:
  void bind_extension_units(topology_info const& topology);
};

template <typename Platform>
class raw_camera : public camera {
 public:
  raw_camera() : raw_camera(std::make_unique<Platform>()) {}
  explicit raw_camera(std::unique_ptr<Platform> platform_object)
      : camera(std::move(platform_object)), terminal(*platform), processing(*platform) {}

  units::camera_terminal& camera_terminal() override { return terminal; }
  units::processing& processing_unit() override { return processing; }

  // The platform as its own class, for callers that made it (tests, the updater).
  Platform& platform_object() { return static_cast<Platform&>(*platform); }

  raw_camera_terminal terminal;
  raw_processing_unit processing;
};

}  // namespace hvx::devices::uvc
