// Deployment files; see deployment.h.
#include "common/util/deployment.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/util/log.h"
#include "common/util/paths.h"
#include "platform/files.h"

namespace hvx::util::deployment {

// Reads deployment files and picks single members out of the service file. read opens a file
// through the platform's check and turns each failure into an empty text; service_setting parses
// that text anew on each call and answers null when it is empty or no JSON object.
std::string read(const std::string& name) {
  auto file = paths::deployment_folder() / name;
  // What is read is the file whose trust was checked: one descriptor for both.
  int rc = 0;
  int fd = platform::open_trusted_file(file, &rc);
  if (rc == EPERM) {
    log_error("Deployment file %s is a link or no regular file, is writable by others or has a wrong owner; ignored\n",
              file.c_str());
    return {};
  }
  std::string text;
  if (rc == 0) {
    rc = platform::read_all(fd, text);
    ::close(fd);
  }
  if (rc != 0) {
    log_error("Deployment file %s cannot be read: %s\n", file.c_str(), std::strerror(rc));
    return {};
  }
  return text;
}

nlohmann::json service_setting(const std::string& member) {
  std::string text = read(service_file);
  if (text.empty()) return nullptr;
  // With exceptions off, malformed text gives a discarded value, which the object test below
  // catches too.
  nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (!document.is_object()) {
    log_error("Deployment file %s is not a JSON object\n", service_file);
    return nullptr;
  }
  auto it = document.find(member);
  return it == document.end() ? nlohmann::json() : *it;
}

}  // namespace hvx::util::deployment
