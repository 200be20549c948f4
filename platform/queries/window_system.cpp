// The process's window system, and what a process is as an application.
#include "platform/queries/window_system.h"

#include "common/util/system_info.h"
#include "platform/apps/app_bundle.h"
#include "platform/apps/system_apps.h"
#include "platform/apps/workspace.h"

#include <atomic>
#include <system_error>

namespace hvx::platform::desktop {
namespace {

std::atomic<window_system*> installed{nullptr};

std::filesystem::path canonical_or_empty(std::filesystem::path const& path) {
    std::error_code ec;
    auto result = std::filesystem::canonical(path, ec);
    return ec ? std::filesystem::path() : result;
}

// The desktop entry whose program is the executable.
std::filesystem::path desktop_entry_of(std::filesystem::path const& executable) {
    std::vector<std::filesystem::path> folders;
    for (auto const& folder : apps::application_folders()) {
        folders.push_back(folder);
        folders.push_back(folder / "Utilities");
    }
    for (auto const& folder : apps::xdg_application_folders()) folders.push_back(folder);
    for (auto const& folder : folders) {
        for (auto const& entry : apps::list_folder(folder)) {
            if (apps::kind_of(entry) != apps::app_kind::desktop_entry) continue;
            auto const command = apps::launch_command(entry);
            if (!command.empty() && canonical_or_empty(command.front()) == executable) return entry;
        }
    }
    return {};
}

}  // namespace

window_system& windows() {
    if (auto* replacement = installed.load()) return *replacement;
    return x11_window_system();
}

void install_window_system(window_system* replacement) { installed.store(replacement); }

application_identity identify_process(pid_t pid) {
    application_identity identity;
    identity.pid = pid;
    if (pid <= 0) return identity;
    identity.executable = canonical_or_empty(std::filesystem::path("/proc") / std::to_string(pid) / "exe");
    if (identity.executable.empty()) return identity;
    if (auto bundle = hvx::util::bundle_of_executable(identity.executable); !bundle.empty()) {
        identity.bundle = bundle;
        identity.bundle_id = hvx::util::read_bundle_info(bundle).identifier;
        return identity;
    }
    if (auto entry = desktop_entry_of(identity.executable); !entry.empty()) {
        identity.bundle = entry;
        identity.bundle_id = apps::identifier_of(entry);
    }
    return identity;
}

}  // namespace hvx::platform::desktop
