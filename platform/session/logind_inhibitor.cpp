// The inhibitor lock through logind's manager on the system bus.
#include "platform/session/inhibitor.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace hvx::platform::session {

inhibitor::~inhibitor() {
  if (m_fd >= 0) ::close(m_fd);
}

std::unique_ptr<inhibitor> inhibit_sleep_and_idle(const std::string& who, const std::string& why) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  std::unique_ptr<inhibitor> result;
  if (sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                         "Inhibit", &error, &reply, "ssss", "sleep:idle", who.c_str(), why.c_str(), "block") >= 0) {
    int fd = -1;
    // The reply owns its descriptor: keep a duplicate of our own.
    if (sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0) {
      const int held = fcntl(fd, F_DUPFD_CLOEXEC, 3);
      if (held >= 0) result = std::make_unique<inhibitor>(held);
    }
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  return result;
}

}  // namespace hvx::platform::session
