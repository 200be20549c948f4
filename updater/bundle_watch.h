// The watch on the suite's application bundle: when the bundle is deleted or
// moved away, the updater removes the settings key, tears itself down and
// hands its process over to the uninstall script.
//
// An update is not an uninstallation. While an installation replaces the
// bundle it holds the watch: an installation that the updater knows of (an
// installer it launched, or any process using the folder of an installer's
// run, the install script of an earlier updater's installer too) holds it
// until it has ended, and an installation of any origin holds it while the
// watched bundle stands set aside (common/util/bundle_aside.h). A bundle that
// goes meanwhile (removed, moved, or exchanged for another) is looked at
// again once no installation holds the watch: when a bundle stands at its
// place again the watch goes on with that one, and only when none does is
// the suite uninstalled. An updater that starts while no bundle stands
// watches the bundle once one stands.
#pragma once

#include <sys/types.h>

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

// Holds the watch for an installation while it lives; made and destroyed on
// any thread.
class bundle_watch_hold {
public:
    bundle_watch_hold();
    ~bundle_watch_hold();
    bundle_watch_hold(bundle_watch_hold const&) = delete;
    bundle_watch_hold& operator=(bundle_watch_hold const&) = delete;
};

// Lives on the main thread; its events are handled on the main run loop.
class bundle_watch {
public:
    bundle_watch();
    ~bundle_watch();
    bundle_watch(bundle_watch const&) = delete;
    bundle_watch& operator=(bundle_watch const&) = delete;

    // Whether a bundle is watched (logged when none can be: the watch waits
    // for one to stand at its place).
    bool watching() const;

    // The bundle went (events: bundle_deleted, bundle_moved), as the watch
    // of that generation reported it.
    void on_event(std::uint64_t generation, std::uint32_t events);
    // A hold ended or the Applications folder changed: a gone bundle waits
    // for its installation, or the watch for a bundle to stand.
    void reconsider();

private:
    bool start();
    void watch_folder();
    bool held() const;
    void settle();

    std::unique_ptr<hvx::platform::file_watch> watch_;
    std::unique_ptr<hvx::platform::file_watch> folder_watch_;
    std::uint64_t generation_ = 0;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::uint32_t pending_ = 0;
};

// Starts the watch; without a bundle (logged) it waits for one.
std::unique_ptr<bundle_watch> watch_app_bundle();

// On the main thread: the uninstallation. Returns only when the uninstall
// script cannot be run.
void on_app_bundle_event(std::uint32_t events);

}  // namespace hvx::updater
