// Where the cloud-sync service (Brakmor) is found on this host: the Unix
// socket it listens on and the file its installer leaves behind.
#pragma once

#include <filesystem>

namespace hvx::provisioning {

inline constexpr const char* service_socket_name = "brakmor.sock";
inline constexpr const char* service_folder_name = "GostrelPersonalCollab";
inline constexpr const char* service_marker_name = "version.txt";

// The service's socket in the shared run-time folder ("/run/brakmor.sock";
// T/run/brakmor.sock under CADRO_ROOT).
std::filesystem::path service_socket_path();

// The installation marker in the local library folder
// ("/var/lib/GostrelPersonalCollab/version.txt"; T/local/... under CADRO_ROOT).
std::filesystem::path service_marker_path();

}  // namespace hvx::provisioning
