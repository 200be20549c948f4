// The process's log event source. Linux keeps no unified system log with a
// live-stream class: the native source loads (there is nothing to load) but
// finds no class, so no stream is ever made.
#include "platform/log_stream/log_event_source.hpp"

#include <atomic>

namespace hvx::platform::log_stream {
namespace {

std::atomic<log_event_source*> installed{nullptr};

class absent_source : public log_event_source {
 public:
  std::unique_ptr<live_stream> open(open_failure& failure, std::string& detail) override {
    failure = open_failure::class_missing;
    detail = stream_class_name;
    return nullptr;
  }
};

}  // namespace

log_event_source& native_source() {
  static absent_source instance;
  return instance;
}

log_event_source& current() {
  if (auto* s = installed.load()) return *s;
  return native_source();
}

void install(log_event_source* replacement) { installed.store(replacement); }

}  // namespace hvx::platform::log_stream
