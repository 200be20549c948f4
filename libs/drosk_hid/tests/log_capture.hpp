// The library's log lines during a test: installed as the process's library logger for the
// capture's life.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "library_logger.hpp"

namespace hvx::drosk::test {

class log_capture {
 public:
  log_capture() {
    library_logger::set(log_level::trace, [this](log_level level, const std::string& text) {
      std::lock_guard lock(m_mutex);
      m_lines.emplace_back(level, text);
    });
  }
  ~log_capture() { library_logger::set(log_level::error, nullptr); }
  log_capture(const log_capture&) = delete;
  log_capture& operator=(const log_capture&) = delete;

  std::vector<std::pair<log_level, std::string>> lines() {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }
  std::vector<std::string> texts(log_level at_least = log_level::trace) {
    std::vector<std::string> out;
    for (const auto& [level, text] : lines())
      if (static_cast<int>(level) >= static_cast<int>(at_least)) out.push_back(text);
    return out;
  }
  int count(const std::string& text) {
    auto all = texts();
    return static_cast<int>(std::count(all.begin(), all.end(), text));
  }
  bool has(const std::string& text) { return count(text) > 0; }

 private:
  std::mutex m_mutex;
  std::vector<std::pair<log_level, std::string>> m_lines;
};

}  // namespace hvx::drosk::test
