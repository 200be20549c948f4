// The application bundle watch over inotify, and the hand-over to the
// uninstall script. The script runs only when it is a regular file owned by
// root (under CADRO_ROOT also by the running user) that no one else may
// write: the updater runs as root, and the file it checked is the one it runs.
#include "updater/bundle_watch.h"
#include "updater/data_folders.h"

#include "common/util/async_job.h"
#include "common/util/bundle_aside.h"
#include "common/util/keychain.h"
#include "common/util/log.h"
#include "common/util/log_manager.h"
#include "common/util/main_runloop.h"
#include "common/util/paths.h"
#include "common/util/thread_start.h"
#include "platform/file_watch.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/peer_identity/peer_identity.h"
#include "platform/process_image.h"
#include "updater/updater_main.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>

namespace hvx::updater {

namespace {

using hvx::platform::file_watch;

void run_uninstall_script() {
    auto const script = uninstall_script();
    int error = 0;
    int const fd = hvx::platform::open_trusted_file(script, &error);
    if (fd < 0) {
        if (error == EPERM) {
            hvx::util::log_error("uninstall script [%s] refused: it must be a regular file of root that no one else may write\n",
                                 script.c_str());
        } else {
            hvx::util::log_error("uninstall script [%s] cannot be opened [%d]\n", script.c_str(), error);
        }
        return;
    }
    // The image goes, and with it the log's writer thread.
    if (auto* log = hvx::util::log_manager::instance()) log->flush();
    error = hvx::platform::replace_process_image(fd, script.string());
    ::close(fd);
    hvx::util::log_error("uninstall script [%s] cannot be executed [%d]\n", script.c_str(), error);
}

}  // namespace

std::filesystem::path uninstall_script() { return hvx::util::paths::shared_data_folder() / uninstall_script_name; }

namespace {

// Both only on the main thread.
bundle_watch* live_watch = nullptr;

// Installations under way that the updater knows of, and when the last
// hold ended (the steady clock's count; never_held before the first).
std::atomic<int> holds{0};
constexpr auto never_held = std::numeric_limits<std::chrono::steady_clock::rep>::min();
std::atomic<std::chrono::steady_clock::rep> hold_ended{never_held};

std::mutex report_hook_mutex;
std::function<void()> report_hook;

void run_report_hook() {
    std::function<void()> hook;
    {
        std::lock_guard lock(report_hook_mutex);
        hook = report_hook;
    }
    if (hook) hook();
}

void post_to_main(std::function<void()> work) {
    if (auto* loop = hvx::util::main_runloop::instance()) loop->post(std::move(work));
}

void reconsider_on_main() {
    post_to_main([] {
        if (live_watch) live_watch->reconsider();
    });
}

bool bundle_stands() {
    struct stat st {};
    return ::stat(hvx::util::paths::app_bundle().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether an install script of any origin (one run by hand beside the
// updater too) is at work: it holds the installation lock exclusively. A
// shared lock that this look takes goes again at once. Only a lock file that
// no one else may open counts, as the install helper takes only such a one:
// whoever can open it (a descriptor for reading is enough for flock) could
// hold it and pass a removal of the suite off as an installation.
bool an_install_script_runs() {
    auto const lock_file = hvx::util::paths::installation_lock();
    // In the data folder as readied now, through its descriptor: a link, a FIFO or a device at
    // the lock's name is never opened, nor waited on.
    auto const data = ready_data_folder();
    if (!data) return false;
    std::string why;
    int const fd = open_file_in(data, lock_file.filename().string(), why, [](const struct stat& st) {
        bool const owner_trusted = st.st_uid == 0 || (hvx::platform::cadro_root() && st.st_uid == ::geteuid());
        return owner_trusted && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0 ? std::string() : std::string("others may open it");
    });
    if (fd < 0) {
        if (errno != ENOENT) {
            hvx::util::log_error("[bundle_watch] the installation's lock [%s] is refused: %s\n", lock_file.c_str(),
                                 why.c_str());
        }
        return false;
    }
    bool const held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// Why what stands at the bundle's place is not a whole suite that the
// program table vouches for; empty when it is. Such a suite is a folder (no
// link) that holds every program the table names in it, the table giving
// each one's SHA-256 and each file having it. An installation, whoever
// started it, writes the table so only once its bundle stands whole in its
// place; a table without hashes (written while one bundle is exchanged for
// another) vouches for no bundle in particular.
std::string why_not_vouched(std::filesystem::path const& bundle) {
    struct stat st {};
    if (::lstat(bundle.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "no bundle stands there";
    namespace identity = hvx::platform::peer_identity;
    auto const table = identity::list_programs(identity::program_table_file());
    if (table.status != 0) return table.reason;
    auto const inside = bundle.lexically_normal().string() + "/";
    int programs = 0;
    for (auto const& [identifier, program] : table.programs) {
        if (program.path.lexically_normal().string().rfind(inside, 0) != 0) continue;
        if (program.sha256.empty()) return "the program table gives no sha256 for " + identifier;
        if (auto const verdict = identity::check_program_file(program); !verdict.passed()) return verdict.reason;
        ++programs;
    }
    if (programs == 0) return "the program table names no program in it";
    return {};
}

// Whether a whole suite that the program table vouches for stands at the
// bundle's place: the work of an installation, which may have ended (its
// lock let go) before the watch read the going; a removal leaves none.
bool a_vouched_bundle_stands() {
    auto const bundle = hvx::util::paths::app_bundle();
    auto const why = why_not_vouched(bundle);
    if (why.empty()) return true;
    struct stat st {};
    if (::lstat(bundle.c_str(), &st) == 0) {
        hvx::util::log_info("[bundle_watch] what stands at the bundle's place [%s] is no installation's: %s\n",
                            bundle.c_str(), why.c_str());
    }
    return false;
}

// Whether an installation holds the watch now, or did a moment ago, or an
// install script the updater does not know of is at work, or one of any
// origin has just put a whole suite in the bundle's place.
bool in_installation_now() {
    if (holds.load() > 0 || an_install_script_runs()) return true;
    auto const ended = hold_ended.load();
    if (ended != never_held) {
        auto const since =
            std::chrono::steady_clock::now().time_since_epoch() - std::chrono::steady_clock::duration(ended);
        if (since <= installation_grace) return true;
    }
    return a_vouched_bundle_stands();
}

}  // namespace

bundle_watch_hold::bundle_watch_hold() { ++holds; }

bundle_watch_hold::~bundle_watch_hold() {
    // The time first: a report read right after the count falls sees it.
    hold_ended.store(std::chrono::steady_clock::now().time_since_epoch().count());
    --holds;
    reconsider_on_main();
}

bundle_watch::bundle_watch() {
    live_watch = this;
    // An updater started while no bundle stands (amid a first installation,
    // before its bundle is renamed into its place, or amid an earlier
    // installer's, which set the bundle aside) watches the bundle once one
    // stands.
    if (!start()) {
        hvx::util::log_info("waiting for a bundle at its place\n");
        reconsider();
    }
}

bundle_watch::~bundle_watch() {
    if (live_watch == this) live_watch = nullptr;
    retry_.reset();
}

bool bundle_watch::watching() const { return watch_ != nullptr; }

void bundle_watch::stop_watching() {
    watch_.reset();
    folder_watch_.reset();
}

bool bundle_watch::start() {
    auto const bundle = hvx::util::paths::app_bundle();
    auto const name = bundle.filename().string();
    stop_watching();
    // One report is handled per watched bundle: it is gone, later reports add nothing.
    auto const generation = ++generation_;
    refused_ = false;
    auto handled = std::make_shared<std::atomic<bool>>(false);
    auto report = [generation, handled](std::uint32_t events) {
        if (handled->exchange(true)) return;
        run_report_hook();
        bool const in_installation = in_installation_now();
        post_to_main([generation, events, in_installation] {
            if (live_watch) live_watch->on_event(generation, events, in_installation);
        });
    };
    // The folder first, so that a bundle that goes before its own watch
    // stands is seen all the same. Every change of the folder is also a
    // moment for a watch that waits to look again.
    int error = 0;
    folder_watch_ = file_watch::create(
        bundle.parent_path(),
        file_watch::entry_created | file_watch::entry_moved_in | file_watch::entry_moved_out | file_watch::entry_deleted,
        [report, name](std::uint32_t changes, std::string const& entry) {
            if (entry == name) {
                std::uint32_t events = 0;
                if (changes & file_watch::entry_deleted) events |= bundle_deleted;
                if (changes & file_watch::entry_moved_out) events |= bundle_moved;
                if (events != 0) report(events);
            }
            reconsider_on_main();
        },
        &error);
    if (!folder_watch_) {
        hvx::util::log_error("failed to watch the applications folder [%d]\n", error);
        retry_for_threads(error);
    }

    int const probe = ::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (probe < 0) {
        hvx::util::log_error("failed to access the bundle [%d]\n", errno);
        return false;
    }
    struct stat st {};
    int const looked = ::fstat(probe, &st);
    ::close(probe);
    if (looked != 0) {
        hvx::util::log_error("failed to access the bundle [%d]\n", errno);
        return false;
    }
    auto on_change = [report, handled](std::uint32_t changes, std::string const&) {
        std::uint32_t events = 0;
        if (changes & file_watch::self_deleted) events |= bundle_deleted;
        if (changes & file_watch::self_moved) events |= bundle_moved;
        if (events == 0) {
            if ((changes & file_watch::watch_removed) && !handled->load()) {
                hvx::util::log_info("closing bundle file descriptor\n");
            }
            return;
        }
        report(events);
    };
    watch_ = file_watch::create(bundle, file_watch::self_deleted | file_watch::self_moved, std::move(on_change), &error);
    if (!watch_) {
        hvx::util::log_error("failed to create dispatch source\n");
        retry_for_threads(error);
        return false;
    }
    device_ = st.st_dev;
    inode_ = st.st_ino;
    return true;
}

// A watch refused its thread is tried again on the jobs' timer, each try on the main thread as
// every start; the refusal is told once, and so is the start that ends it.
void bundle_watch::retry_for_threads(int error) {
    if (error != EAGAIN) return;
    refused_ = true;
    if (retry_) return;
    hvx::util::log_error("[bundle_watch] no thread to watch the bundle (%s): tried again every %lld ms\n",
                         std::strerror(EAGAIN), static_cast<long long>(hvx::util::thread_retry_period.count()));
    retry_ = std::make_unique<hvx::util::timer_retry>(hvx::util::thread_retry_period, [] {
        post_to_main([] {
            if (live_watch) live_watch->retry_refused();
        });
        return false;
    });
}

void bundle_watch::retry_refused() {
    if (!retry_) return;
    // A bundle that went meanwhile is handled as its going is, which watches again as it needs.
    if (pending_ == 0) {
        bool const watching = start();
        if (refused_) return;
        hvx::util::log_info(watching ? "[bundle_watch] the watches have their threads: watching the bundle\n"
                                     : "[bundle_watch] the watches have their threads: waiting for a bundle at its place\n");
    }
    retry_.reset();
}

bool bundle_watch::held() const {
    if (holds.load() > 0) return true;
    // Set aside by an installation of any origin: the very bundle watched.
    struct stat st {};
    return ::lstat(hvx::util::paths::app_bundle_aside().c_str(), &st) == 0 && st.st_dev == device_ &&
           st.st_ino == inode_;
}

void bundle_watch::on_event(std::uint64_t generation, std::uint32_t events, bool in_installation) {
    // A report of a bundle watched before, or one while a gone bundle waits.
    if (generation != generation_ || pending_ != 0) return;
    pending_ = events;
    bool const holding = held();
    // (Whether a script held the installation's lock was looked at as the
    // going was read: one that takes it since did not make it go.)
    pending_in_installation_ = in_installation || holding;
    // The folder's watch stays: its changes (the set-aside bundle removed or
    // put back) are the moments to look again.
    watch_.reset();
    if (!holding) {
        settle();
        return;
    }
    hvx::util::log_info("bundle replaced by an installation: waiting for its end\n");
    // It may have ended before the report was handled.
    reconsider();
}

void bundle_watch::reconsider() {
    if (pending_ != 0) {
        if (!held()) settle();
        return;
    }
    if (watch_ || !bundle_stands() || !start()) return;
    hvx::util::log_info("a bundle stands at its place: watching it\n");
}

void bundle_watch::settle() {
    auto const events = pending_;
    bool const replaced = pending_in_installation_;
    pending_ = 0;
    pending_in_installation_ = false;
    // A bundle at its place after an installation is the one it installed
    // (or put back); after anything else the suite was removed or moved
    // away, whatever was put at its place since.
    if (replaced && bundle_stands() && start()) {
        hvx::util::log_info("bundle replaced: watching the new one\n");
        return;
    }
    stop_watching();
    on_app_bundle_event(events);
}

void forget_ended_holds() { hold_ended.store(never_held); }

void set_report_hook(std::function<void()> hook) {
    std::lock_guard lock(report_hook_mutex);
    report_hook = std::move(hook);
}

std::unique_ptr<bundle_watch> watch_app_bundle() { return std::make_unique<bundle_watch>(); }

void on_app_bundle_event(std::uint32_t events) {
    if (events & bundle_deleted) hvx::util::log_info("bundle deleted\n");
    if (events & bundle_moved) hvx::util::log_info("bundle moved\n");
    hvx::util::keychain::delete_settings_key();
    // The SIGTERM handler stays: a SIGTERM while the script is checked stops
    // the updater in order (without it the signal would kill the process).
    // The script itself starts with no signal blocked.
    on_exit(true);
    run_uninstall_script();
    // Still here: the process idles until SIGTERM, then tears down once more
    // (which only logs).
    stop_on_sigterm();
}

}  // namespace hvx::updater
