// A logind inhibitor lock: while it is held, the machine neither sleeps nor idles.
#pragma once

#include <memory>
#include <string>

namespace hvx::platform::session {

// The lock's descriptor, closed (and the lock released) when the object goes.
class inhibitor {
 public:
  explicit inhibitor(int fd) : m_fd(fd) {}
  ~inhibitor();
  inhibitor(const inhibitor&) = delete;
  inhibitor& operator=(const inhibitor&) = delete;

  int fd() const { return m_fd; }

 private:
  int m_fd;
};

// logind's Inhibit("sleep:idle", who, why, "block"); null, without a word, when there is no
// system bus or no logind, or logind refuses.
std::unique_ptr<inhibitor> inhibit_sleep_and_idle(const std::string& who, const std::string& why);

}  // namespace hvx::platform::session
