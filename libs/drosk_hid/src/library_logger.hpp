// The library's one log: every component formats its line and hands it here with a level; the
// host's logger callback gets it when the level reaches the threshold. The library writes no
// log of its own.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "drosk/hid_controller.hpp"

namespace hvx::drosk {

class library_logger {
 public:
  using callback = std::function<void(log_level, const std::string&)>;

  // The process's logger, made on first use with threshold error and no callback.
  static library_logger& instance();
  // Replaces threshold and callback for the whole process. Guarded: a line being emitted on
  // another thread meanwhile goes wholly to the old callback or wholly to the new one.
  static void set(log_level threshold, callback to);

  void emit(log_level level, const std::string& text);

 private:
  library_logger() = default;
  std::mutex m_mutex;
  log_level m_threshold = log_level::error;
  std::shared_ptr<const callback> m_callback;
};

// printf-style: the text is formatted first, then handed to the logger.
void log(log_level level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace hvx::drosk
