// The implementation of a camera in normal operation: owns the bound UVC camera object and
// turns the protocol's webcam messages into control reads and writes, each only where the
// camera's catalog row and the camera's own answers allow it. Runs on the camera's worker.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "agent/devices/rerazu/camera/uvc_device_impl_base.h"
#include "uvc/camera.h"

namespace hvx::devices {

// What a setter made of the settings it was given: the fields it applied (written, or taken
// on purpose without a write), and whether every write it tried succeeded.
template <typename Message>
struct applied_fields {
  using Setting = hvx::protocol::devices::Rerazu::Setting;
  explicit applied_fields(const Message& asked) : asked(asked) {}

  // A write that failed fails the setter; returns whether it was written.
  bool count(bool written) {
    if (!written) result = false;
    return written;
  }
  // A setting field, kept as asked when its write succeeded.
  void write(bool written, Setting* (Message::*field)(), const Setting& value) {
    if (count(written)) *(done.*field)() = value;
  }
  // The setter's result. Settings of which nothing was applied fail too: an invalid value is
  // written nowhere and must not count as set.
  bool finish(Message* applied) {
    if (applied) *applied = done;
    return result && (done.ByteSizeLong() > 0 || asked.ByteSizeLong() == 0);
  }

  const Message& asked;
  Message done;
  bool result = true;
};

class uvc_device_impl final : public uvc_device_impl_base {
 public:
  // The camera object is already bound to its descriptors; the release text is the camera's
  // USB release number ("01.10"). Reads the versions and the capabilities once; what cannot
  // be read stays empty.
  uvc_device_impl(std::unique_ptr<uvc::camera>&& camera, const camera_nameplate& row,
                  const std::string& release_text);
  ~uvc_device_impl() override;

  Rerazu::Capabilities get_capabilities() const override { return capabilities_; }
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
  bool cut_off() override { return camera_->platform && camera_->platform->interrupted(); }

 private:
  void read_versions(const std::string& release_text);
  bool read_main_version_fallbacks(const std::string& release_text);
  void build_capabilities();
  void build_processing_capabilities(Rerazu::VideoCapability& video);
  void build_terminal_capabilities(Rerazu::CameraCapability& camera_part);
  void build_videopipe_capabilities(Rerazu::CameraCapability& camera_part, Rerazu::VideoCapability& video);
  // The anti-flicker value of a power-line code, or nothing (logged) for the codes the
  // row's quirk leaves out and for unknown codes.
  std::optional<std::uint32_t> anti_flicker_of_code(std::uint8_t code) const;
  bool write_anti_flicker(std::uint32_t value, bool& result);
  void write_camera_terminal(const Rerazu::CameraSettings& settings, applied_fields<Rerazu::CameraSettings>& out);
  void write_peripheral(const Rerazu::CameraSettings& settings, applied_fields<Rerazu::CameraSettings>& out);

  std::unique_ptr<uvc::camera> camera_;
};

}  // namespace hvx::devices
