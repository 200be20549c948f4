// Where the cloud-sync service (Brakmor) is found on this host: the Unix
// socket it listens on and the file its installer leaves behind.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace hvx::provisioning {

inline constexpr const char* service_socket_name = "brakmor.sock";
inline constexpr const char* service_folder_name = "GostrelPersonalCollab";
inline constexpr const char* service_marker_name = "version.txt";

// The service's socket: "/tmp/brakmor.sock", where the service listens
// (T/run/brakmor.sock under CADRO_ROOT, so tests stay apart).
std::filesystem::path service_socket_path();

// Whether a listener running as this user is the service: anyone can create
// a socket in the world-writable temporary folder, so only root, or the
// agent's own user, is believed.
bool is_trusted_service_user(uid_t uid);

// The installation marker in the local library folder
// ("/var/lib/GostrelPersonalCollab/version.txt"; T/local/... under CADRO_ROOT).
std::filesystem::path service_marker_path();

}  // namespace hvx::provisioning
