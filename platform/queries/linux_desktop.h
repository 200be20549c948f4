// The Linux answers to the desktop queries. macOS asks the user for each
// permission; Linux has no such question, so each answer is what the process
// can do on this desktop:
// - microphone: granted when a sound server (PipeWire or PulseAudio) is
//   reachable in the user's run-time folder, or when an ALSA capture device
//   may be read and written;
// - microphone settings: the desktop's sound input settings, the first of
//   GNOME Settings, KDE System Settings and PulseAudio Volume Control found
//   on the PATH, started on its own (no shell);
// - screen recording: granted in an X11 session, where every client may read
//   the screen; refused on Wayland, whose portal asks at each capture, and
//   without a graphical session; there is no question to put ahead of time;
// - time zone: TZ when set, else the zone /etc/localtime links to, else the
//   first line of /etc/timezone, else "UTC"; changes are seen through inotify
//   on the folders of those files;
// - running applications: the user's processes whose executable lies in an
//   application bundle ("<name>.app" with Contents/Info.plist).
#pragma once

#include "platform/queries/desktop_backend.h"

#include <filesystem>
#include <string>
#include <vector>

namespace hvx::platform::desktop {

// Where the answers come from; tests point them at folders of their own.
struct linux_sources {
    std::filesystem::path proc = "/proc";
    std::filesystem::path runtime_folder;  // the sound servers' sockets
    std::filesystem::path sound_devices = "/dev/snd";
    std::filesystem::path localtime = "/etc/localtime";
    std::filesystem::path timezone_file = "/etc/timezone";
    std::vector<std::filesystem::path> os_release = {"/etc/os-release", "/usr/lib/os-release"};

    // The machine's own; the run-time folder from XDG_RUNTIME_DIR, else /run/user/<uid>.
    static linux_sources system();
};

// A settings program and its arguments.
struct settings_program {
    std::string name;
    std::vector<std::string> arguments;
};

class linux_desktop : public backend {
public:
    static std::vector<settings_program> const& microphone_settings_programs();

    explicit linux_desktop(linux_sources sources);

    std::string os_version() override;
    std::vector<running_application> running_applications() override;
    bool microphone_access() override;
    bool open_microphone_settings() override;
    bool screen_capture_access() override;
    bool request_screen_capture_access() override;
    std::string time_zone_name() override;
    std::unique_ptr<subscription> watch_time_zone(std::function<void()> changed) override;

private:
    linux_sources sources_;
};

// The PRETTY_NAME of an os-release text, unquoted; empty when absent.
std::string os_release_pretty_name(std::string const& text);

// Starts the program found on the PATH with the arguments as a process of
// its own, which this process need not wait for; true once it has started.
bool start_detached(std::string const& program, std::vector<std::string> const& arguments);

}  // namespace hvx::platform::desktop
