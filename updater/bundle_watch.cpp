// The application bundle watch over inotify, and the hand-over to the
// uninstall script. The script runs only when it is a regular file owned by
// root (under CADRO_ROOT also by the running user) that no one else may
// write: the updater runs as root, and the file it checked is the one it runs.
#include "updater/bundle_watch.h"

#include "common/util/keychain.h"
#include "common/util/log.h"
#include "common/util/log_manager.h"
#include "common/util/main_runloop.h"
#include "common/util/paths.h"
#include "platform/file_watch.h"
#include "platform/files.h"
#include "platform/process_image.h"
#include "updater/updater_main.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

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

bundle_watch::bundle_watch(std::unique_ptr<file_watch> watch) : watch_(std::move(watch)) {}

bundle_watch::~bundle_watch() = default;

std::unique_ptr<bundle_watch> watch_app_bundle() {
    // One event is handled: the bundle is gone, later reports add nothing.
    auto handled = std::make_shared<std::atomic<bool>>(false);
    auto on_change = [handled](std::uint32_t changes, std::string const&) {
        std::uint32_t events = 0;
        if (changes & file_watch::self_deleted) events |= bundle_deleted;
        if (changes & file_watch::self_moved) events |= bundle_moved;
        if (events == 0) {
            if ((changes & file_watch::watch_removed) && !handled->load()) {
                hvx::util::log_info("closing bundle file descriptor\n");
            }
            return;
        }
        if (handled->exchange(true)) return;
        if (auto* loop = hvx::util::main_runloop::instance()) loop->post([events] { on_app_bundle_event(events); });
    };
    auto const bundle = hvx::util::paths::app_bundle();
    int const probe = ::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (probe < 0) {
        hvx::util::log_error("failed to access the bundle [%d]\n", errno);
        return nullptr;
    }
    ::close(probe);
    auto watch = file_watch::create(bundle, file_watch::self_deleted | file_watch::self_moved, std::move(on_change),
                                    nullptr);
    if (!watch) {
        hvx::util::log_error("failed to create dispatch source\n");
        return nullptr;
    }
    return std::make_unique<bundle_watch>(std::move(watch));
}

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
