// The daemon's process-local notification center and the names of its three notifications.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace hvx::keen_frame::web_cam {

inline constexpr const char* kWasConnectedNotification = "KFRERAZU_WAS_CONNECTED_NOTIFICATION";
inline constexpr const char* kWasDisconnectedNotification = "KFRERAZU_WAS_DISCONNECTED_NOTIFICATION";
inline constexpr const char* kControllerServiceErrorNotification = "KFRERAZU_CONTROLLER_SERVICE_ERROR_NOTIFICATION";

// Observers by (observer identity, name); Post calls every matching handler synchronously on the
// posting thread, in the order they were added. Any thread may add, remove and post; a handler
// may post again and add or remove observers.
class NotificationCenter {
 public:
  using Handler = std::function<void(const std::string& name, const std::optional<std::string>& object)>;

  NotificationCenter();
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // The process's one center.
  static NotificationCenter& Default();

  void AddObserver(const void* observer, const std::string& name, Handler handler);
  // Removes every registration of `observer`; once it returns no handler of it runs any more:
  // it waits for those running on other threads. A handler of `observer` that is the caller
  // itself (or runs beneath it on this thread) finishes after the return.
  void RemoveObserver(const void* observer);
  void Post(const std::string& name, const std::optional<std::string>& object);

  struct Registration;

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<Registration>> registrations_;
};

}  // namespace hvx::keen_frame::web_cam
