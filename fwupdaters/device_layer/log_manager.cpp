// See log_manager.hpp.
#include "hardware_device/log_manager.hpp"

#include <cstdio>

namespace hardware_device {

// Every logging call funnels into vlog, which formats the line first and then hands it to the
// attached logger under m_log_lock. The logger, its validity flag and the command switch are
// static, so all callers in the process share them, and the same mutex guards them. The logCommand
// overloads read the switch through commands_on before they turn any bytes into text, which keeps
// disabled command logging cheap.
std::unique_ptr<ILogger> LogManager::m_logger;
bool LogManager::m_valid_logger = false;
bool LogManager::m_commands_enabled = false;
std::mutex LogManager::m_log_lock;

// Measures on a copy because vsnprintf consumes the list it is given, and vlog needs the same list
// again for the real formatting.
int _vscprintf(const char* format, va_list arguments) {
  va_list copy;
  va_copy(copy, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  return length;
}

void LogManager::registerLogger(std::unique_ptr<ILogger> logger, bool commands_enabled) {
  if (!logger) return;
  std::lock_guard lock(m_log_lock);
  // The previous logger is destroyed here under the lock, so no line can be in delivery to it at
  // that moment.
  m_logger = std::move(logger);
  m_valid_logger = true;
  m_commands_enabled = commands_enabled;
}

void LogManager::unregisterLogger() {
  std::lock_guard lock(m_log_lock);
  m_logger.reset();
  m_valid_logger = false;
}

void LogManager::log(int severity, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  vlog(severity, format, arguments);
  va_end(arguments);
}

void LogManager::vlog(int severity, const char* format, va_list arguments) {
  std::string line;
  const int length = _vscprintf(format, arguments);
  if (length >= 1) {
    // One char more than the text, because vsnprintf also writes a terminator; the second resize
    // cuts it off. A length of 0 or a negative one from a formatting error skips this block, and
    // an empty line is delivered.
    line.resize(static_cast<std::size_t>(length) + 1);
    va_list copy;
    va_copy(copy, arguments);
    std::vsnprintf(line.data(), line.size(), format, copy);
    va_end(copy);
    line.resize(static_cast<std::size_t>(length));
  }
  std::lock_guard lock(m_log_lock);
  if (!m_valid_logger || !m_logger) return;
  switch (severity) {
    case LOG_SEVERITY_ERROR: m_logger->error(line); break;
    case LOG_SEVERITY_WARNING: m_logger->warning(line); break;
    case LOG_SEVERITY_INFO: m_logger->info(line); break;
    case LOG_SEVERITY_DEBUG: m_logger->debug(line); break;
    default: break;
  }
}

namespace {

// Takes the flag by reference so that it is read under the lock, and lets go of the lock before
// returning: the mutex is not recursive, and vlog locks it again.
bool commands_on(std::mutex& lock_, const bool& flag) {
  std::lock_guard lock(lock_);
  return flag;
}

}  // namespace

void LogManager::logCommand(LogSeverity severity, const std::string& format) {
  if (!commands_on(m_log_lock, m_commands_enabled)) return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  log(severity, format.c_str());
}

void LogManager::logCommand(LogSeverity severity, const std::string& format, const std::vector<std::uint8_t>& a) {
  if (!commands_on(m_log_lock, m_commands_enabled)) return;
  // The temporary text lives until the end of this full expression, so its c_str() stays valid
  // throughout the call.
  log(severity, format.c_str(), cmd2Str(a).c_str());
}

void LogManager::logCommand(LogSeverity severity, const std::string& format, const std::vector<std::uint8_t>& a,
                            const std::vector<std::uint8_t>& b) {
  if (!commands_on(m_log_lock, m_commands_enabled)) return;
  log(severity, format.c_str(), cmd2Str(a).c_str(), cmd2Str(b).c_str());
}

void LogManager::logCommand(LogSeverity severity, const std::string& format, const std::vector<std::uint8_t>& a,
                            const std::vector<std::uint8_t>& b, const std::vector<std::uint8_t>& c) {
  if (!commands_on(m_log_lock, m_commands_enabled)) return;
  log(severity, format.c_str(), cmd2Str(a).c_str(), cmd2Str(b).c_str(), cmd2Str(c).c_str());
#pragma GCC diagnostic pop
}

std::string LogManager::cmd2Str(const std::vector<std::uint8_t>& bytes) {
  std::string text = "[";
  // A byte gives at most two hexadecimal digits, so a piece and its terminator always fit.
  char piece[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += ", ";
    std::snprintf(piece, sizeof piece, "%x", bytes[i]);
    text += piece;
  }
  return text + "]";
}

}  // namespace hardware_device
