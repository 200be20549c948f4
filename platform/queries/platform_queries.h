// What the agent asks the desktop about its environment: the operating
// system, the softphones that run or are installed, the microphone and
// screen-recording permissions, and the time zone with its changes. The
// answers come from the desktop backend (Linux, or a fake in tests); see
// linux_desktop.h for what each one means on Linux.
#pragma once

#include "common/util/system_info.h"
#include "platform/queries/desktop_backend.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hvx::util::platform {

struct softphone {
    std::string version;  // the bundle's CFBundleVersion
    bool active = false;  // running
};
// By softphone code.
using softphone_map = std::map<int, softphone>;

struct softphone_bundle {
    int code;
    char const* bundle_identifier;
};
inline constexpr softphone_bundle softphone_bundles[] = {
    {1, "com.skype.skype"},          {2, "us.zoom.xos"},
    {3, "com.microsoft.teams"},      {4, "com.cisco.Jabber"},
    {7, "com.cisco.webexmeetingsapp"}, {8, "com.bluejeansnet.Blue"},
};

// Name "Linux", the system's version text, no architecture.
void get_os_info(os_record& info);
// The running softphones (active, with the running copy's version), then the
// ones installed in the Applications folder and not running.
void get_active_softphones(softphone_map& phones);
// The answer (true: granted) comes later, on the main run loop when there is one.
void request_mic_access(std::function<void(bool)> answer);
bool open_mic_privacy_settings();
bool has_screen_capture_access();
bool request_screen_capture_access();
std::string current_time_zone();

// The application bundles in a folder and, recursively, in its subfolders
// that are no applications; hidden entries and symbolic links are skipped.
class DirectoryScanner {
public:
    static std::vector<std::filesystem::path> scan(std::filesystem::path const& folder);
};

// Hands the time zone's new name to its callback after every change.
class TimeZoneChangedDelegate {
public:
    // Keeps the callback and starts observing.
    explicit TimeZoneChangedDelegate(std::function<void(std::string)> callback);
    ~TimeZoneChangedDelegate();
    TimeZoneChangedDelegate(TimeZoneChangedDelegate const&) = delete;
    TimeZoneChangedDelegate& operator=(TimeZoneChangedDelegate const&) = delete;

    void on_time_zone_changed();
    // Stops observing; when it returns, the callback is not called any more.
    void deinit();

private:
    std::mutex mutex_;
    std::function<void(std::string)> m_callback;
    std::unique_ptr<hvx::platform::desktop::subscription> observer_;
};

class time_zone_watcher {
public:
    time_zone_watcher() = default;
    ~time_zone_watcher() { destroy(); }
    time_zone_watcher(time_zone_watcher const&) = delete;
    time_zone_watcher& operator=(time_zone_watcher const&) = delete;

    // Only the first create of a watcher takes effect; later ones drop their
    // function until destroy.
    void create(std::function<void(std::string)> callback);
    void destroy();

private:
    std::unique_ptr<TimeZoneChangedDelegate> delegate_;
};

}  // namespace hvx::util::platform
