// The capture devices themselves: listed when monitoring starts, followed as
// they come and go and as they start and stop running, and, on this
// platform, with the processes that hold each one. A capture backend tells
// all of it; every event is logged and passed on to the clients managers.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clients_manager.h"
#include "log_monitor.h"

namespace hdm {

// One camera or microphone as the system names it.
struct capture_facts {
  std::string uniqueID, modelID, localizedName, manufacturer;
  std::string transport;  // four characters: "usb ", "bltn", "pci ", "blue", "virt", ...
  HDMDeviceType media = HDMDeviceTypeVideoInput;
  bool running = false;
  std::optional<HDMUsbInfo> usb;  // read by the backend where the system gives it
};

// Where the devices come from (V4L2 and the sound server, the device bus, or a test's).
class capture_backend {
 public:
  struct observer {
    virtual ~observer() = default;
    virtual void connected(const capture_facts& device) = 0;
    virtual void disconnected(HDMDeviceType media, const std::string& unique_id) = 0;
    virtual void running_changed(HDMDeviceType media, const std::string& unique_id, bool running) = 0;
    // The processes that use the device now, in the order the system lists them.
    virtual void clients_changed(HDMDeviceType media, const std::string& unique_id,
                                 const std::vector<std::int32_t>& pids) = 0;
  };
  virtual ~capture_backend() = default;
  virtual std::vector<capture_facts> list(HDMDeviceType media) = 0;
  virtual void start(observer& events) = 0;
  virtual void stop() = 0;
  // Whether it names the device of each client.
  virtual bool names_clients() const { return true; }
};

// The backend that monitors make; tests install theirs before building one.
void set_capture_backend_factory(std::function<std::unique_ptr<capture_backend>()> factory);
std::unique_ptr<capture_backend> make_capture_backend();
// The monitors' timers; tests put a manual clock in their place.
void set_timer_queue_for_tests(std::function<timer_queue&()> source);

// The record's facts of a system device: connection type, USB identity,
// built-in and Bluetooth rules, and the wrapper kind by display name.
capture_device wrap(const capture_facts& facts);

class AVDeviceMonitor : private capture_backend::observer {
 public:
  // The backend is made at start: a monitor that never starts opens nothing.
  AVDeviceMonitor(std::function<std::unique_ptr<capture_backend>()> make_backend, timer_queue& timers);
  ~AVDeviceMonitor() override;

  void start();
  void stop();
  std::vector<HDMDevicePtr> devices() const { return log_monitor_->devices(); }
  OSLogMonitor& log_monitor() { return *log_monitor_; }

 private:
  void connected(const capture_facts& device) override;
  void disconnected(HDMDeviceType media, const std::string& unique_id) override;
  void running_changed(HDMDeviceType media, const std::string& unique_id, bool running) override;
  void clients_changed(HDMDeviceType media, const std::string& unique_id,
                       const std::vector<std::int32_t>& pids) override;
  void logDevices(HDMDeviceType media);
  std::vector<capture_device>& list_of(HDMDeviceType media) { return media == HDMDeviceTypeVideoInput ? cameras_ : microphones_; }
  capture_device* find(HDMDeviceType media, const std::string& unique_id);

  std::recursive_mutex mutex_;
  std::function<std::unique_ptr<capture_backend>()> make_backend_;
  std::unique_ptr<capture_backend> backend_;
  std::vector<capture_device> cameras_;
  std::vector<capture_device> microphones_;
  std::map<std::string, std::vector<std::int32_t>> clients_;  // by unique id: the pids last placed
  std::unique_ptr<OSLogMonitor> log_monitor_;
  bool started_ = false;
};

}  // namespace hdm
