// The implementation of a camera in update mode: its bootloader offers none of the camera's
// controls, so every read answers an empty message and every write fails, without sending
// anything to the camera. The Mirolo family's bootloader also carries the chip's colour code.
#pragma once

#include <cstdint>

#include "agent/devices/rerazu/camera/uvc_device_impl_base.h"

namespace hvx::devices {

class uvc_bootloader : public uvc_device_impl_base {
 public:
  explicit uvc_bootloader(const camera_nameplate& row);
  ~uvc_bootloader() override;

  Rerazu::Capabilities get_capabilities() const override;
  Rerazu::CameraSettings get_camera_settings() override;
  Rerazu::VideoSettings get_video_settings() override;
  Rerazu::AudioSettings get_audio_settings() override;
  Rerazu::KeenframeSettings get_keenframe_settings() override;
  Rerazu::KeenframeSettings get_keenframe_hw_settings() override;
  UsbSpeed get_usb_speed() const override;
  bool set_camera_settings(const Rerazu::CameraSettings& settings, Rerazu::CameraSettings* applied = nullptr) override;
  bool set_video_settings(const Rerazu::VideoSettings& settings, Rerazu::VideoSettings* applied = nullptr) override;
  bool set_audio_settings(const Rerazu::AudioSettings& settings, Rerazu::AudioSettings* applied = nullptr) override;
  bool set_keenframe_settings(Rerazu::KeenframeSettings& settings, int priority_level) override;
  bool set_keenframe_hw_settings(const Rerazu::KeenframeSettings& settings) override;
  void factory_reset() override;
};

class mirolo_bootloader : public uvc_bootloader {
 public:
  mirolo_bootloader(const camera_nameplate& row, std::uint8_t color_code);
  ~mirolo_bootloader() override;
};

}  // namespace hvx::devices
