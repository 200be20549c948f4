// Named channels for short structured reports (place, event, message), separate from the log.
// A report goes to the reporter's own receivers, then to the process-wide global receivers.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "hvx/core/export.hpp"

namespace hvx {

using InformationReceiver = std::function<void(std::string_view place, std::string_view event, std::string_view message)>;
using GlobalInformationReceiver =
    std::function<void(std::string_view reporter, std::string_view place, std::string_view event, std::string_view message)>;

class HVX_API InformationReporter {
 public:
  explicit InformationReporter(std::string_view name);
  ~InformationReporter();
  InformationReporter(const InformationReporter&) = delete;
  InformationReporter& operator=(const InformationReporter&) = delete;

  const std::string& name() const { return name_; }

  void Report(std::string_view place, std::string_view event, std::string_view message);
  void ReportVFmt(std::string_view place, std::string_view event, fmt::string_view format, fmt::format_args args);
  template <typename... Args>
  void ReportFmt(std::string_view place, std::string_view event, fmt::format_string<Args...> format, Args&&... args) {
    ReportVFmt(place, event, format, fmt::make_format_args(args...));
  }

  // Ids count 0, 1, 2 ... per reporter and are not reused.
  std::uint64_t RegisterReceiver(InformationReceiver receiver);
  bool UnregisterReceiver(std::uint64_t id);
  void UnregisterAllReceivers();

 private:
  struct ReceiverInfo {
    InformationReceiver receiver;
    std::uint64_t id;
  };
  std::vector<ReceiverInfo> receivers_;
  std::uint64_t next_id_ = 0;
  std::string name_;
  std::shared_mutex mutex_;
};

HVX_API std::uint64_t RegisterGlobalReceiver(GlobalInformationReceiver receiver);
HVX_API bool UnregisterGlobalReceiver(std::uint64_t id);
HVX_API void UnregisterAllGlobalReceivers();

// Receivers that log "<reporter>: [<event>] in [<place>]: <message>" at Info or Warning.
HVX_API GlobalInformationReceiver GlobalReportToLogReceiver();
HVX_API GlobalInformationReceiver GlobalReportToLogWarnReceiver();
HVX_API InformationReceiver ReportToLogReceiver(std::string name);
HVX_API InformationReceiver ReportToLogWarnReceiver(std::string name);

}  // namespace hvx
