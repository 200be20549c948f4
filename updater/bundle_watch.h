// The watch on the suite's application bundle: when the bundle is deleted or
// moved away, the updater removes the settings key, tears itself down and
// hands its process over to the uninstall script.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

namespace hvx::platform {
class file_watch;
}

namespace hvx::updater {

inline constexpr char uninstall_script_name[] = "uninstall_app_async.sh";

// What the bundle event reports.
enum bundle_event : std::uint32_t { bundle_deleted = 1u << 0, bundle_moved = 1u << 1 };

// In the suite's shared data folder.
std::filesystem::path uninstall_script();

class bundle_watch {
public:
    explicit bundle_watch(std::unique_ptr<hvx::platform::file_watch> watch);
    ~bundle_watch();

private:
    std::unique_ptr<hvx::platform::file_watch> watch_;
};

// Starts the watch; its events are handled on the main run loop. Empty (and
// logged) when the bundle cannot be watched: start-up goes on without.
std::unique_ptr<bundle_watch> watch_app_bundle();

// On the main thread. Returns only when the uninstall script cannot be run.
void on_app_bundle_event(std::uint32_t events);

}  // namespace hvx::updater
