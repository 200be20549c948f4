// The Linux folders that stand for the macOS base folders of the suite, moved
// under one folder by CADRO_ROOT (tests and the demo).
#pragma once

#include <filesystem>
#include <optional>

namespace hvx::platform {

// The folder named by CADRO_ROOT, when that variable is set and not empty.
std::optional<std::filesystem::path> cadro_root();

// The user's Application Support folder: $XDG_DATA_HOME, else ~/.local/share;
// T/user under CADRO_ROOT. Empty when the user's home cannot be found.
std::filesystem::path user_app_support_folder();

// The local /Library/Application Support: /var/lib; T/local under CADRO_ROOT.
std::filesystem::path local_app_support_folder();

// The Applications folder: /opt; T/apps under CADRO_ROOT.
std::filesystem::path applications_folder();

// The per-user run-time folder (sockets): $XDG_RUNTIME_DIR, else /run/user/<uid>;
// T/run/user under CADRO_ROOT.
std::filesystem::path user_runtime_folder();

// The shared run-time folder: /run; T/run under CADRO_ROOT.
std::filesystem::path shared_runtime_folder();

// The user's caches folder: $XDG_CACHE_HOME, else ~/.cache; T/cache under CADRO_ROOT. Empty when
// the user's home cannot be found.
std::filesystem::path user_caches_folder();

// The system key store: /var/lib/cadro-keys; T/keys under CADRO_ROOT.
std::filesystem::path key_store_folder();

// The folder of the desktop's autostart entries: /etc/xdg/autostart; T/xdg/autostart under CADRO_ROOT.
std::filesystem::path autostart_folder();

// The system's log folder (macOS's /private/var/log): /var/log; T/log under CADRO_ROOT.
std::filesystem::path system_log_folder();

}  // namespace hvx::platform
