// See fake_logind.h.
#include "platform/session/testing/fake_logind.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>

namespace hvx::testing {

fake_logind::fake_logind(const std::filesystem::path& folder, bool serve_logind) {
  const auto socket = folder / "system_bus";
  const auto config = folder / "system_bus.conf";
  // A bus of the session kind: the system kind's defaults refuse what this policy does not name.
  write_file(config, "<busconfig><type>session</type><listen>unix:path=" + socket.string() +
                         "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
  m_daemon = std::make_unique<test_process>(
      std::vector<std::string>{"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + config.string()},
      folder / "system_bus.log");
  if (!eventually([&] { return std::filesystem::exists(socket); })) return;
  const std::string address = "unix:path=" + socket.string();
  if (const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
    m_had_address = true;
    m_saved_address = previous;
  }
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  // The socket file appears at its bind, a moment before the daemon listens.
  const bool connected = eventually([&] {
    if (m_bus) sd_bus_flush_close_unref(m_bus);
    m_bus = nullptr;
    if (sd_bus_new(&m_bus) < 0) return false;
    sd_bus_set_address(m_bus, address.c_str());
    sd_bus_set_bus_client(m_bus, 1);
    return sd_bus_start(m_bus) >= 0;
  });
  if (!connected) return;
  if (!serve_logind) {
    m_ready = true;
    return;
  }
  static const sd_bus_vtable vtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Inhibit", "ssss", "h", &fake_logind::on_inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};
  sd_bus_add_object_vtable(m_bus, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", vtable, this);
  if (sd_bus_request_name(m_bus, "org.freedesktop.login1", 0) < 0) return;
  m_ready = true;
  const int fd = sd_bus_get_fd(m_bus);
  m_thread = std::thread([this, fd] {
    while (!m_stop) {
      {
        std::lock_guard lock(m_bus_mutex);
        while (sd_bus_process(m_bus, nullptr) > 0) {
        }
      }
      pollfd readable{fd, POLLIN, 0};
      ::poll(&readable, 1, 50);
    }
  });
}

fake_logind::~fake_logind() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  if (m_bus) sd_bus_flush_close_unref(m_bus);
  for (int fd : m_lock_ends) ::close(fd);
  m_daemon.reset();
  if (m_had_address) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", m_saved_address.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
}

std::vector<std::string> fake_logind::calls() {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

bool fake_logind::released(std::size_t n) {
  int fd = -1;
  {
    std::lock_guard lock(m_mutex);
    if (n >= m_lock_ends.size()) return false;
    fd = m_lock_ends[n];
  }
  pollfd p{fd, 0, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
}

bool fake_logind::announce_sleep(bool starting) {
  if (!m_ready) return false;
  std::lock_guard lock(m_bus_mutex);
  if (sd_bus_emit_signal(m_bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                         static_cast<int>(starting)) < 0)
    return false;
  return sd_bus_flush(m_bus) >= 0;
}

int fake_logind::on_inhibit(sd_bus_message* message, void* self, sd_bus_error*) {
  auto* me = static_cast<fake_logind*>(self);
  const char* what = nullptr;
  const char* who = nullptr;
  const char* why = nullptr;
  const char* mode = nullptr;
  int r = sd_bus_message_read(message, "ssss", &what, &who, &why, &mode);
  if (r < 0) return r;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return -errno;
  {
    std::lock_guard lock(me->m_mutex);
    me->m_calls.push_back(std::string(what) + "|" + who + "|" + why + "|" + mode);
    me->m_lock_ends.push_back(ends[0]);
  }
  // The reply takes a copy of the descriptor.
  r = sd_bus_reply_method_return(message, "h", ends[1]);
  ::close(ends[1]);
  return r;
}

}  // namespace hvx::testing
