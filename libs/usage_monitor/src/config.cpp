// The configuration and log sink; see config.h.
#include "config.h"

#include <syslog.h>

#include "hdm/system_info.h"

namespace hdm {

// Keeps two process-wide singletons, the settings and the log sink, each built at its first use.
// Both begin with callbacks that write to the system log, and a setter can replace either at run
// time under a mutex. The C functions at the end answer release questions from the settings and
// hand log messages to the sink.
Config& Config::instance() {
  static Config config;
  return config;
}

Config::Config() : osx_version_(platform_release), cpu_apple_silicon_(IsCPUAppleSilicon()) {
  on_device_state_change_ = [](const HDMDevicePtr& device) {
    ::syslog(LOG_NOTICE, "Device state change: %s", device->description().c_str());
  };
}

// Returns a copy, so the caller runs the callback without holding the lock and a replacement made
// meanwhile does not affect that run.
HDMCallbacks::device_callback Config::onDeviceStateChange() const {
  std::lock_guard lock(mutex_);
  return on_device_state_change_;
}

void Config::setOnDeviceStateChange(HDMCallbacks::device_callback callback) {
  std::lock_guard lock(mutex_);
  on_device_state_change_ = std::move(callback);
}

void Config::set_release_for_tests(std::uint64_t release, bool apple_silicon) {
  osx_version_ = release;
  cpu_apple_silicon_ = apple_silicon;
}

Logger& Logger::instance() {
  static Logger logger;
  return logger;
}

std::string default_log_line(std::uint64_t level, const char* function, const std::string& message) {
  // The prefixes are padded to six characters so that lines align; level 1 with function f and
  // message m gives "Warn  f: m".
  const char* prefix = level == 0 ? "Error " : level == 1 ? "Warn  " : level == 2 ? "Info  " : "Debug ";
  return std::string(prefix) + function + ": " + message;
}

Logger::Logger() {
  on_log_ = [](std::uint64_t level, const char* function, const std::string& message) {
    ::syslog(LOG_NOTICE, "%s", default_log_line(level, function, message).c_str());
  };
}

void Logger::setOnLogCallback(HDMCallbacks::log_callback callback) {
  std::lock_guard lock(mutex_);
  on_log_ = std::move(callback);
}

void Logger::log(std::uint64_t level, const char* function, const std::string& message) {
  // The lock stays held while the callback runs, so lines come out one at a time. A callback must
  // not log or replace itself, since this mutex is not recursive.
  std::lock_guard lock(mutex_);
  if (on_log_) on_log_(level, function, message);
}

void log_at(std::uint64_t level, const char* function, const std::string& message) {
  Logger::instance().log(level, function, message);
}

}  // namespace hdm

namespace {
std::uint64_t release() { return hdm::Config::instance().osxVersion(); }
}  // namespace

extern "C" {
bool config_OSXTahoe() { return release() == 26; }
// The "AndOlder" tests compare with the next number up: release 26 passes here but fails the
// Sequoia one, as 26 is not below 16.
bool config_OSXTahoeAndOlder() { return release() < 27; }
bool config_OSXSequoia() { return release() == 15; }
bool config_OSXSequoiaAndOlder() { return release() < 16; }
bool config_OSXSonoma() { return release() == 14; }
bool config_OSXSonomaAndOlder() { return release() < 15; }
bool config_OSXVentura() { return release() == 13; }
bool config_OSXVenturaAndOlder() { return release() < 14; }
bool config_OSXMonterey() { return release() == 12; }
bool config_OSXMontereyAndOlder() { return release() < 13; }
bool config_OSXBigSur() { return release() == 11; }
bool config_CPUAppleSilicon() { return hdm::Config::instance().cpuAppleSilicon(); }

void log_error(const char* function, const char* message) { hdm::log_at(HDMLogLevelError, function, message); }
void log_warning(const char* function, const char* message) { hdm::log_at(HDMLogLevelWarning, function, message); }
void log_info(const char* function, const char* message) { hdm::log_at(HDMLogLevelInfo, function, message); }
void log_debug(const char* function, const char* message) { hdm::log_at(HDMLogLevelDebug, function, message); }
}
