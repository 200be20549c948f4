// The watch on the suite's application bundle: when the bundle is deleted or
// moved away, the updater removes the settings key, tears itself down and
// hands its process over to the uninstall script.
//
// The bundle's going is seen in its folder's entries (the bundle's name
// deleted or moved out of the Applications folder) beside the bundle's own
// events: a folder that a running program lives in (the updater started
// from inside the bundle, as it is once installed) keeps its inode until
// that program ends, so its own deletion would be reported only then.
//
// An update is not an uninstallation. While an installation replaces the
// bundle it holds the watch: an installation that the updater knows of (an
// installer it launched, or any process using the folder of an installer's
// run, the install script of an earlier updater's installer too) holds it
// until it has ended, and an installation of any origin holds it while the
// watched bundle stands set aside (common/util/bundle_aside.h). A bundle that
// goes while the watch is held, or shortly after a hold ended (removed,
// moved, or exchanged for another), is looked at again once no installation
// holds the watch: when a bundle stands at its place again the watch goes
// on with that one, and only when none does is the suite uninstalled. One
// that goes while an install script the updater does not know of is at work
// (it holds the installation lock: one run by hand) is the same when a
// bundle stands at its place as the going is handled. So is one for which,
// as its going is read, a whole suite that the program table vouches for
// stands at its place: an installation of any origin puts it there and only
// then writes the table so, and a script run by hand lets go of its lock a
// moment after its exchange, which a watch may read later. Any other bundle
// that goes outside an installation is an uninstallation, whatever stands at
// its place afterwards. An updater that starts while no bundle stands
// watches the bundle once one stands.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace hvx::platform {
class file_watch;
}
namespace hvx::util {
class timer_retry;
}

namespace hvx::updater {

inline constexpr char uninstall_script_name[] = "uninstall_app_async.sh";

// How long after an installation's hold has ended a bundle that goes still
// counts as replaced by that installation: its events may be read after the
// installation's end has been seen.
inline constexpr std::chrono::seconds installation_grace{10};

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
    // of that generation reported it; `in_installation` when an installation
    // held the watch then, or had shortly before.
    void on_event(std::uint64_t generation, std::uint32_t events, bool in_installation);
    // A hold ended or the Applications folder changed: a gone bundle waits
    // for its installation, or the watch for a bundle to stand.
    void reconsider();

private:
    // Watches the bundle that stands at its place (a new generation); false
    // (logged) when none can be, the folder being watched meanwhile. A watch
    // whose thread the system refuses (a task limit reached) is tried again
    // every thread_retry_period until both stand.
    bool start();
    bool held() const;
    void settle();
    void stop_watching();
    void retry_for_threads(int error);
    void retry_refused();

    std::unique_ptr<hvx::platform::file_watch> watch_;         // the bundle's own events
    std::unique_ptr<hvx::platform::file_watch> folder_watch_;  // the Applications folder's entries
    std::uint64_t generation_ = 0;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::uint32_t pending_ = 0;
    bool pending_in_installation_ = false;
    bool refused_ = false;  // the last start met a refused thread
    std::unique_ptr<hvx::util::timer_retry> retry_;
};

// Starts the watch; without a bundle (logged) it waits for one.
std::unique_ptr<bundle_watch> watch_app_bundle();

// For tests: called on the watch's thread each time the going of a bundle is
// read, before the watch looks whether an installation holds it (or held it
// within installation_grace, or left a suite in its place), so that a test
// can end a hold or a script in between, as a loaded machine may. None by
// default; an empty function removes it.
void set_report_hook(std::function<void()> hook);
// For tests: as if no hold had ended in this process, so that a test's
// decision takes no grace from the hold of a test before it.
void forget_ended_holds();

// On the main thread: the uninstallation. Returns only when the uninstall
// script cannot be run.
void on_app_bundle_event(std::uint32_t events);

}  // namespace hvx::updater
