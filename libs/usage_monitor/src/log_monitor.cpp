// Client attribution from log messages; see log_monitor.h.
#include "log_monitor.h"

#include <cctype>

#include "config.h"

namespace hdm {

namespace {

// Works out which processes use the camera or microphone from system log messages and passes them
// to two clients managers. The base class owns the managers and an optional live event source,
// made by an installed factory; events come back to the virtual on_event. One subclass reads
// complete client lists and camera power messages, the other single start and stop messages, and
// make_log_monitor picks between them by release. Messages that do not match the expected text are
// ignored.
std::mutex factory_mutex;
std::function<std::unique_ptr<log_event_source>()>& factory() {
  static std::function<std::unique_ptr<log_event_source>()> f;
  return f;
}

std::string joined(const std::vector<HDMClientPtr>& clients) {
  std::string text;
  for (std::size_t i = 0; i < clients.size(); ++i) text += (i ? ", " : "") + clients[i]->description();
  return text;
}

bool ends_with(const std::string& text, const std::string& end) {
  // The length is compared first, since the subtraction would wrap around for a text shorter than
  // the ending.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

void set_log_event_source_factory(std::function<std::unique_ptr<log_event_source>()> f) {
  std::lock_guard lock(factory_mutex);
  factory() = std::move(f);
}

// Reads a leading integer after optional spaces and one sign, stopping at the first other
// character: " 42, x" gives 42 and "abc" gives 0, which callers reject as a pid.
std::int64_t integer_of(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;
  // Digits stop being read once the value reaches 2 to the 40th, so the multiplication cannot
  // overflow; such a value is still far above the pid limit that callers check.
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && value < (1LL << 40)) {
    value = value * 10 + (text[i++] - '0');
  }
  return negative ? -value : value;
}

// Skips spaces, one sign and leading zeros, then judges a single character: "YES" and "+007" are
// true, while "NO", "00" and empty text are false.
bool boolean_of(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  while (i < text.size() && text[i] == '0') ++i;
  if (i >= text.size()) return false;
  char const c = text[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// Searches for the first occurrence and also returns nothing when the marker ends the text, so a
// result is never empty.
std::optional<std::string> rest_after(const std::string& text, const std::string& marker) {
  auto at = text.find(marker);
  if (at == std::string::npos || at + marker.size() >= text.size()) return std::nullopt;
  return text.substr(at + marker.size());
}

OSLogMonitor::OSLogMonitor(timer_queue& timers, bool run_live_stream) : cameras_(timers), microphones_(timers) {
  if (!run_live_stream) return;
  std::function<std::unique_ptr<log_event_source>()> make;
  {
    std::lock_guard lock(factory_mutex);
    make = factory();
  }
  if (make) live_stream_ = make();
  // Without a source the monitor stays usable: start and stop do nothing, and the managers still
  // serve device events.
  if (!live_stream_) error("+[OSLogMonitor getLiveStream]", "OSLogEventLiveStream is not accessible");
}

OSLogMonitor::~OSLogMonitor() {
  {
    // Waits for an event being handled to finish; later ones find null and return. The lock is
    // released before stop, since invalidating the stream may wait for a handler that needs it.
    std::lock_guard lock(*alive_mutex_);
    *alive_ = nullptr;
  }
  stop();
}

void OSLogMonitor::start(const std::string& predicate, std::uint64_t flags) {
  if (!live_stream_) return;
  // The handler captures the mutex and the pointer holder rather than this, so a late event can
  // tell that the monitor is gone.
  live_stream_->start(predicate, flags, [mutex = alive_mutex_, alive = alive_](const OSLogEvent& event) {
    std::lock_guard lock(*mutex);
    if (*alive) (*alive)->on_event(event);
  });
}

void OSLogMonitor::stop() {
  if (live_stream_) live_stream_->invalidate();
}

std::vector<HDMDevicePtr> OSLogMonitor::devices() const {
  auto all = cameras_.devices();
  auto mics = microphones_.devices();
  all.insert(all.end(), mics.begin(), mics.end());
  return all;
}

void OSLogMonitor::releaseDevices() {
  cameras_.releaseDevices();
  microphones_.releaseDevices();
}

void MontereyLogMonitor::start() {
  // The extra process is requested only on Apple silicon, and on_event repeats that test before
  // using its messages.
  std::string const camera = config_CPUAppleSilicon() ? "process == 'appleh13camerad' OR " : "";
  OSLogMonitor::start(camera + "process == 'systemstatusd'", 0);
}

void MontereyLogMonitor::on_event(const OSLogEvent& event) {
  if (!event.process || !event.composedMessage) return;
  if (config_CPUAppleSilicon() && *event.process == "appleh13camerad") {
    appleh13camerad_withMessage(*event.composedMessage);
  } else if (*event.process == "systemstatusd") {
    systemstatusd_withMessage(*event.composedMessage);
  }
}

void MontereyLogMonitor::appleh13camerad_withMessage(const std::string& message) {
  constexpr char fn[] = "-[MontereyLogMonitor appleh13camerad_withMessage:]";
  // Compared as whole strings, so spacing counts, including the space before the colon in the
  // "StopStream :" text.
  if (message == "StartStream: Powering ON camera") {
    info(fn, "appleh13camerad: Powering ON builtin FaceTime camera");
    cameras_.turnOnBuiltinFaceTimeCamera();
  } else if (message == "StopStream : Powering OFF camera") {
    info(fn, "appleh13camerad: Powering OFF builtin FaceTime camera");
    cameras_.turnOffBuiltinFaceTimeCamera();
  }
}

// Walks the message line by line. A header line selects the camera or microphone list, and the pid
// lines after it go there: a camera header, "; PID: 42", an audio header and "; PID: 77" give
// camera 42 and microphone 77. Pids before any header are dropped.
void MontereyLogMonitor::systemstatusd_withMessage(const std::string& message) {
  if (message.rfind("Server data changed for media domain:", 0) != 0) return;
  std::vector<HDMClientPtr> camera_clients, microphone_clients;
  std::vector<HDMClientPtr>* current = nullptr;
  std::size_t start = 0;
  for (;;) {
    auto end = message.find('\n', start);
    auto const line = message.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (ends_with(line, "cameraCaptureAttributions = {")) {
      current = &camera_clients;
    } else if (ends_with(line, "audioRecordingAttributions = {")) {
      current = &microphone_clients;
    } else if (current) {
      if (auto rest = rest_after(line, "; PID: ")) {
        auto const pid = integer_of(*rest);
        // The upper bound is the largest 32-bit signed value, so the cast below cannot change the
        // pid.
        if (pid > 0 && pid <= 0x7FFFFFFF) current->push_back(std::make_shared<HDMClient>(static_cast<std::int32_t>(pid)));
      }
    }
    // Tested after the line is handled, so a last line without a newline still counts.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  info("-[MontereyLogMonitor systemstatusd_withMessage:]",
       "Camera clients: [" + joined(camera_clients) + "], Microphone clients: [" + joined(microphone_clients) + "]");
  // Both managers are called for each such message, with an empty list when a section is absent or
  // names no valid pid.
  cameras_.processClients(camera_clients);
  microphones_.processClients(microphone_clients);
}

void VenturaLogMonitor::start() {
  OSLogMonitor::start("process=='ContinuityCaptureAgent' OR process=='coreaudiod'", 1);
}

void VenturaLogMonitor::on_event(const OSLogEvent& event) {
  if (!event.process || !event.composedMessage) return;
  if (*event.process == "ContinuityCaptureAgent") ContinuityCaptureAgent_withMessage(*event.composedMessage);
  if (*event.process == "coreaudiod") coreaudiod_withMessage(*event.composedMessage);
}

void VenturaLogMonitor::ContinuityCaptureAgent_withMessage(const std::string& message) {
  auto rest = rest_after(message, "CMIOExtensionPropertyClientStreamingFromDALDevice ");
  if (!rest) return;
  // The value directly follows the property name, and the pid is searched for only after it: "1
  // CMIOExtensionClient: pid 42" means that process 42 starts streaming.
  bool const streaming = boolean_of(*rest);
  auto after = rest_after(*rest, "CMIOExtensionClient: pid ");
  if (!after) return;
  auto const pid = integer_of(*after);
  if (pid <= 0 || pid > 0x7FFFFFFF) return;
  auto client = std::make_shared<HDMClient>(static_cast<std::int32_t>(pid));
  info("-[VenturaLogMonitor ContinuityCaptureAgent_withMessage:]",
       "Client " + client->description() + (streaming ? " starts" : " stops") + " streaming");
  if (streaming) {
    // The message gives no device for this client, so the manager receives none and has to place
    // the client itself.
    cameras_.addClient(client, std::nullopt);
  } else {
    cameras_.removeClientWithPID(client->pid);
  }
}

void VenturaLogMonitor::coreaudiod_withMessage(const std::string& message) {
  auto rest = rest_after(message, "SystemStatusWrapper::PublishRecordingClientInfo: Report client ");
  if (!rest) return;
  // For "314 running: yes" the number ends at the space, giving pid 314, and the text after the
  // marker gives true.
  auto const pid = integer_of(*rest);
  auto after = rest_after(*rest, " running: ");
  if (!after || pid <= 0 || pid > 0x7FFFFFFF) return;
  bool const running = boolean_of(*after);
  auto client = std::make_shared<HDMClient>(static_cast<std::int32_t>(pid));
  info("-[VenturaLogMonitor coreaudiod_withMessage:]",
       "Client " + client->description() + (running ? " starts" : " stops") + " recording");
  if (running) {
    microphones_.addClient(client, std::nullopt);
  } else {
    microphones_.removeClientWithPID(client->pid);
  }
}

// Only release 12 gets the list-reading monitor; any other value, older or newer, gets the start
// and stop one. The choice is made once, when the monitor is built.
std::unique_ptr<OSLogMonitor> make_log_monitor(timer_queue& timers) {
  if (Config::instance().osxVersion() == 12) return std::make_unique<MontereyLogMonitor>(timers);
  return std::make_unique<VenturaLogMonitor>(timers);
}

}  // namespace hdm
