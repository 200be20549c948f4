// The library log and its printf-style formatting.
#include "library_logger.hpp"

#include <cstdarg>
#include <cstdio>

namespace hvx::drosk {

library_logger& library_logger::instance() {
  static library_logger* logger = new library_logger();  // never destroyed: threads may log during exit
  return *logger;
}

void library_logger::set(log_level threshold, callback to) {
  auto& logger = instance();
  auto shared = to ? std::make_shared<const callback>(std::move(to)) : nullptr;
  std::lock_guard lock(logger.m_mutex);
  logger.m_threshold = threshold;
  logger.m_callback = std::move(shared);
}

void library_logger::emit(log_level level, const std::string& text) {
  std::shared_ptr<const callback> to;
  {
    std::lock_guard lock(m_mutex);
    if (static_cast<int>(level) < static_cast<int>(m_threshold)) return;
    to = m_callback;
  }
  // Called without the lock: a callback that logs again, or a slow one, holds up nobody else.
  if (to) (*to)(level, text);
}

void log(log_level level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  int size = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string text;
  if (size < 0) {
    // A wide text the C locale cannot convert: the format still tells what happened.
    text = format;
  } else {
    text.resize(static_cast<std::size_t>(size) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(size));
  }
  va_end(args);
  library_logger::instance().emit(level, text);
}

}  // namespace hvx::drosk
