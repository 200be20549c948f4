// The one logger registry of the updaters' device layer. Every line the layer logs goes to the
// logger the updater attached (its adapter's log file, the Halvo updater's standard streams);
// while none is attached the layer is silent.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hardware_device {

enum LogSeverity : int { LOG_SEVERITY_ERROR = 0, LOG_SEVERITY_WARNING = 1, LOG_SEVERITY_INFO = 2, LOG_SEVERITY_DEBUG = 3 };

class ILogger {
 public:
  virtual ~ILogger() = default;
  // Each receives one finished line.
  virtual void error(const std::string& line) = 0;
  virtual void warning(const std::string& line) = 0;
  virtual void info(const std::string& line) = 0;
  virtual void debug(const std::string& line) = 0;
};

class LogManager {
 public:
  // Takes the logger over (destroying the one attached before) and sets the command switch;
  // an empty logger changes nothing.
  static void registerLogger(std::unique_ptr<ILogger> logger, bool commands_enabled);
  // Destroys the attached logger; the command switch keeps its value.
  static void unregisterLogger();

  // One printf-formatted line to the attached logger; a severity above 3 is dropped. The line
  // is formatted outside the lock and delivered under it: a logger must not log from inside.
  static void log(int severity, const char* format, ...) __attribute__((format(printf, 2, 3)));
  static void vlog(int severity, const char* format, va_list arguments);

  // Only while command logging is on: the byte vectors as cmd2Str texts, in order, as the text
  // arguments of `format`.
  static void logCommand(LogSeverity severity, const std::string& format);
  static void logCommand(LogSeverity severity, const std::string& format, const std::vector<std::uint8_t>& a);
  static void logCommand(LogSeverity severity, const std::string& format, const std::vector<std::uint8_t>& a,
                         const std::vector<std::uint8_t>& b);
  static void logCommand(LogSeverity severity, const std::string& format, const std::vector<std::uint8_t>& a,
                         const std::vector<std::uint8_t>& b, const std::vector<std::uint8_t>& c);

  // "[10, ff, 2]": lower-case hexadecimal without leading zeros, ", " between bytes.
  static std::string cmd2Str(const std::vector<std::uint8_t>& bytes);

 private:
  static std::unique_ptr<ILogger> m_logger;
  static bool m_valid_logger;
  static bool m_commands_enabled;
  static std::mutex m_log_lock;
};

// The length of the text that the format and arguments give, without terminator.
int _vscprintf(const char* format, va_list arguments);

}  // namespace hardware_device
