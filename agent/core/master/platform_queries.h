// The desktop queries the master endpoints ask: microphone and
// screen-recording permissions, the microphone privacy settings and the time
// zone with its change notification. The agent fills them from its platform
// layer; an empty one answers "no" (false, "" or no notification).
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace hvx::master {

// Keeps a time-zone notification alive; destroying it ends the notification.
class time_zone_watch {
public:
    virtual ~time_zone_watch() = default;
};

struct platform_queries {
    // Asks for microphone access; the answer (true: granted) may come on any thread.
    std::function<void(std::function<void(bool)>)> request_mic_access;
    std::function<bool()> open_mic_privacy_settings;
    std::function<bool()> has_screen_capture_access;
    // Shows the system's request; its result is not used.
    std::function<bool()> request_screen_capture_access;
    std::function<std::string()> current_time_zone;
    // Calls the function with the new zone's name at every change, on any thread.
    std::function<std::unique_ptr<time_zone_watch>(std::function<void(std::string)>)> watch_time_zone;
};

}  // namespace hvx::master
