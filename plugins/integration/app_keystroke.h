// Keyboard shortcuts sent to Zoom and Microsoft Teams: the window finders
// that check for a meeting window (and, for Teams, bring it forward), and
// the key press and release sent to the chosen window, whether or not it is
// in front. Synchronous, on the caller's thread (the main thread).
#pragma once

#include "platform/queries/window_system.h"

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace hvx {

inline constexpr char zoom_bundle_id[] = "us.zoom.xos";
inline constexpr char teams_bundle_id[] = "com.microsoft.teams2";

// The windows of the first running application of a bundle identifier whose
// window list can be read.
class windows_attribute_holder {
public:
    explicit windows_attribute_holder(std::string const& bundle_identifier);

    pid_t pid = 0;
    // Empty when no application was found.
    std::optional<std::vector<hvx::platform::desktop::app_window>> windows;
};

// The title of one window; none when it has no title.
class title_attribute_holder {
public:
    explicit title_attribute_holder(hvx::platform::desktop::app_window const* window);

    std::optional<std::string> title;
};

// The main views of the window of Teams, in the languages it comes in.
std::set<std::string> const& teams_main_window_titles();

bool post_zoom_message(std::uint16_t key, std::uint64_t flags);
bool post_teams_message(std::uint16_t key, std::uint64_t flags);
// One key press, then 5 ms later its release, sent to a window of the
// process; false only when no process was known.
bool post_application_message(pid_t pid, std::uint32_t window, std::uint16_t key, std::uint64_t flags);

bool zoom_mic_toggle();
bool zoom_camera_toggle();
bool zoom_recording_toggle();
bool zoom_chat_toggle();
bool zoom_sharing_toggle();
bool zoom_hand_toggle();
bool zoom_leave();
bool zoom_accept();
bool zoom_decline();
bool teams_mic_toggle();
bool teams_camera_toggle();
bool teams_recording_toggle();
bool teams_chat_toggle();
bool teams_sharing_toggle();
bool teams_hand_toggle();
bool teams_leave();

}  // namespace hvx
