// The own version texts of the firmware updater programs: what each answers to a version
// query without a target, and the release its crash reports carry.
#pragma once

namespace hvx::util::updater_versions {

inline constexpr const char* vortel_updater = "1.2.33";
inline constexpr const char* vexo_updater = "1.2.2";
inline constexpr const char* halvo_dongle_updater = "1.2.14";
inline constexpr const char* camera_fw_updater = "1.0.38";
inline constexpr const char* headset_cable_updater = "1.0.22";
inline constexpr const char* zubrik_realtek_updater = "1.0.25";
inline constexpr const char* tarsk_updater = "1.2.16";
inline constexpr const char* quenzal_updater = "1.0.19";
inline constexpr const char* mirolo_updater = "1.4.14";
inline constexpr const char* plenko_updater = "1.0.19";

}  // namespace hvx::util::updater_versions
