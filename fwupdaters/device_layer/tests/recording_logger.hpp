// For the device layer's tests: a logger that keeps every line it is given, attached for the
// fixture's life.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hardware_device/log_manager.hpp"

namespace hardware_device::testing {

// Collects what LogManager sends out as "<severity>:<text>" strings that a test can compare. The
// store is shared: the logger, handed to the registry when attached, and the test both hold it, so
// the lines and the destruction count outlive the logger. attached_log ties registering and
// unregistering to a scope.
struct log_lines {
  std::mutex mutex;
  std::vector<std::string> lines;  // "<severity>:<text>"
  int destroyed = 0;

  // Returns a copy, so the caller can go through it unlocked while other threads append.
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return lines;
  }
  // Matches the entire entry, prefix and line feed included, such as "E:kept\n".
  std::size_t count(const std::string& line) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }
  void clear() {
    std::lock_guard lock(mutex);
    lines.clear();
  }
};

class recording_logger : public ILogger {
 public:
  explicit recording_logger(std::shared_ptr<log_lines> sink) : m_sink(std::move(sink)) {}
  ~recording_logger() override { ++m_sink->destroyed; }
  void error(const std::string& line) override { add("E", line); }
  void warning(const std::string& line) override { add("W", line); }
  void info(const std::string& line) override { add("I", line); }
  void debug(const std::string& line) override { add("D", line); }

 private:
  void add(const char* severity, const std::string& line) {
    std::lock_guard lock(m_sink->mutex);
    m_sink->lines.push_back(std::string(severity) + ":" + line);
  }
  std::shared_ptr<log_lines> m_sink;
};

// Attaches a recording logger for its own life.
struct attached_log {
  std::shared_ptr<log_lines> lines = std::make_shared<log_lines>();
  explicit attached_log(bool commands = false) {
    LogManager::registerLogger(std::make_unique<recording_logger>(lines), commands);
  }
  // Detaches whichever logger is registered at that moment, so the lives of two of these should
  // not overlap.
  ~attached_log() { LogManager::unregisterLogger(); }
};

}  // namespace hardware_device::testing
