// The monitor's process-wide configuration (the release value and processor
// kind, the device-state callback) and its log sink (the log callback).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "hdm/device_monitor.h"

namespace hdm {

// This platform answers as the newest release the monitor knows.
inline constexpr std::uint64_t platform_release = 26;

class Config {
 public:
  static Config& instance();
  std::uint64_t osxVersion() const { return osx_version_; }
  bool cpuAppleSilicon() const { return cpu_apple_silicon_; }
  HDMCallbacks::device_callback onDeviceStateChange() const;
  void setOnDeviceStateChange(HDMCallbacks::device_callback callback);
  // Tests stand in for another release or processor.
  void set_release_for_tests(std::uint64_t release, bool apple_silicon);

 private:
  Config();
  std::atomic<std::uint64_t> osx_version_;
  std::atomic<bool> cpu_apple_silicon_;
  mutable std::mutex mutex_;  // makes the callback's get and set one at a time
  HDMCallbacks::device_callback on_device_state_change_;
};

class Logger {
 public:
  static Logger& instance();
  void setOnLogCallback(HDMCallbacks::log_callback callback);
  void log(std::uint64_t level, const char* function, const std::string& message);

 private:
  Logger();
  std::mutex mutex_;  // the innermost lock of the library
  HDMCallbacks::log_callback on_log_;
};

// The text of a default log line ("Error %s: %@", "Warn  %s: %@", ...).
std::string default_log_line(std::uint64_t level, const char* function, const std::string& message);

void log_at(std::uint64_t level, const char* function, const std::string& message);
inline void info(const char* function, const std::string& message) { log_at(HDMLogLevelInfo, function, message); }
inline void warning(const char* function, const std::string& message) { log_at(HDMLogLevelWarning, function, message); }
inline void error(const char* function, const std::string& message) { log_at(HDMLogLevelError, function, message); }

}  // namespace hdm
