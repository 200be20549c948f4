// For tests: collects the log lines written while it lives.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "interim/log.hpp"

namespace hvx::util {

// Collects what emit hands to the process-wide log sink, as level tag, a space, then text:
// log_warn("low %d", 3) becomes "Warn  low 3", with two spaces because the tag is padded. There is
// a single sink, so one capture should live at a time.
class log_capture {
 public:
  log_capture() {
    set_interim_log_debug(true);
    set_interim_log_sink([this](const std::string& level, const std::string& text) {
      std::lock_guard lock(m_mutex);
      m_lines.push_back(level + " " + text);
    });
  }
  ~log_capture() {
    // Detached before the members go: the setter waits on the mutex emit holds while calling the
    // sink, so no call still uses this object afterwards.
    set_interim_log_sink(nullptr);
    set_interim_log_debug(false);
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }
  // How many lines contain the text.
  std::size_t count(const std::string& text) const {
    std::lock_guard lock(m_mutex);
    return static_cast<std::size_t>(std::count_if(m_lines.begin(), m_lines.end(),
                                                  [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }
  void clear() {
    std::lock_guard lock(m_mutex);
    m_lines.clear();
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

}  // namespace hvx::util
