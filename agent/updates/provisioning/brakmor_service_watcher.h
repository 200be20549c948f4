// Waits for the cloud-sync service to be installed: while its marker file is
// there the client may connect; when it is absent, the host is treated as
// deprovisioned.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "common/util/thread_retry.h"

namespace hvx::provisioning {

class brakmor_service_watcher {
 public:
  static constexpr std::chrono::milliseconds default_period{60000};
  static constexpr const char* force_deprovision_path = "/internal/room_force_deprovision";

  // Starts the thread (while the system refuses it, the watching waits and the start is tried
  // again). The callback gets true when the service is found
  // (connect) and false when it has gone or the watcher stops (disconnect);
  // false comes with the watcher's mutex held. The marker is tested again
  // every period, also while the service is there.
  brakmor_service_watcher(std::function<void(bool)> callback, std::filesystem::path marker,
                          std::chrono::milliseconds period = default_period);
  // Stops and joins the thread.
  ~brakmor_service_watcher();
  brakmor_service_watcher(const brakmor_service_watcher&) = delete;
  brakmor_service_watcher& operator=(const brakmor_service_watcher&) = delete;

 private:
  void run();

  bool running_ = true;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::function<void(bool)> callback_;
  const std::filesystem::path marker_;
  const std::chrono::milliseconds period_;
  std::thread thread_;
  std::unique_ptr<hvx::util::thread_start_retry> start_;
};

}  // namespace hvx::provisioning
