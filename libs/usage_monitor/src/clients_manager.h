// The clients managers: which devices of one kind are on and which processes
// use each, reported only once a change has held for a second (devices blink)
// and a client that finds no device waits two seconds for one.
//
// Where the capture layer names the device a client uses (this platform's
// sources do), the client goes to that device: it is placed on it when the
// device is on, else it waits for that device to come on.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hdm/device_monitor.h"
#include "timers.h"

namespace hdm {

inline constexpr double device_timer_seconds = 1.0;
inline constexpr double client_timer_seconds = 2.0;

// What a camera or microphone wrapper tells the manager.
struct capture_device {
  HDMDeviceFacts facts;
  bool running = false;  // the live running state when listed
  bool bluetooth = false;
  bool never_running = false;  // a virtual camera that is listed but never reported running
};

class AVClientsManager {
 public:
  explicit AVClientsManager(timer_queue& timers);
  virtual ~AVClientsManager();

  void initializeWithDevice(const HDMDevicePtr& device, bool running);
  void addDevice(const HDMDevicePtr& device);
  void removeDevice(const std::string& unique_id);
  void turnOnDevice(const HDMDevicePtr& device);
  void turnOffDevice(const HDMDevicePtr& device);
  bool verifyBeforeAddingClientObject(const HDMClientPtr& client, const std::optional<std::string>& device);
  void addClientObject(const HDMClientPtr& client, const std::optional<std::string>& device);
  void processClients(const std::vector<HDMClientPtr>& clients);
  void removeClientWithPID(std::int32_t pid);
  // The client leaves the one device that it was attributed to.
  void removeClientWithPID(std::int32_t pid, const std::string& device);
  void removeClientObjectWithPID(std::int32_t pid);
  void removeWaitingClientWithPID(std::int32_t pid);
  HDMDevicePtr deviceWithUniqueID(const std::string& unique_id) const;
  HDMDevicePtr builtinDevice() const;
  HDMDevicePtr deviceContainingClientWithPID(std::int32_t pid) const;
  std::vector<HDMClientPtr> storedClients() const;
  std::vector<HDMDevicePtr> devices() const;
  void releaseDevices();

  // Sources that name each client's device (no client is moved between devices).
  void set_devices_named(bool named) { devices_named_ = named; }
  std::recursive_mutex& lock() const { return mutex_; }

  // Locked operations of the two kinds.
  void addClient(const HDMClientPtr& client, const std::optional<std::string>& device);
  void turnOn(const std::string& unique_id);
  void turnOff(const std::string& unique_id);

 protected:
  struct timer_record {
    timer_queue::id queued = 0;
    HDMDevicePtr device;                 // a device timer's carrier
    HDMClientPtr client;                 // a client timer's carrier
    std::optional<std::string> wanted;   // the device a waiting client was seen on
  };
  using timer_ptr = std::shared_ptr<timer_record>;
  struct waiting_client {
    HDMClientPtr client;
    std::optional<std::string> device;
  };

  void fireClientTimer(const timer_ptr& timer);
  void fireDeviceTimer(const timer_ptr& timer);
  timer_ptr pendingDeviceTimer(const HDMDevicePtr& device) const;
  void runDeviceTimer(const HDMDevicePtr& device);
  void runClientTimer(const waiting_client& waiting);
  void invalidate(std::vector<timer_ptr>& list, const timer_ptr& timer);
  // Takes the timer out of its list; false when it is no longer there.
  static bool take(std::vector<timer_ptr>& list, const timer_ptr& timer);
  // The client leaves the device: its only client leaves it expected off.
  void releaseClient(const HDMDevicePtr& device, std::int32_t pid);
  void report(const HDMDevicePtr& device) { device->report(); }
  void placeOn(const HDMDevicePtr& device, const HDMClient& client);
  void own(const HDMDevicePtr& device) { device->lock_ = &mutex_; }
  bool isTurnedOn(const HDMDevicePtr& device) const;

  mutable std::recursive_mutex mutex_;
  timer_queue& timers_;
  bool devices_named_ = false;
  std::vector<HDMDevicePtr> devices_;
  std::vector<HDMDevicePtr> turned_on_;
  std::vector<waiting_client> waiting_;
  std::vector<timer_ptr> client_timers_;
  std::vector<timer_ptr> device_timers_;
};

class CameraClientsManager : public AVClientsManager {
 public:
  using AVClientsManager::AVClientsManager;
  void initializeWithCameras(const std::vector<capture_device>& cameras);
  void turnOnBuiltinFaceTimeCamera();
  void turnOffBuiltinFaceTimeCamera();
  void turnOnCamera(const capture_device& camera);
  void turnOffCamera(const capture_device& camera);

 private:
  bool oldBuiltinRule(const capture_device& camera) const;
};

class MicrophoneClientsManager : public AVClientsManager {
 public:
  using AVClientsManager::AVClientsManager;
  void initializeWithMicrophones(const std::vector<capture_device>& microphones);
  void turn_on_microphone(const capture_device& microphone) { turnOn(microphone.facts.uniqueID); }
  void turnOffMicrophone(const capture_device& microphone);
};

}  // namespace hdm
