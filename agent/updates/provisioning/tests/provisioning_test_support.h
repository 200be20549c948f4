// What the cloud-sync tests share: a process with router, main run loop and
// settings stores under a fresh CADRO_ROOT, the service's marker, short waits,
// a recorder of broadcasts, and the stored settings read back.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/updates/provisioning/brakmor_client.h"
#include "common/ipc/endpoint_base.h"
#include "common/ipc/tests/ipc_test_support.h"
#include "proto/hvx/protocol/message.pb.h"

namespace hvx::provisioning_testing {

class provisioning_test : public hvx::ipc_testing::router_test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes the features file and loads the flags; without a call there are none.
  void set_features(const std::string& text);
  void install_service();
  void remove_service();
  // Short waits: a minute of the report period lasts 1 ms.
  hvx::provisioning::brakmor_options fast_options() const;
  // The decrypted encrypted settings' member (null when missing).
  nlohmann::json stored(const std::string& key);
  // Waits until a log message equal to the text has been written.
  bool logged(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(5));
  std::shared_ptr<hvx::router::request> send(hvx::protocol::Message::Verb verb, const std::string& path,
                                             const google::protobuf::Message* payload = nullptr);
};

using hvx::ipc_testing::broadcast_log;

}  // namespace hvx::provisioning_testing

namespace hvx::provisioning_testing {

// Stands for a device's firmware controller: serves the SET on its update
// route that starts the device's update, answering success or the chosen
// failure, and tells the test each time.
class fixture_fw_controller : public hvx::router::endpoint_base {
 public:
  explicit fixture_fw_controller(std::string route);
  void fail_with(hvx::protocol::Result::Code code) { failure_ = code; }
  // Ids of the update requests received, in order.
  std::vector<std::uint64_t> started();
  // Called on the main run loop after each request has been answered.
  std::function<void(std::uint64_t id)> on_started;

 private:
  std::mutex mutex_;
  std::vector<std::uint64_t> started_;
  std::atomic<hvx::protocol::Result::Code> failure_{hvx::protocol::Result::SUCCESS};
};

}  // namespace hvx::provisioning_testing
