// The surroundings of the Vexo family's responders and devices in tests: the device emulator
// with emulated Vexo devices, connections opened on them over the device bus, a worker thread,
// a linker that serves the routes on the process router through that worker, a user
// interface's requests and the broadcasts it receives, and the reports the devices got.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/devices/framework/core/tests/framework_test_support.h"
#include "agent/devices/vexo/emulation/emulated_vexo.h"
#include "agent/devices/vexo/protocol/hid_device.h"
#include "detection/records.hpp"
#include "common/ipc/protobuf_responder.h"
#include "common/ipc/tests/ipc_test_support.h"
#include "emulator_process.hpp"
#include "platform/hid/hid_service.hpp"

namespace hvx::vexo_testing {

using hvx::devices::emulation::emulated_vexo;
using hvx::protocol::Message;
using namespace std::chrono_literals;

// Registers each link on the process router; its requests run on the worker of the link's
// device, as the device manager runs them.
class worker_linker : public hvx::router::protobuf_linker {
 public:
  using worker_of = std::function<hvx::devices::action_fifo*(const std::string& device_id)>;
  explicit worker_linker(worker_of find) : find_(std::move(find)) {}
  ~worker_linker() override;
  void register_link(const hvx::router::protobuf_link& link, std::shared_ptr<google::protobuf::Message> prototype) override;
  void unregister_link(const hvx::router::protobuf_link& link) override;
  // "VERB path" of the registered links, in registration order.
  std::vector<std::string> routes() const;

 private:
  struct entry {
    hvx::router::protobuf_link link;
    std::uint32_t token = 0;
  };
  worker_of find_;
  mutable std::mutex mutex_;
  std::vector<entry> entries_;
};

// Keeps every broadcast of the paths it subscribed to, its payload as JSON.
class broadcast_log {
 public:
  struct entry {
    std::string path;
    nlohmann::json payload;
  };
  ~broadcast_log();
  void listen(const std::string& path);
  std::vector<entry> entries(const std::string& path = {});
  // Waits for the n-th broadcast of the path (counted from 1).
  std::optional<nlohmann::json> wait_for(const std::string& path, std::size_t n = 1,
                                         std::chrono::milliseconds limit = 5s);
  void clear();

 private:
  std::mutex mutex_;
  std::vector<entry> entries_;
  std::vector<std::uint32_t> tokens_;
};

class vexo_rig : public hvx::ipc_testing::router_test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the emulator with the devices; false when it does not come up.
  bool start(const std::vector<emulated_vexo>& devices);
  // The detection record of an emulated device, as the system reports it (empty when the
  // device never shows).
  device_detection::hid_info record(const emulated_vexo& device);
  // The connection to a device, initialised (its identity read).
  std::shared_ptr<vexo::IHidDevice> open(const emulated_vexo& device);

  // A request from the user interface and its reply (an empty message with result code 0
  // when none came in time).
  Message ask(Message::Verb verb, const std::string& path, const google::protobuf::Message* payload = nullptr,
              bool trusted = false);
  // What an answer carried, as JSON; null without payload.
  static nlohmann::json payload_json(const Message& reply);
  // The output reports of the bus's log, in lower-case hex.
  std::vector<std::string> reports();
  // Waits until the report has been sent (count times); the reports then.
  bool saw_report(const std::string& report, std::size_t count = 1, std::chrono::milliseconds limit = 5s);
  nlohmann::json personality(const std::string& device, nlohmann::json command);
  nlohmann::json state(const std::string& device);

  // Runs the function on the worker and waits for it: responders are made, used outside
  // their routes and destroyed there, as on a device's thread.
  void on_worker(const std::function<void()>& function);
  // An object made on the worker, kept until destroy or the end of the test, which destroy it
  // on the worker too.
  template <class T, class... Args>
  T& make(Args&&... args) {
    std::shared_ptr<T> made;
    on_worker([&] { made = std::make_shared<T>(std::forward<Args>(args)...); });
    kept_.push_back(made);
    return *made;
  }
  void destroy(const void* object);
  bool worker_result(const std::function<bool()>& function) {
    bool result = false;
    on_worker([&] { result = function(); });
    return result;
  }

  std::unique_ptr<hvx::testing::emulator_process> emulator_;
  std::shared_ptr<hvx::platform::hid::hid_service> hid_;
  std::unique_ptr<hvx::framework_testing::test_worker> worker_;
  std::unique_ptr<worker_linker> linker_;
  std::unique_ptr<hvx::router::protobuf_responder> responder_;  // the device's, id "DEV"
  broadcast_log broadcasts_;
  std::vector<std::shared_ptr<vexo::IHidDevice>> opened_;

 private:
  std::vector<std::shared_ptr<void>> kept_;
};

}  // namespace hvx::vexo_testing
