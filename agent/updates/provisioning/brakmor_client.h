// The agent's side of the cloud-sync service's socket: introduces itself on
// every session, sends the accessory requests, asks the device side for a full
// report on every confirmed session and at a set period, and turns the
// pushed provisioning status and policies into internal broadcasts.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "agent/updates/provisioning/brakmor_frame.h"
#include "agent/updates/provisioning/brakmor_service_watcher.h"
#include "common/ipc/endpoint_base.h"
#include "common/ipc/send_queue.h"
#include "common/ipc/transport/client_port.h"
#include "common/util/async_job.h"
#include "proto/hvx/protocol/sync_brakmor.pb.h"

namespace hvx::provisioning {

namespace brakmor_routes {
inline constexpr const char* dfu_policies = "/internal/dfu_policies";
inline constexpr const char* provision_state_changed = "/room_provision_state_changed";
inline constexpr const char* report_request = "/internal/devices/brakmor";
}  // namespace brakmor_routes

// Where the service is and how long the client's waits are; tests shorten them.
struct brakmor_options {
  std::filesystem::path socket_path;  // empty: the service's own socket
  std::filesystem::path marker_path;  // empty: the service's installation marker
  // The report period is set in minutes; a test may make a minute shorter.
  std::chrono::milliseconds minute{60000};
  std::chrono::milliseconds watcher_period = brakmor_service_watcher::default_period;
  std::chrono::milliseconds reconnect_period{1000};
};

class brakmor_client : public hvx::router::broadcaster, public hvx::ipc::client_port_observer {
 public:
  static constexpr const char* report_interval_key = "syncReportIntervalInMinutes";
  static constexpr std::int64_t default_report_minutes = 180;
  static constexpr std::int64_t min_report_minutes = 60;
  static constexpr std::int64_t max_report_minutes = 1440;

  // The setting's value brought into the allowed range.
  static std::int64_t report_minutes(std::int64_t configured);

  // Registers the two broadcasts; nothing touches the socket before connect.
  explicit brakmor_client(brakmor_options options = {});
  ~brakmor_client() override;

  // Starts waiting for the service (once; later calls do nothing).
  void connect();
  // Frames and queues the message while a session is open; dropped otherwise.
  void send(const hvx::protocol::sync_brakmor::ClientMessage& message);

  // The port's calls, on its own thread.
  void on_connected() override;
  void on_data(const std::string& text) override;
  void on_disconnected() override;

 private:
  void handle_frame(const std::string& body);
  void handle_server_message(const hvx::protocol::sync_brakmor::ServerMessage& message);
  void drop_session();
  void restart_port();

  const brakmor_options options_;
  std::unique_ptr<hvx::util::async_job> report_job_;
  std::mutex mutex_;  // every use of the port
  std::unique_ptr<hvx::ipc::client_port> port_;
  hvx::ipc::send_queue send_queue_;
  frame_reader reader_;
  bool confirmed_ = false;
  bool discarding_ = false;  // the session is being dropped: its data is ignored
  std::atomic<bool> connected_{false};
  bool wanted_ = false;  // the watcher's last word, under mutex_
  std::unique_ptr<brakmor_service_watcher> watcher_;
  // Dropping a session from outside the port's thread, then reconnecting.
  std::unique_ptr<hvx::util::async_job> reconnect_job_;
  std::unique_ptr<hvx::util::async_job> drop_job_;
};

}  // namespace hvx::provisioning
