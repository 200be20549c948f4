// Deployment files; see deployment.h.
#include "common/util/deployment.h"

#include <cstring>

#include "common/util/files.h"
#include "common/util/log.h"
#include "common/util/paths.h"
#include "platform/files.h"

namespace hvx::util::deployment {

std::string read(const std::string& name) {
  auto file = paths::deployment_folder() / name;
  int rc = platform::check_trusted_file(file);
  if (rc == EPERM) {
    log_error("Deployment file %s is writable by others or has a wrong owner; ignored\n", file.c_str());
    return {};
  }
  if (rc != 0) {
    log_error("Deployment file %s cannot be read: %s\n", file.c_str(), std::strerror(rc));
    return {};
  }
  return bin_read(file);
}

nlohmann::json service_setting(const std::string& member) {
  std::string text = read(service_file);
  if (text.empty()) return nullptr;
  nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (!document.is_object()) {
    log_error("Deployment file %s is not a JSON object\n", service_file);
    return nullptr;
  }
  auto it = document.find(member);
  return it == document.end() ? nlohmann::json() : *it;
}

}  // namespace hvx::util::deployment
