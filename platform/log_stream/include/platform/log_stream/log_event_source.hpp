// The system's live log stream, shaped like the private logging-support
// class "OSLogEventLiveStream": a stream takes a filter predicate (the
// predicate format language over the event's properties: process,
// category, subsystem, sender, composedMessage, ...), an event handler, an
// invalidation and a dropped-event handler and flags, is activated once and
// invalidated at the end. Events reach the handler on the stream's own
// thread. Linux has no such log: the native source offers no stream (its
// class is missing); tests install the fake (fake_log_source.hpp) and feed
// the messages.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace hvx::platform::log_stream {

// One delivered event.
struct log_event {
  std::string process;
  std::uint64_t thread_identifier = 0;
  std::int32_t process_identifier = 0;
  std::string process_image_path;
  std::string sender;
  std::string sender_image_path;
  std::string category;
  std::string subsystem;
  std::chrono::system_clock::time_point date;
  std::string composed_message;
};

// Why no stream could be made, in the order the steps are tried.
enum class open_failure {
  none,
  framework_missing,     // the logging-support framework cannot be loaded
  class_missing,         // it has no live-stream class
  initialization_failed, // an instance could not be made
  methods_missing,       // the instance lacks one of the stream's operations
};

class live_stream {
 public:
  virtual ~live_stream() = default;
  virtual void set_flags(std::uint64_t flags) = 0;
  // False when the text is no predicate; the stream then lets nothing through.
  virtual bool set_filter_predicate(const std::string& predicate) = 0;
  virtual void set_event_handler(std::function<void(const log_event&)> handler) = 0;
  virtual void set_invalidation_handler(std::function<void(int reason)> handler) = 0;
  virtual void set_dropped_event_handler(std::function<void(std::uint64_t count)> handler) = 0;
  virtual void activate() = 0;
  // Ends the stream; no handler is called once this has returned.
  virtual void invalidate() = 0;
};

class log_event_source {
 public:
  virtual ~log_event_source() = default;
  // A new stream; none, with the reason and the system's text, when it
  // cannot be made.
  virtual std::unique_ptr<live_stream> open(open_failure& failure, std::string& detail) = 0;
};

// The installed source, else the native one.
log_event_source& current();
// Puts a source in place of the native one until called with null.
void install(log_event_source* replacement);
log_event_source& native_source();

// Where the native stream would come from, and its class name, for the
// callers' log lines.
inline constexpr char framework_path[] = "/System/Library/PrivateFrameworks/LoggingSupport.framework";
inline constexpr char stream_class_name[] = "OSLogEventLiveStream";

}  // namespace hvx::platform::log_stream
