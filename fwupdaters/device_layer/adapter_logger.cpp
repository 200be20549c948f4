// The updaters' log file.
#include "hardware_device/adapter_logger.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <memory>

#include "common/util/utf8_text.h"

namespace util {
namespace {

// The updater that runs this one as root names a file in its own log folder: it is opened
// without following a link and without waiting on what is not a file, and written only when it
// is a regular file.
std::FILE* open_log(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* file = ::fdopen(fd, "a");
  if (file == nullptr) ::close(fd);
  return file;
}

}  // namespace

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
  m_file = open_log(path);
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
