// Keeps the business accessories reported to the cloud-sync service and turns
// the device framework's arrivals, changes, removals and full lists into the
// service's connect, disconnect and report requests.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent/devices/framework/core/provisioning.h"
#include "proto/hvx/protocol/sync_brakmor.pb.h"

namespace hvx::provisioning {

// The channel every accessory is reported on.
inline constexpr const char* accessory_channel = "default";

// A request as the service takes it, under a new random id.
hvx::protocol::sync_brakmor::ClientMessage make_client_message(hvx::protocol::sync_brakmor::Request request);

class accessory_reporter {
 public:
  using send_function = std::function<void(const hvx::protocol::sync_brakmor::ClientMessage&)>;

  // The send function is called under the reporter's lock and must not block.
  explicit accessory_reporter(send_function send);

  void on_accessory_arrival(const hvx::devices::accessory_report& report);
  void on_accessory_changed(const hvx::devices::accessory_report& report);
  void on_accessory_removal(const std::string& device_id);
  // Always sends one report, also an empty one. Accessories missing from the
  // list stay known and are not reported as gone.
  void report_accessories(const std::vector<hvx::devices::accessory_report>& reports);

 private:
  using accessory = hvx::protocol::sync_brakmor::Accessory;

  void process(const hvx::devices::accessory_report& report, bool report_known, std::vector<accessory>& out);
  void remove(const std::string& device_id);
  void send_connect(const std::vector<accessory>& accessories);

  std::mutex mutex_;
  std::unordered_map<std::string, accessory> reported_;
  send_function send_;
};

}  // namespace hvx::provisioning
