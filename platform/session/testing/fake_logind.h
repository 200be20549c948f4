// Test support: a private system bus (dbus-daemon) named in DBUS_SYSTEM_BUS_ADDRESS, on which
// the test serves logind's manager with Inhibit. Each lock handed out is the write end of a
// pipe whose read end the fake keeps, so a test sees when every copy of the lock is closed.
#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/test_process.h"

namespace hvx::testing {

class fake_logind {
 public:
  // Starts the bus in `folder`; logind is served only with `serve_logind`.
  explicit fake_logind(const std::filesystem::path& folder, bool serve_logind = true);
  ~fake_logind();
  fake_logind(const fake_logind&) = delete;
  fake_logind& operator=(const fake_logind&) = delete;

  bool ready() const { return m_ready; }
  // "what|who|why|mode" of each Inhibit call, in order.
  std::vector<std::string> calls();
  // Whether every copy of the n-th lock handed out is closed.
  bool released(std::size_t n);
  // Sends the manager's PrepareForSleep signal (true: the machine is about to sleep, false: it
  // woke up); false when it could not be sent.
  bool announce_sleep(bool starting);

 private:
  static int on_inhibit(sd_bus_message* message, void* self, sd_bus_error* error);

  std::unique_ptr<test_process> m_daemon;
  std::string m_saved_address;
  bool m_had_address = false;
  sd_bus* m_bus = nullptr;
  std::mutex m_bus_mutex;  // over every use of m_bus once it serves
  bool m_ready = false;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::mutex m_mutex;
  std::vector<std::string> m_calls;
  std::vector<int> m_lock_ends;
};

}  // namespace hvx::testing
