// The one object through which a camera device reads and writes its camera: the firmware
// versions, the capabilities and the camera, video, audio and auto-framing settings. Normal
// cameras get uvc_device_impl; cameras in update mode a bootloader with empty answers.
#pragma once

#include <cstdint>
#include <string>

#include "agent/devices/framework/core/packager/item_entries.h"
#include "agent/devices/rerazu/camera/camera_catalog.h"
#include "hardware_device/device_types.hpp"
#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::devices {

// The box of the camera reads the versions, colour code and link speed through the
// packager's camera view.
class uvc_device_impl_base : public hvx::packager::camera_source {
 public:
  using Rerazu = hvx::protocol::devices::Rerazu;
  using UsbSpeed = hvx::protocol::devices::UsbSpeed;

  explicit uvc_device_impl_base(const camera_nameplate& row);
  ~uvc_device_impl_base() override;
  uvc_device_impl_base(const uvc_device_impl_base&) = delete;
  uvc_device_impl_base& operator=(const uvc_device_impl_base&) = delete;

  virtual Rerazu::Capabilities get_capabilities() const = 0;
  virtual Rerazu::CameraSettings get_camera_settings() = 0;
  virtual Rerazu::VideoSettings get_video_settings() = 0;
  virtual Rerazu::AudioSettings get_audio_settings() = 0;
  virtual Rerazu::KeenframeSettings get_keenframe_settings() = 0;
  virtual Rerazu::KeenframeSettings get_keenframe_hw_settings() = 0;
  // Const because the packager asks it through its read-only view; it touches nothing
  // but the platform's speed query.
  virtual UsbSpeed get_usb_speed() const = 0;
  // Each setter applies what the camera allows and fills `applied` with the fields it took;
  // false when a write failed or when nothing of non-empty settings could be applied.
  virtual bool set_camera_settings(const Rerazu::CameraSettings& settings,
                                   Rerazu::CameraSettings* applied = nullptr) = 0;
  virtual bool set_video_settings(const Rerazu::VideoSettings& settings, Rerazu::VideoSettings* applied = nullptr) = 0;
  virtual bool set_audio_settings(const Rerazu::AudioSettings& settings, Rerazu::AudioSettings* applied = nullptr) = 0;
  // Leaves the camera's record in place, and hands it back in settings, when the camera
  // holds one of higher priority.
  virtual bool set_keenframe_settings(Rerazu::KeenframeSettings& settings, int priority_level) = 0;
  virtual bool set_keenframe_hw_settings(const Rerazu::KeenframeSettings& settings) = 0;
  virtual void factory_reset() = 0;
  // Whether the camera's requests fail now without reaching it: the camera went (a request
  // found it gone, or its removal waits on the worker) or the host is stopping. What a read gave
  // since is not the camera's.
  virtual bool cut_off() { return false; }

  // 1: the camera keeps its own settings and the suite stores only the exposure of a camera
  // stored per serial number; 0: the suite keeps every setting.
  int persistence_mode() const;

  std::uint8_t device_color_code() const { return device_color_code_; }
  const hardware_device::ComponentsVersion& versions() const { return versions_; }
  const std::string& hardware_revision_text() const { return hardware_revision_; }
  const camera_nameplate& nameplate() const { return nameplate_; }

  // hvx::packager::camera_source
  int color_code() const override { return device_color_code_; }
  hardware_device::ComponentsVersion components_version() const override { return versions_; }
  // The hardware revision's four hexadecimal digits as the number they write; 0 when the
  // camera gave none.
  std::uint32_t hardware_revision() const override;
  hvx::protocol::devices::UsbSpeed usb_speed() const override { return get_usb_speed(); }

 protected:
  std::uint8_t device_color_code_ = 0;
  hardware_device::ComponentsVersion versions_;
  std::string hardware_revision_;
  camera_nameplate nameplate_;
  Rerazu::Capabilities capabilities_;
};

}  // namespace hvx::devices
