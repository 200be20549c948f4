// The routes of the provider's highlight endpoint, which the agent's
// presenter triggers call and the provider serves.
#pragma once

namespace hvx::glarion_paths {

// Gives each route under "/internal/glarion/" one compile-time constant, so that the calling and
// the serving side can spell a path identically; each constant's name is the last segment of its
// path.
inline constexpr char start_effect[] = "/internal/glarion/start_effect";
inline constexpr char stop_effect[] = "/internal/glarion/stop_effect";
inline constexpr char change_effect[] = "/internal/glarion/change_effect";
inline constexpr char on_effect_changed[] = "/internal/glarion/on_effect_changed";
inline constexpr char set_cursor_position[] = "/internal/glarion/set_cursor_position";
inline constexpr char settings[] = "/internal/glarion/settings";
// A route of its own beside stop_effect: the two strings differ, so a handler registered under one
// exact path does not answer for the other.
inline constexpr char stop_frozen_effect[] = "/internal/glarion/stop_frozen_effect";
inline constexpr char start_focus_screen[] = "/internal/glarion/start_focus_screen";
inline constexpr char stop_focus_screen[] = "/internal/glarion/stop_focus_screen";
inline constexpr char recenter_effect[] = "/internal/glarion/recenter_effect";
inline constexpr char set_presentation_status[] = "/internal/glarion/set_presentation_status";
inline constexpr char start_presentation[] = "/internal/glarion/start_presentation";
inline constexpr char stop_presentation[] = "/internal/glarion/stop_presentation";
// These are char arrays, so == between two of them compares addresses; compare text through
// std::string or std::string_view.
inline constexpr char screen_recording_permission[] = "/internal/glarion/screen_recording_permission";

}  // namespace hvx::glarion_paths
