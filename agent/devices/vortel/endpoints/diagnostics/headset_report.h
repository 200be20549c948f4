// The headset diagnostics package: what the agent's own routes know about one device (state,
// firmware and update information, serial number, battery, volume levels, audio driver), the
// softphones and the operating system, written as a text summary and packed with the user's
// test recording and an optional log file into a zip archive in a folder the user names.
//
// A report asks every route through the router and blocks until it is answered, so it runs on
// a thread of its own, never on the main run loop or a device's worker. Each answer is awaited
// for a bounded time: a device that never answers fails that route, not the report.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/util/system_info.h"
#include "platform/queries/platform_queries.h"

namespace google::protobuf {
class Message;
}

namespace hvx::router {
class request;
}

namespace hvx::diagnostics {

// What the report asks the computer; the system's own queries unless a test replaces them.
struct report_platform {
  std::function<void(hvx::util::platform::softphone_map&)> softphones = &hvx::util::platform::get_active_softphones;
  // Name, version and, in its third field, the machine name (empty here).
  std::function<void(hvx::util::os_record&)> os_info = &hvx::util::platform::get_os_info;
  std::chrono::milliseconds route_timeout = std::chrono::seconds(10);
};

class headset_report {
 public:
  explicit headset_report(report_platform platform = {});

  // Completes the request, whose payload is a ReportInfo, exactly once.
  void run(std::shared_ptr<hvx::router::request> request);

  bool build_report(const std::string& device_id, std::string& text, std::string& report_id, std::string& error);
  bool write_zip(const std::string& report_id, const std::string& text, const std::string& record_file_path,
                 const std::string& log_file_path, const std::string& save_path, std::string& error,
                 bool& file_error);

 private:
  // Asks the route (its "%s" filled with the id) and unpacks the answer; false on a failure,
  // a time-out or an answer of another type.
  bool ask(const std::string& route, const std::string& device_id, const google::protobuf::Message* payload,
           google::protobuf::Message& reply);

  report_platform platform_;
};

}  // namespace hvx::diagnostics
