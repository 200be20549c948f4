// The updaters' log file.
#include "hardware_device/adapter_logger.hpp"

#include <ctime>
#include <memory>

namespace util {

void AdapterLogger::Logger::write(const char* tag, const std::string& line) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%F %H:%M:%S", &local);
  std::lock_guard held(m_mutex);
  if (m_finished) return;
  m_stream << stamp << ' ' << tag << ' ' << line;
  if (m_flush) m_stream.flush();
}

void AdapterLogger::Logger::finish() {
  std::lock_guard held(m_mutex);
  m_stream.flush();
  m_finished = true;
}

void AdapterLogger::finish() {
  if (m_logger) m_logger->finish();
}

AdapterLogger::AdapterLogger(const std::string& path, bool flush_each_line) {
  if (path.empty()) return;
  m_stream.open(path, std::ios::app);
  if (!m_stream.is_open()) return;
  auto logger = std::make_unique<Logger>(m_stream, flush_each_line);
  m_logger = logger.get();
  hardware_device::LogManager::registerLogger(std::move(logger), false);
  m_registered = true;
}

AdapterLogger::~AdapterLogger() {
  m_logger = nullptr;
  if (m_registered) hardware_device::LogManager::unregisterLogger();
  m_stream.close();
}

}  // namespace util
