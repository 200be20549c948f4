// Test support: a feed of the auto-framing logger that keeps every delivered message while it
// lives, and the mask put back as it was.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "hvx/core/logger.hpp"

namespace hvx::testing {

struct LogRecord {
  logger::LogLevel level;
  std::string file;
  std::string function;
  std::uint32_t line;
  std::string text;
};

class LogCapture {
 public:
  LogCapture() : mask_(logger::MessageLogger::Get().GetMask()) {
    id_ = logger::MessageLogger::Get().RegisterLogFeed(
        [this](logger::LogLevel level, const logger::LogContext& context, std::string_view text) {
          std::lock_guard lock(mutex_);
          records_.push_back({level, context.file ? context.file : "", context.function ? context.function : "",
                              context.line, std::string(text)});
        });
  }
  ~LogCapture() {
    logger::MessageLogger::Get().UnregisterLogFeed(id_);
    logger::MessageLogger::Get().SetMask(mask_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& r : records()) out.push_back(r.text);
    return out;
  }
  // The texts of the messages at one level.
  std::vector<std::string> texts(logger::LogLevel level) const {
    std::vector<std::string> out;
    for (const auto& r : records()) {
      if (r.level == level) out.push_back(r.text);
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }
  int id() const { return id_; }

 private:
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
  logger::LogLevel mask_;
  int id_ = -1;
};

}  // namespace hvx::testing
