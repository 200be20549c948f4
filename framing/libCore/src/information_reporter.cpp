// Information reporters and their log receivers.
#include "hvx/core/information_reporter.hpp"

#include <algorithm>
#include <mutex>

#include "hvx/core/logger.hpp"

namespace hvx {
namespace {

// Passes each report to the reporter's own receivers first and then to the process-wide ones,
// which also get the reporter's name. Both lists work alike: registering hands out an id from a
// growing counter, and unregistering looks that id up. Reports hold the list's mutex shared while
// receivers run, and changes to a list take it exclusively. The factories at the end build
// receivers that turn a report into one line of the message logger.
struct GlobalReceiverInfo {
  GlobalInformationReceiver receiver;
  std::uint64_t id;
};

std::vector<GlobalReceiverInfo> global_receivers;
std::shared_mutex receiver_mutex;
std::uint64_t next_id = 0;

// The source position is that of this helper, so the log line's tail does not tell where the
// report arose; the text does. Event comes before place: name "cam", place "Open", event "Lost"
// and message "x" give "cam: [Lost] in [Open]: x".
void LogReport(const logger::GeneralLogger& front, std::string_view name, std::string_view place,
               std::string_view event, std::string_view message) {
  front.Fmt({__FILE__, "SimpleReportLogger", static_cast<std::uint32_t>(__LINE__)}, "{}: [{}] in [{}]: {}", name,
            event, place, message);
}

}  // namespace

InformationReporter::InformationReporter(std::string_view name) : name_(name) {}

InformationReporter::~InformationReporter() = default;

void InformationReporter::Report(std::string_view place, std::string_view event, std::string_view message) {
  {
    // Receivers run under this lock, so they must not register or unregister on the same reporter.
    // The scope ends before the global lock is taken, so the two mutexes are not held together.
    std::shared_lock lock(mutex_);
    for (const ReceiverInfo& info : receivers_) info.receiver(place, event, message);
  }
  std::shared_lock lock(receiver_mutex);
  for (const GlobalReceiverInfo& info : global_receivers) info.receiver(name_, place, event, message);
}

void InformationReporter::ReportVFmt(std::string_view place, std::string_view event, fmt::string_view format,
                                     fmt::format_args args) {
  // The text is formatted even with no receivers. It is a temporary, so a receiver that keeps the
  // message past its call must copy it.
  Report(place, event, fmt::vformat(format, args));
}

std::uint64_t InformationReporter::RegisterReceiver(InformationReceiver receiver) {
  std::unique_lock lock(mutex_);
  std::uint64_t id = next_id_++;
  receivers_.push_back({std::move(receiver), id});
  return id;
}

bool InformationReporter::UnregisterReceiver(std::uint64_t id) {
  // The exclusive lock waits for reports in progress, so once this returns the removed receiver is
  // no longer running.
  std::unique_lock lock(mutex_);
  auto it = std::find_if(receivers_.begin(), receivers_.end(), [id](const ReceiverInfo& r) { return r.id == id; });
  if (it == receivers_.end()) return false;
  receivers_.erase(it);
  return true;
}

void InformationReporter::UnregisterAllReceivers() {
  std::unique_lock lock(mutex_);
  receivers_.clear();
}

std::uint64_t RegisterGlobalReceiver(GlobalInformationReceiver receiver) {
  std::unique_lock lock(receiver_mutex);
  std::uint64_t id = next_id++;
  global_receivers.push_back({std::move(receiver), id});
  return id;
}

bool UnregisterGlobalReceiver(std::uint64_t id) {
  std::unique_lock lock(receiver_mutex);
  auto it = std::find_if(global_receivers.begin(), global_receivers.end(),
                         [id](const GlobalReceiverInfo& r) { return r.id == id; });
  if (it == global_receivers.end()) return false;
  global_receivers.erase(it);
  return true;
}

void UnregisterAllGlobalReceivers() {
  std::unique_lock lock(receiver_mutex);
  // The id counter is not reset, so an old id cannot match a receiver registered later.
  global_receivers.clear();
}

GlobalInformationReceiver GlobalReportToLogReceiver() {
  return [](std::string_view name, std::string_view place, std::string_view event, std::string_view message) {
    LogReport(logger::MessageLogger::Get().info, name, place, event, message);
  };
}

GlobalInformationReceiver GlobalReportToLogWarnReceiver() {
  return [](std::string_view name, std::string_view place, std::string_view event, std::string_view message) {
    LogReport(logger::MessageLogger::Get().warning, name, place, event, message);
  };
}

InformationReceiver ReportToLogReceiver(std::string name) {
  // The closure owns the name, so the caller's string may go away. The logger is looked up when a
  // report comes, not here.
  return [name = std::move(name)](std::string_view place, std::string_view event, std::string_view message) {
    LogReport(logger::MessageLogger::Get().info, name, place, event, message);
  };
}

InformationReceiver ReportToLogWarnReceiver(std::string name) {
  return [name = std::move(name)](std::string_view place, std::string_view event, std::string_view message) {
    LogReport(logger::MessageLogger::Get().warning, name, place, event, message);
  };
}

}  // namespace hvx
