// The updaters' log file.
#include "hardware_device/adapter_logger.hpp"

#include <ctime>
#include <memory>

#include "common/util/utf8_text.h"
#include "fwupdaters/common/log_file.h"

namespace util {

void AdapterLogger::Logger::write(const char* tag, const std::string& line) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%F %H:%M:%S", &local);
  // A device's name or a file's path in the text starts no line of its own.
  const std::string shown = hvx::util::printable_line(line);
  std::lock_guard held(m_mutex);
  if (m_finished) return;
  std::fprintf(m_file, "%s %s %s\n", stamp, tag, shown.c_str());
  if (m_flush) std::fflush(m_file);
}

void AdapterLogger::Logger::finish() {
  std::lock_guard held(m_mutex);
  std::fflush(m_file);
  m_finished = true;
}

void AdapterLogger::finish() {
  if (m_logger) m_logger->finish();
}

AdapterLogger::AdapterLogger(const std::string& path, bool flush_each_line) {
  if (path.empty()) return;
  // A file of CadroUpdater's log folder when it runs this program as root.
  m_file = open_log_stream(path.c_str());
  if (m_file == nullptr) return;
  auto logger = std::make_unique<Logger>(m_file, flush_each_line);
  m_logger = logger.get();
  hardware_device::LogManager::registerLogger(std::move(logger), false);
  m_registered = true;
}

AdapterLogger::~AdapterLogger() {
  m_logger = nullptr;
  if (m_registered) hardware_device::LogManager::unregisterLogger();
  if (m_file != nullptr) std::fclose(m_file);
}

}  // namespace util
