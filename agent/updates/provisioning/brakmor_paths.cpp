// See brakmor_paths.h.
#include "agent/updates/provisioning/brakmor_paths.h"

#include <unistd.h>

#include "platform/folders.h"

namespace hvx::provisioning {

// Both paths are built from the platform's folders when asked and nothing is cached; a listener's
// uid is compared with root and with this process's effective uid, not its real one.
std::filesystem::path service_socket_path() {
  if (hvx::platform::cadro_root()) return hvx::platform::shared_runtime_folder() / service_socket_name;
  return std::filesystem::path("/tmp") / service_socket_name;
}

bool is_trusted_service_user(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

std::filesystem::path service_marker_path() {
  return hvx::platform::local_app_support_folder() / service_folder_name / service_marker_name;
}

}  // namespace hvx::provisioning
