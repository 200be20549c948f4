// What the agent's platform queries ask of the desktop: the running
// applications, the microphone and screen-recording permissions, the sound
// settings, the time zone and its changes. The Linux backend answers by
// default; tests install a fake in its place.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hvx::platform::desktop {

// A running process whose executable lies in an application bundle.
struct running_application {
    pid_t pid = 0;
    std::string bundle_identifier;
    std::filesystem::path bundle;
};

// Keeps a notification alive; destroying it ends it, and no call of its
// function is running afterwards (unless destroyed from inside that call).
class subscription {
public:
    virtual ~subscription() = default;
};

class backend {
public:
    virtual ~backend() = default;

    // The operating system's own description of its version.
    virtual std::string os_version() = 0;
    // The user's running applications, in process order.
    virtual std::vector<running_application> running_applications() = 0;
    // Whether the process may record from a microphone.
    virtual bool microphone_access() = 0;
    // Opens the desktop's settings of the sound input; true when they opened.
    virtual bool open_microphone_settings() = 0;
    virtual bool screen_capture_access() = 0;
    // Asks for screen recording where the desktop has such a question.
    virtual bool request_screen_capture_access() = 0;
    virtual std::string time_zone_name() = 0;
    // The function is called, on any thread, after each change of the zone.
    virtual std::unique_ptr<subscription> watch_time_zone(std::function<void()> changed) = 0;
};

// The installed backend, else the Linux one.
backend& current();
// Puts a backend in place of the Linux one until called with null.
void install(backend* replacement);

}  // namespace hvx::platform::desktop
