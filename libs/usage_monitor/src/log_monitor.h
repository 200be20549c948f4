// Client attribution from the system's diagnostic messages: a live stream of
// log events, filtered to the few system processes that name capture clients,
// parsed per release (Monterey, or Ventura and later). Linux has no such
// stream; the parsers run on whatever `log_event_source` delivers (tests feed
// one), and the capture layer names clients itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "clients_manager.h"

namespace hdm {

struct OSLogEvent {
  std::optional<std::string> process;
  std::optional<std::uint64_t> threadIdentifier;
  std::optional<std::int32_t> processIdentifier;
  std::optional<std::string> processImagePath, sender, senderImagePath, category, subsystem;
  std::optional<std::string> composedMessage;
};

// A live log stream: a filter predicate, flags and an event handler; events
// arrive on the source's own thread until it is invalidated.
class log_event_source {
 public:
  using handler = std::function<void(const OSLogEvent&)>;
  virtual ~log_event_source() = default;
  virtual void start(const std::string& predicate, std::uint64_t flags, handler on_event) = 0;
  virtual void invalidate() = 0;
};

// The source the process uses: none on this platform unless one is installed
// (tests install theirs before building a monitor).
void set_log_event_source_factory(std::function<std::unique_ptr<log_event_source>()> factory);

// The integer and boolean readings of message text.
std::int64_t integer_of(const std::string& text);
bool boolean_of(const std::string& text);
// The text after the first occurrence of the marker; none when it is missing or at the end.
std::optional<std::string> rest_after(const std::string& text, const std::string& marker);

class OSLogMonitor {
 public:
  OSLogMonitor(timer_queue& timers, bool run_live_stream);
  virtual ~OSLogMonitor();

  virtual void start() {}
  void stop();
  std::vector<HDMDevicePtr> devices() const;

  CameraClientsManager& cameras() { return cameras_; }
  MicrophoneClientsManager& microphones() { return microphones_; }
  void releaseDevices();

  // Feeds an event as the stream's handler does.
  virtual void on_event(const OSLogEvent& event) = 0;

 protected:
  void start(const std::string& predicate, std::uint64_t flags);

  CameraClientsManager cameras_;
  MicrophoneClientsManager microphones_;
  std::unique_ptr<log_event_source> live_stream_;
  // The stream's handler reaches the monitor only while it exists.
  std::shared_ptr<std::mutex> alive_mutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<OSLogMonitor*> alive_ = std::make_shared<OSLogMonitor*>(this);
};

class MontereyLogMonitor : public OSLogMonitor {
 public:
  explicit MontereyLogMonitor(timer_queue& timers) : OSLogMonitor(timers, true) {}
  void start() override;
  void on_event(const OSLogEvent& event) override;
  void appleh13camerad_withMessage(const std::string& message);
  void systemstatusd_withMessage(const std::string& message);
};

class VenturaLogMonitor : public OSLogMonitor {
 public:
  explicit VenturaLogMonitor(timer_queue& timers) : OSLogMonitor(timers, true) {}
  void start() override;
  void on_event(const OSLogEvent& event) override;
  void ContinuityCaptureAgent_withMessage(const std::string& message);
  void coreaudiod_withMessage(const std::string& message);
};

// By the release: 12 Monterey, later ones Ventura.
std::unique_ptr<OSLogMonitor> make_log_monitor(timer_queue& timers);

}  // namespace hdm
