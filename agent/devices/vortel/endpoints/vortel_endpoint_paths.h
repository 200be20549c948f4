// The route paths of the headset's feature endpoints, "%s" standing for the device id (or, for
// a secondary earbud's battery, its transport path). The device's own routes keep theirs in
// vortelpp_device.h.
#pragma once

namespace hvx::devices::vortel_endpoint_paths {

// Both sides of a route take the same constant here: an endpoint registers it through path(), and
// its broadcasts fill the same pattern again, so the two cannot drift apart. Clients address these
// strings, so a changed text is a changed route for them. With an id of "7" this one becomes
// "/devices/7/audio/mute".
inline constexpr char mute[] = "/devices/%s/audio/mute";
inline constexpr char anc[] = "/devices/%s/audio/anc";
inline constexpr char anc_button_customization[] = "/devices/%s/audio/anc_button_customization";
inline constexpr char sidetone[] = "/devices/%s/audio/sidetone";
inline constexpr char sidetone_level[] = "/devices/%s/audio/sidetone_level";
inline constexpr char sbc_bitpool[] = "/devices/%s/audio/sbc_bitpool";
inline constexpr char earcon_notification[] = "/devices/%s/earcon/notification";
inline constexpr char language_pack_list[] = "/devices/%s/language_pack/available_list";
inline constexpr char language_pack_set[] = "/devices/%s/language_pack/set";
// GET only; the reply lists at most one entry, the one for button 0.
inline constexpr char buttons_settings[] = "/devices/%s/buttons_settings";
// SET only, and for one button per request; a request without a readable index means button 0.
inline constexpr char buttons_restore_defaults[] = "/devices/%s/buttons_settings/restore_defaults";
// A GET that needs a payload, since the button index travels in the message and not in the path.
inline constexpr char button_capability[] = "/devices/%s/button_capability";
// Carries all four press types of a button at once, while the individual route below reads or
// changes a single one.
inline constexpr char button_customization[] = "/devices/%s/button_customization";
inline constexpr char button_customization_individual[] = "/devices/%s/button_customization_individual";
inline constexpr char connection_history_list[] = "/devices/%s/bt/connection_history_list";
inline constexpr char remove_from_history[] = "/devices/%s/bt/remove_from_history";
inline constexpr char bt_mute_status[] = "/devices/%s/bt/mute_status";
inline constexpr char connected_num[] = "/devices/%s/bt/connected_num";
inline constexpr char audio_active_device[] = "/devices/%s/bt/audio_active_device";
inline constexpr char connection_changed[] = "/devices/%s/bt/notification/connection_changed";
inline constexpr char audio_changed[] = "/devices/%s/bt/notification/audio_changed";
// Commands arrive here by subscription. Their outcome is not in the reply but follows as
// broadcasts on bt_state.
inline constexpr char bt_command[] = "/devices/%s/bt_command";
inline constexpr char bt_state[] = "/devices/%s/bt_state";
inline constexpr char anti_startle[] = "/devices/%s/anti_startle";
inline constexpr char noise_exposure[] = "/devices/%s/noise_exposure";
inline constexpr char noise_reduction[] = "/devices/%s/noise_reduction";
inline constexpr char auto_answer[] = "/devices/%s/auto_answer";
inline constexpr char auto_mute[] = "/devices/%s/auto_mute";
inline constexpr char ear_detection[] = "/devices/%s/ear_detection";
inline constexpr char active_eq[] = "/devices/%s/active_eq";
inline constexpr char parametrized_eq[] = "/devices/%s/parametrized_eq";
// Registered only when the headset has the battery saver feature, independently of the battery
// state route.
inline constexpr char battery_saver[] = "/devices/%s/battery_saver";
inline constexpr char mic_eq[] = "/devices/%s/mic_eq";
inline constexpr char immersive_call[] = "/devices/%s/immersive_call";
inline constexpr char wind_detected[] = "/devices/%s/wind_detected";
// The device framework's common battery route.
inline constexpr char battery_state[] = "/battery_state/%s";

}  // namespace hvx::devices::vortel_endpoint_paths
