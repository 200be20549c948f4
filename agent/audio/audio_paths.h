// The routes of a headset's audio devices; "%s" is the device id.
#pragma once

namespace hvx::audio::paths {

inline constexpr char volume[] = "/audio/%s/volume";
inline constexpr char make_default[] = "/audio/%s/make_default";
inline constexpr char start_meter[] = "/audio/%s/start_meter";
inline constexpr char stop_meter[] = "/audio/%s/stop_meter";
inline constexpr char volume_notifications[] = "/audio/%s/volume_notifications";
inline constexpr char meter_notification[] = "/audio/%s/meter_notification";

}  // namespace hvx::audio::paths
