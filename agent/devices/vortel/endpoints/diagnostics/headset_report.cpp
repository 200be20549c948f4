// The headset diagnostics report; see headset_report.h.
#include "agent/devices/vortel/endpoints/diagnostics/headset_report.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <filesystem>
#include <sstream>
#include <utility>

#include "agent/updates/zip/zip.h"
#include "common/ipc/request.h"
#include "common/ipc/router.h"
#include "common/util/files.h"
#include "common/util/log.h"
#include "common/util/settings.h"
#include "common/util/strings.h"
#include "proto/hvx/protocol/audio.pb.h"
#include "proto/hvx/protocol/devices.pb.h"
#include "proto/hvx/protocol/diagnostics.pb.h"
#include "proto/hvx/protocol/wireless.pb.h"

namespace hvx::diagnostics {
namespace {

using hvx::protocol::Result;

namespace routes {
// Answers a diagnostics request by collecting device data over the agent's own routes, formatting
// it as text and packing it with a recording and an optional log into a zip file. run checks the
// request, build_report gathers the data through ask, and write_zip creates the archive under the
// report id that build_report made. The questions are asked one after another, and each waits at
// most the platform's route timeout. Only the device state, and the battery state of a device that
// reports one, are indispensable; any other answer that fails is replaced by a fixed text. The %s
// in these routes is filled with the device id by ask.
constexpr char state[] = "/internal/devices/%s/state";
constexpr char update_info[] = "/devices/%s/update_info";
constexpr char serial_number[] = "/internal/devices/%s/serial_number";
constexpr char battery[] = "/battery_state/%s";
constexpr char dongle_update_info[] = "/devices/%s/dongle/update_info";
constexpr char volume[] = "/audio/%s/volume";
constexpr char driver_version[] = "/internal/audio/%s/driver_version";
}  // namespace routes

constexpr char crlf[] = "\r\n";
constexpr char fetch_failed[] = "Something went wrong while fetching this data";
constexpr char no_update[] = "FW update not supported";

constexpr int bus_usb = 1;
constexpr int bus_bluetooth = 3;
constexpr int bus_receiver = 4;

// A bus outside the three known codes, such as 2, is reported as "Unknown" and does not fail the
// report.
const char* connection_type(int bus) {
  switch (bus) {
    case bus_usb: return "Wired";
    case bus_bluetooth: return "Bluetooth";
    case bus_receiver: return "Receiver";
    default: return "Unknown";
  }
}

// Returns null for a code without a name, which callers must check before using the result.
const char* softphone_name(int code) {
  switch (code) {
    case 1: return "Skype";
    case 2: return "Zoom";
    case 3: return "Microsoft Teams";
    case 4: return "Cisco Jabber";
    case 5: return "Unify Circuit";
    case 6: return "Google Hangouts";
    case 7: return "Cisco Webex";
    case 8: return "BlueJeans";
    default: return nullptr;
  }
}

// Called once for the active and once for the inactive phones, so a phone with a known code
// appears in exactly one of the two lists. With version 5.1 it reads as its name followed by "(v.
// 5.1)"; without a version only the name is given.
std::string softphone_list(const hvx::util::platform::softphone_map& phones, bool active) {
  std::string list;
  for (const auto& [code, phone] : phones) {  // the map is in ascending code order
    const char* name = softphone_name(code);
    if (name == nullptr || phone.active != active) continue;
    if (!list.empty()) list += ", ";
    list += name;
    if (!phone.version.empty()) list += "(v. " + phone.version + ")";
  }
  return list;
}

// Expects a gain where 1 is full volume: 0.5 gives "50%". The stream keeps its default six
// significant digits, so 0.333 gives "33.3%".
std::string percent(float gain) {
  std::ostringstream out;
  out << gain * 100 << "%";
  return out.str();
}

// Set by a request's reply callback; the report waits on it for a bounded time.
class answer_latch : public std::enable_shared_from_this<answer_latch> {
 public:
  hvx::router::request::reply_function callback() {
    // The callback holds a shared pointer to the latch. A reply that comes after the wait has
    // timed out therefore still finds a living object, although ask has long returned. The latch
    // must be created with make_shared for shared_from_this to work.
    return [self = shared_from_this()](std::shared_ptr<hvx::router::request>) {
      std::lock_guard lock(self->mutex_);
      // Set under the mutex, so the change cannot slip in between the waiter's check and its
      // sleep.
      self->done_ = true;
      self->changed_.notify_all();
    };
  }
  // Whether the request succeeded, or none when it is still open after the limit.
  std::optional<bool> wait_for(const hvx::router::request& request, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate covers a reply that arrived before the wait began, as well as a wakeup without
    // a reply.
    if (!changed_.wait_for(lock, limit, [this] { return done_; })) return std::nullopt;
    // The result is read only once done_ has been seen, after the reply callback has run.
    return request.message().result().code() == Result::SUCCESS;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
};

}  // namespace

headset_report::headset_report(report_platform platform) : platform_(std::move(platform)) {}

// Returns true only when the request succeeded and its payload was unpacked into reply; after
// false the caller must not use reply. The calling thread is blocked meanwhile. A full report
// makes up to eight of these calls, so with a limit of 2 seconds it can take about 16 seconds.
bool headset_report::ask(const std::string& route, const std::string& device_id,
                         const google::protobuf::Message* payload, google::protobuf::Message& reply) {
  const std::string path = hvx::util::format(route.c_str(), device_id.c_str());
  if (hvx::util::log_debug_enabled())
    hvx::util::log_debug("[Headset Diagnostics Report] Sending request on %s ", path.c_str());
  // Sent as the router's own get does, with a reply callback that lets this wait end in time.
  hvx::protocol::Message message;
  message.set_verb(hvx::protocol::Message::GET);
  message.set_path(path);
  if (payload != nullptr) message.mutable_payload()->PackFrom(*payload);
  auto answered = std::make_shared<answer_latch>();
  auto* router = hvx::router::router::instance();
  auto request = router != nullptr ? router->push(std::move(message), answered->callback(), true) : nullptr;
  // Without a router or a request the result is an immediate false, not an empty optional. That
  // leads to the failure branch below rather than the timeout message, and request is not
  // dereferenced on either path.
  std::optional<bool> done = request ? answered->wait_for(*request, platform_.route_timeout) : std::optional<bool>(false);
  // Only the wait ends here; the request itself is not cancelled and may still be answered later.
  if (!done) {
    hvx::util::log_error("[Headset Diagnostics Report] No answer on %s in time\n", path.c_str());
    return false;
  }
  if (!*done) {
    if (hvx::util::log_debug_enabled())
      hvx::util::log_debug("[Headset Diagnostics Report] Receiving device info for '%s' was failed", path.c_str());
    return false;
  }
  if (hvx::util::log_debug_enabled())
    hvx::util::log_debug("[Headset Diagnostics Report] Successfully data for %s is received", path.c_str());
  // Fails when the answer holds a message of another type than the caller's reply.
  if (!request->get_payload(reply)) {
    hvx::util::log_error("[Headset Diagnostics Report] Cannot unpack device data from %s", path.c_str());
    return false;
  }
  return true;
}

// On success text and report_id are both set. On failure error holds the reason, and the two
// outputs are left as they were.
bool headset_report::build_report(const std::string& device_id, std::string& text, std::string& report_id,
                                  std::string& error) {
  namespace pd = hvx::protocol::devices;
  pd::Device device;
  if (!ask(routes::state, device_id, nullptr, device)) {
    error = "Receiving general data for device was failed!";
    return false;
  }
  // The fallback is put in first and replaced only by a successful answer. The same pattern serves
  // the serial number, the receiver's version and the audio driver.
  std::string available = no_update;
  if (pd::FirmwareNewInfo info; ask(routes::update_info, device_id, nullptr, info)) available = info.version();
  std::string serial = "Serial number cannot be received for this device";
  if (pd::SerialNumber number; ask(routes::serial_number, device_id, nullptr, number))
    serial = number.serial_number();
  const bool has_battery = device.capabilities().battery_status();
  hvx::protocol::wireless::BatterySimple battery;
  // The battery is asked for only if the device has the capability, but then the answer is
  // required, because the battery section below is written from it.
  if (has_battery && !ask(routes::battery, device_id, nullptr, battery)) {
    error = "Receiving battery data for device was failed!";
    return false;
  }
  const int bus = device.info().wireless_state().bus_type();
  std::string receiver_available;
  if (device.is_wireless() && bus == bus_receiver) {
    receiver_available = no_update;
    if (pd::FirmwareNewInfo info; ask(routes::dongle_update_info, device_id, nullptr, info))
      receiver_available = info.version();
  }

  std::string t;
  // Appends to t and ends each line with CR LF, so the order of the calls is the order of the
  // report.
  auto line = [&t](const std::string& s) { t += s + crlf; };
  line(">>>>> Headset");
  line("");
  line("Device name: " + device.display_name() + " (" + serial + ")");
  line(std::string("Connection type: ") + connection_type(bus));
  std::string firmware = "Firmware version: " + device.info().firmware_info().firmware_version() + " (HS)";
  std::string available_line = "Available version: " + available + " (HS)";
  if (bus == bus_receiver) {
    firmware += " / " + device.info().firmware_info_receiver().firmware_version() + " (Receiver)";
    available_line += " / " + receiver_available + " (Receiver)";
  }
  line(firmware);
  line(available_line);
  line("Cadro App version: " + hvx::util::app_version() + " (Mac)");
  line(std::string("Connection Mode: ") + (bus == bus_bluetooth ? "TODO" : "Not Bluetooth device"));
  line("");
  if (has_battery) {
    line(">>>>> Battery");
    line("");
    line("Battery level: " + std::to_string(battery.user_percentage()));
    const int charging = battery.charging_status();
    // The codes 0 and 3 count as not charging; any other code is shown as "Yes".
    line(std::string("Charging: ") + (charging == 0 || charging == 3 ? "No" : "Yes"));
    line("");
  }
  hvx::util::platform::softphone_map phones;
  // The hook is optional. Without it the map stays empty and both softphone lines are written with
  // nothing after the colon.
  if (platform_.softphones) platform_.softphones(phones);
  line(">>>>> Softphone");
  line("");
  line("Current Active softphones: " + softphone_list(phones, true));
  line("Installed But not active: " + softphone_list(phones, false));
  line("");
  line(">>>>> System");
  line("");
  namespace pa = hvx::protocol::audio;
  // Both directions share one route, so the channel travels in the request's payload. A failed
  // answer is logged and its line gets the fixed text, while the report goes on.
  for (auto channel : {pa::Volume::OUTPUT, pa::Volume::INPUT}) {
    pa::Volume ask_for;
    ask_for.set_channel(channel);
    pa::Volume volume;
    const bool ok = ask(routes::volume, device_id, &ask_for, volume);
    if (!ok) {
      hvx::util::log_error(channel == pa::Volume::OUTPUT
                               ? "[Headset Diagnostics Report] Receiving speaker volume info for device was failed"
                               : "[Headset Diagnostics Report] Receiving mic volume info for device was failed");
    }
    line(std::string(channel == pa::Volume::OUTPUT ? "System Volume level: " : "Mic Volume level: ") +
         (ok ? percent(volume.gain()) : std::string(fetch_failed)));
  }
  hvx::util::os_record os;
  if (platform_.os_info) platform_.os_info(os);
  // A reference into os, which has to stay alive until the report id is made below.
  const std::string& machine = os.architecture;
  line("OS: " + os.name + " " + os.version);
  if (!machine.empty()) line("Machine Name: " + machine);
  std::string driver = fetch_failed;
  if (pa::DriverInfo info; ask(routes::driver_version, device_id, nullptr, info)) {
    driver = info.version();
    if (!info.manufacter().empty()) driver += " (" + info.manufacter() + ")";
  }
  line("Audio Driver version: " + driver);

  std::string uuid = hvx::util::random_uuid();
  std::transform(uuid.begin(), uuid.end(), uuid.begin(), [](unsigned char c) { return std::toupper(c); });
  // The id is made of the architecture, if known, and the first six characters of the upper-cased
  // UUID: "arm64" and "3f2a9c1d-..." give "arm64_3F2A9C". write_zip uses it as the file name of
  // the archive.
  report_id = (machine.empty() ? std::string() : machine + "_") + uuid.substr(0, 6);
  text = std::move(t);
  return true;
}

bool headset_report::write_zip(const std::string& report_id, const std::string& text,
                               const std::string& record_file_path, const std::string& log_file_path,
                               const std::string& save_path, std::string& error, bool& file_error) {
  // Cleared first, so that it is true only for a failure to read or write a file. run picks the
  // result code by it.
  file_error = false;
  const std::string recording = hvx::util::bin_read(record_file_path);
  // An empty recording is treated like an unreadable one, since both give an empty string.
  if (recording.empty()) {
    file_error = true;
    error = "Reading of audio file was failed";
    return false;
  }
  std::string log;
  // The log is optional only in the sense that its path may be empty. Once a path is given, a log
  // that is missing or empty fails the whole report.
  if (!log_file_path.empty()) {
    log = hvx::util::bin_read(log_file_path);
    if (log.empty()) {
      file_error = true;
      error = "Reading of log file was failed";
      return false;
    }
  }
  std::string archive;
  try {
    hvx::pipeline::zip_writer writer;
    writer.add_file("TestSummary.txt", text);
    // Only the file name is kept: "/tmp/a/rec.wav" is stored as "Test Recordings/rec.wav", without
    // the folders it came from.
    writer.add_file("Test Recordings/" + std::filesystem::path(record_file_path).filename().string(), recording);
    if (!log.empty()) writer.add_file("log.txt", log);
    archive = writer.create_archive();
  } catch (const hvx::pipeline::zip_exception& e) {
    // file_error stays false here, so run reports a zip failure as an invalid argument.
    error = std::string("Zipping failed. Details: ") + e.what();
    return false;
  }
  // Written whole or not at all: no cut archive is left in the folder.
  if (!hvx::util::file::write(std::filesystem::path(save_path) / (report_id + ".zip"), archive)) {
    file_error = true;
    error = "Writing zipped file to destination folder was failed";
    return false;
  }
  return true;
}

// Every return in this method comes after the request has been completed once; a new early return
// must complete it too, or the requester gets no answer.
void headset_report::run(std::shared_ptr<hvx::router::request> request) {
  hvx::protocol::diagnostics::ReportInfo info;
  if (!request->get_payload(info)) {
    request->complete(Result::INVALID_ARG, "wrong format of report info request");
    return;
  }
  // The paths are checked before any device is asked, so a wrong one is refused at once instead of
  // after several waits. The log path is not checked here and shows up as a read failure in
  // write_zip.
  if (!hvx::util::fs::exists(info.save_path())) {
    request->complete(Result::INVALID_ARG, "Path specified in save_path cannot be found!");
    return;
  }
  if (!hvx::util::fs::exists(info.record_file_path())) {
    request->complete(Result::INVALID_ARG, "File specified in record_path cannot be found!");
    return;
  }
  if (info.device_id().empty()) {
    request->complete(Result::INVALID_ARG, "device_id cannot be empty!");
    return;
  }
  hvx::util::log_info("Receiving device info for [%s]\n", info.device_id().c_str());
  std::string text;
  std::string report_id;
  std::string error;
  if (!build_report(info.device_id(), text, report_id, error)) {
    // Unanswered routes end up here as well, so this code does not always mean a faulty request;
    // the error text tells the cases apart.
    request->complete(Result::INVALID_ARG, error);
    return;
  }
  bool file_error = false;
  if (!write_zip(report_id, text, info.record_file_path(), info.log_file_path(), info.save_path(), error,
                 file_error)) {
    request->complete(file_error ? Result::UNAUTHORIZED : Result::INVALID_ARG, error);
    return;
  }
  // The reply is the request's own message with the id added, which gives the requester both parts
  // of the archive's path: the folder and the file name without ".zip".
  info.set_report_id(report_id);
  request->complete_success(info);
}

}  // namespace hvx::diagnostics
