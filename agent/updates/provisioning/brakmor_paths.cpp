// See brakmor_paths.h.
#include "agent/updates/provisioning/brakmor_paths.h"

#include "platform/folders.h"

namespace hvx::provisioning {

std::filesystem::path service_socket_path() {
  return hvx::platform::shared_runtime_folder() / service_socket_name;
}

std::filesystem::path service_marker_path() {
  return hvx::platform::local_app_support_folder() / service_folder_name / service_marker_name;
}

}  // namespace hvx::provisioning
