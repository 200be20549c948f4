// The routes of the meeting plug-in and of the provider's integration
// endpoint, which the agent's meeting actions call and the provider serves.
#pragma once

namespace hvx::integration_paths {

// Holds two families of route text as compile-time constants: "/internal/integration/" paths,
// named by their last segment, and "/app/" paths, named by their last two, so teams_mic is
// "/app/teams/mic".
inline constexpr char init[] = "/internal/integration/init";
inline constexpr char mic_toggle[] = "/internal/integration/mic_toggle";
inline constexpr char camera_toggle[] = "/internal/integration/camera_toggle";
inline constexpr char generate_input[] = "/internal/integration/generate_input";
inline constexpr char monitor_scaling[] = "/internal/integration/monitor_scaling";
// Has no zoom counterpart below, so code that swaps "teams" for "zoom" in a path cannot assume
// that every result is listed here.
inline constexpr char teams_status[] = "/app/teams/status";
inline constexpr char teams_mic[] = "/app/teams/mic";
inline constexpr char teams_camera[] = "/app/teams/camera";
inline constexpr char teams_recording[] = "/app/teams/recording";
inline constexpr char teams_chat[] = "/app/teams/chat";
inline constexpr char teams_sharing[] = "/app/teams/sharing";
inline constexpr char teams_meeting[] = "/app/teams/meeting";
inline constexpr char teams_hand[] = "/app/teams/hand";
// From here to zoom_hand the last segments repeat those of the teams routes; only the application
// segment tells them apart, so matching on "mic" alone is ambiguous.
inline constexpr char zoom_mic[] = "/app/zoom/mic";
inline constexpr char zoom_camera[] = "/app/zoom/camera";
inline constexpr char zoom_recording[] = "/app/zoom/recording";
inline constexpr char zoom_chat[] = "/app/zoom/chat";
inline constexpr char zoom_sharing[] = "/app/zoom/sharing";
inline constexpr char zoom_meeting[] = "/app/zoom/meeting";
inline constexpr char zoom_hand[] = "/app/zoom/hand";
inline constexpr char zoom_accept[] = "/app/zoom/accept";
inline constexpr char zoom_decline[] = "/app/zoom/decline";

}  // namespace hvx::integration_paths
