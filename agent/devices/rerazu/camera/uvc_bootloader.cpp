// Cameras in update mode: empty answers, refused writes.
#include "agent/devices/rerazu/camera/uvc_bootloader.h"

namespace hvx::devices {

uvc_bootloader::uvc_bootloader(const camera_nameplate& row) : uvc_device_impl_base(row) {}
uvc_bootloader::~uvc_bootloader() = default;

uvc_bootloader::Rerazu::Capabilities uvc_bootloader::get_capabilities() const { return {}; }
uvc_bootloader::Rerazu::CameraSettings uvc_bootloader::get_camera_settings() { return {}; }
uvc_bootloader::Rerazu::VideoSettings uvc_bootloader::get_video_settings() { return {}; }
uvc_bootloader::Rerazu::AudioSettings uvc_bootloader::get_audio_settings() { return {}; }
uvc_bootloader::Rerazu::KeenframeSettings uvc_bootloader::get_keenframe_settings() { return {}; }
uvc_bootloader::Rerazu::KeenframeSettings uvc_bootloader::get_keenframe_hw_settings() { return {}; }
uvc_bootloader::UsbSpeed uvc_bootloader::get_usb_speed() const { return hvx::protocol::devices::INVALID_SPEED; }
bool uvc_bootloader::set_camera_settings(const Rerazu::CameraSettings&, Rerazu::CameraSettings*) { return false; }
bool uvc_bootloader::set_video_settings(const Rerazu::VideoSettings&, Rerazu::VideoSettings*) { return false; }
bool uvc_bootloader::set_audio_settings(const Rerazu::AudioSettings&, Rerazu::AudioSettings*) { return false; }
bool uvc_bootloader::set_keenframe_settings(Rerazu::KeenframeSettings&, int) { return false; }
bool uvc_bootloader::set_keenframe_hw_settings(const Rerazu::KeenframeSettings&) { return false; }
void uvc_bootloader::factory_reset() {}

mirolo_bootloader::mirolo_bootloader(const camera_nameplate& row, std::uint8_t color_code) : uvc_bootloader(row) {
  device_color_code_ = color_code;
}
mirolo_bootloader::~mirolo_bootloader() = default;

}  // namespace hvx::devices
