// libHvxDeviceMonitor: which cameras and microphones the machine has, whether
// each is in use and by which processes. One monitor class, one callbacks
// record and three records it hands out; everything else is internal.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#define HDM_EXPORT __attribute__((visibility("default")))

namespace hdm {
class AVDeviceMonitor;
class AVClientsManager;
}  // namespace hdm

enum HDMDeviceType : std::uint64_t { HDMDeviceTypeVideoInput = 0, HDMDeviceTypeAudioInput = 1 };

enum HDMConnectionType : std::uint64_t {
  HDMConnectionTypeOther = 0,
  HDMConnectionTypeUSB = 1,
  HDMConnectionTypeBuiltIn = 2,
  HDMConnectionTypeVirtual = 3,
  HDMConnectionTypeBluetooth = 4,
};

enum HDMDeviceState : std::uint64_t {
  HDMDeviceStateOff = 0,
  HDMDeviceStateOn = 1,
  HDMDeviceStateFoundRunning = 2,
  HDMDeviceStateExpectedOff = 3,
};

enum HDMLogLevel : std::uint64_t {
  HDMLogLevelError = 0,
  HDMLogLevelWarning = 1,
  HDMLogLevelInfo = 2,
  HDMLogLevelDebug = 3,
};

class HDM_EXPORT HDMUsbInfo {
 public:
  HDMUsbInfo(std::uint32_t vendor, std::uint32_t product, std::uint32_t location, std::string serial)
      : vendorID(vendor), productID(product), locationID(location), serialNr(std::move(serial)) {}
  std::uint32_t vendorID;
  std::uint32_t productID;
  std::uint32_t locationID;
  std::string serialNr;  // "" when none was found
};

class HDM_EXPORT HDMClient {
 public:
  // The path and name are read from the system now; "<unknown>" when they cannot be.
  explicit HDMClient(std::int32_t pid);
  HDMClient(std::int32_t pid, std::string name, std::string path) : pid(pid), name(std::move(name)), path(std::move(path)) {}
  bool isEqualToClient(const HDMClient& other) const { return pid == other.pid; }
  std::string description() const;

  std::int32_t pid;
  std::string name;
  std::string path;
};
using HDMClientPtr = std::shared_ptr<const HDMClient>;

// What the capture-device layer tells of one device when its record is made.
struct HDMDeviceFacts {
  std::string uniqueID, modelID, localizedName, manufacturer;
  HDMDeviceType type = HDMDeviceTypeVideoInput;
  HDMConnectionType connectionType = HDMConnectionTypeOther;
  std::optional<HDMUsbInfo> usbInfo;
  bool builtin = false;
};

// One camera or microphone. Its running flag, state and clients change under
// the lock of the clients manager that owns it; `snapshot` copies them under
// that lock, so a reader outside a callback reads a consistent record.
class HDM_EXPORT HDMDevice : public std::enable_shared_from_this<HDMDevice> {
 public:
  explicit HDMDevice(HDMDeviceFacts facts);

  bool isEqualToDevice(const HDMDevice& other) const { return uniqueID == other.uniqueID; }
  bool isRunning() const { return running_; }
  // A copy of the list; later changes do not reach it.
  std::vector<HDMClient> clients() const;
  HDMDeviceState state() const { return state_; }
  void setState(HDMDeviceState state) { state_ = state; }
  std::string description() const;

  void addClient(const HDMClient& client);
  void removeClientWithPID(std::int32_t pid);
  void removeAllClients();
  bool listsClientWithPID(std::int32_t pid) const;
  std::size_t clientCount() const { return clients_.size(); }
  const HDMClient& firstClient() const { return clients_.front(); }
  // Sets the running flag from the state, logs the record and calls the
  // process-wide device-state callback with it, on this thread.
  void report();

  const bool builtin;
  const std::string uniqueID;
  const std::string modelID;
  const std::string localizedName;
  const std::string manufacturer;
  const HDMDeviceType type;
  const HDMConnectionType connectionType;
  const std::optional<HDMUsbInfo> usbInfo;

  // The whole record as it is now, taken under its manager's lock.
  struct snapshot_t {
    bool running = false;
    std::vector<HDMClient> clients;
  };
  snapshot_t snapshot() const;

 private:
  friend class hdm::AVClientsManager;
  bool running_ = false;
  HDMDeviceState state_ = HDMDeviceStateOff;
  std::vector<HDMClient> clients_;
  std::recursive_mutex* lock_ = nullptr;  // the owning manager's
};
using HDMDevicePtr = std::shared_ptr<HDMDevice>;

class HDM_EXPORT HDMCallbacks {
 public:
  using device_callback = std::function<void(const HDMDevicePtr&)>;
  using log_callback = std::function<void(std::uint64_t level, const char* function, const std::string& message)>;
  HDMCallbacks(device_callback onDeviceStateChange, log_callback onLog)
      : onDeviceStateChange(std::move(onDeviceStateChange)), onLog(std::move(onLog)) {}
  const device_callback onDeviceStateChange;
  const log_callback onLog;
};

class HDM_EXPORT HDMHvxDeviceMonitor {
 public:
  // Installs the callbacks process-wide when given (replacing earlier ones);
  // builds the capture-device monitor, which starts nothing yet.
  explicit HDMHvxDeviceMonitor(const HDMCallbacks* callbacks);
  ~HDMHvxDeviceMonitor();
  HDMHvxDeviceMonitor(const HDMHvxDeviceMonitor&) = delete;
  HDMHvxDeviceMonitor& operator=(const HDMHvxDeviceMonitor&) = delete;

  // False, after a warning, when the console user is no administrator.
  bool start();
  void stop();
  // Cameras first, then microphones, each in the order they became known.
  std::vector<HDMDevicePtr> devices() const;

 private:
  std::unique_ptr<hdm::AVDeviceMonitor> monitor_;
};

extern "C" {
HDM_EXPORT bool config_OSXTahoe();
HDM_EXPORT bool config_OSXTahoeAndOlder();
HDM_EXPORT bool config_OSXSequoia();
HDM_EXPORT bool config_OSXSequoiaAndOlder();
HDM_EXPORT bool config_OSXSonoma();
HDM_EXPORT bool config_OSXSonomaAndOlder();
HDM_EXPORT bool config_OSXVentura();
HDM_EXPORT bool config_OSXVenturaAndOlder();
HDM_EXPORT bool config_OSXMonterey();
HDM_EXPORT bool config_OSXMontereyAndOlder();
HDM_EXPORT bool config_OSXBigSur();
HDM_EXPORT bool config_CPUAppleSilicon();

HDM_EXPORT void log_error(const char* function, const char* message);
HDM_EXPORT void log_warning(const char* function, const char* message);
HDM_EXPORT void log_info(const char* function, const char* message);
HDM_EXPORT void log_debug(const char* function, const char* message);
}
