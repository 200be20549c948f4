// The camera, video and audio settings as the routes and the settings store handle them
// alike: the stored value's name, the route, the sub-message of Rerazu.Settings and the
// implementation operation that applies it.
#pragma once

#include "agent/devices/rerazu/camera/uvc_device_impl_base.h"
#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::devices {

// Route paths of a camera; "%s" is the device id.
namespace camera_paths {
inline constexpr char common_settings[] = "/devices/%s/common_settings";
inline constexpr char camera_settings[] = "/devices/%s/uvc_camera_settings";
inline constexpr char video_settings[] = "/devices/%s/uvc_video_settings";
inline constexpr char audio_settings[] = "/devices/%s/uvc_audio_settings";
inline constexpr char keenframe_settings[] = "/devices/%s/uvc_keenframe_settings";
inline constexpr char capabilities[] = "/devices/%s/uvc_capabilities";
inline constexpr char start_streaming[] = "/devices/%s/uvc_start_streaming";
inline constexpr char factory_reset[] = "/devices/%s/factory_reset";
inline constexpr char notification[] = "/devices/%s/uvc_settings/notification";
}  // namespace camera_paths

// Names of a camera's values in the per-device settings store.
namespace camera_settings_names {
inline constexpr char common_settings[] = "common_settings";
inline constexpr char camera_settings[] = "camera_settings";
inline constexpr char video_settings[] = "video_settings";
inline constexpr char audio_settings[] = "audio_settings";
inline constexpr char keenframe_settings[] = "keenframe_settings";
}  // namespace camera_settings_names

std::string camera_route(const char* path_format, const std::string& device_id);

template <typename Record>
struct settings_record;

template <>
struct settings_record<hvx::protocol::devices::Rerazu::CameraSettings> {
  using message = hvx::protocol::devices::Rerazu::CameraSettings;
  static constexpr const char* name = camera_settings_names::camera_settings;
  static constexpr const char* path = camera_paths::camera_settings;
  static constexpr const char* rejected_text = "Set webcam Camera data failed";
  static const message& of(const hvx::protocol::devices::Rerazu::Settings& s) { return s.camera_settings(); }
  static message* in(hvx::protocol::devices::Rerazu::Settings& s) { return s.mutable_camera_settings(); }
  static message read(uvc_device_impl_base& impl) { return impl.get_camera_settings(); }
  static bool apply(uvc_device_impl_base& impl, const message& m, message* applied = nullptr) {
    return impl.set_camera_settings(m, applied);
  }
};

template <>
struct settings_record<hvx::protocol::devices::Rerazu::VideoSettings> {
  using message = hvx::protocol::devices::Rerazu::VideoSettings;
  static constexpr const char* name = camera_settings_names::video_settings;
  static constexpr const char* path = camera_paths::video_settings;
  static constexpr const char* rejected_text = "Set webcam Video data failed";
  static const message& of(const hvx::protocol::devices::Rerazu::Settings& s) { return s.video_settings(); }
  static message* in(hvx::protocol::devices::Rerazu::Settings& s) { return s.mutable_video_settings(); }
  static message read(uvc_device_impl_base& impl) { return impl.get_video_settings(); }
  static bool apply(uvc_device_impl_base& impl, const message& m, message* applied = nullptr) {
    return impl.set_video_settings(m, applied);
  }
};

template <>
struct settings_record<hvx::protocol::devices::Rerazu::AudioSettings> {
  using message = hvx::protocol::devices::Rerazu::AudioSettings;
  static constexpr const char* name = camera_settings_names::audio_settings;
  static constexpr const char* path = camera_paths::audio_settings;
  static constexpr const char* rejected_text = "Set webcam Audio data failed";
  static const message& of(const hvx::protocol::devices::Rerazu::Settings& s) { return s.audio_settings(); }
  static message* in(hvx::protocol::devices::Rerazu::Settings& s) { return s.mutable_audio_settings(); }
  static message read(uvc_device_impl_base& impl) { return impl.get_audio_settings(); }
  static bool apply(uvc_device_impl_base& impl, const message& m, message* applied = nullptr) {
    return impl.set_audio_settings(m, applied);
  }
};

}  // namespace hvx::devices
