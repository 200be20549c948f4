// The updaters' log file: while an AdapterLogger lives, every line of the device layer's log
// manager is appended to the file the command line named, stamped with the local time and
// the severity, its text shown printable as the suite's log shows every message.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "hardware_device/log_manager.hpp"

namespace util {

class AdapterLogger {
 public:
  class Logger final : public hardware_device::ILogger {
   public:
    Logger(std::FILE* file, bool flush_each_line) : m_file(file), m_flush(flush_each_line) {}
    void error(const std::string& line) override { write("Error  ", line); }
    void warning(const std::string& line) override { write("Warning", line); }
    void info(const std::string& line) override { write("Info   ", line); }
    void debug(const std::string& line) override { write("Debug  ", line); }
    void finish();

   private:
    void write(const char* tag, const std::string& line);
    std::mutex m_mutex;  // a flush from another thread meets no half-written line
    std::FILE* const m_file;
    const bool m_flush;
    bool m_finished = false;  // under m_mutex
  };

  // An empty path, or one that names no regular file to write (a link, a FIFO, what cannot be
  // opened): nothing is written.
  explicit AdapterLogger(const std::string& path, bool flush_each_line = true);
  ~AdapterLogger();
  AdapterLogger(const AdapterLogger&) = delete;
  // The last words before the process ends without its exit handlers (from any thread): what
  // was written so far reaches the file and no line is taken after it, so that the file ends
  // with a whole line while other threads go on logging until the end.
  void finish();
  AdapterLogger& operator=(const AdapterLogger&) = delete;

 private:
  std::FILE* m_file = nullptr;
  Logger* m_logger = nullptr;  // owned by the log manager while registered
  bool m_registered = false;
};

}  // namespace util
