// What the device families use of the update subsystem's firmware-update setup: the queue
// that runs one firmware update at a time, holds back the arrivals of devices the running
// update restarts, and hands the held and updated devices back when the update ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace hvx::devices {

class action_fifo;
struct usb_auxiliary_chip;

// One firmware file of an update.
struct fw_file_entry {
  std::string component;  // the target the updater program is given
  std::string path;
  std::string version;
  std::uint64_t size = 0;
  std::string updater;  // the firmware updater program, where the file names it
};

// The request to put a device into firmware-update mode.
struct enter_fwu_message {
  // The update runs through the elevated updater.
  static constexpr int elevated_updater = 3;

  std::string device_id;
  int updater = 0;
  std::vector<fw_file_entry> files;
  std::function<void(bool)> on_result;  // called once when the update ends
};

// One firmware-update task of the setup's queue: its name (the device it is for), its target,
// whether another task may interrupt it, the vendor and product ids whose arrivals it holds
// back, and a number the setup hands on.
struct fw_update_task {
  std::string name;
  std::string target;
  bool interruptible = false;
  std::vector<std::pair<int, int>> blocked_ids;
  int value = 0;
};

class fw_update_setup {
 public:
  using guard = std::unique_lock<std::mutex>;

  virtual ~fw_update_setup() = default;

  // The setup's own lock. The setup calls exit_fwu of worker threads while it holds it, so
  // a worker that decides under its own mutex whether an arrival is held back takes this
  // lock first and asks block_arrival with it.
  virtual guard lock() = 0;
  // With lock() held: false when the running task holds this vendor and product id back;
  // the thread is then remembered and gets exit_fwu (result, false) when the task ends.
  virtual bool block_arrival(const guard& held, int vendor_id, int product_id, action_fifo* thread) = 0;
  // Waits until the update may run, then starts the firmware updater for the message;
  // blocks the caller until the updater has been started.
  virtual void prepare_for_fwu(const enter_fwu_message& message,
                               const std::vector<std::shared_ptr<const usb_auxiliary_chip>>& auxiliary_chips) = 0;
  // Starts the task: false when a task runs that may not be interrupted; an interruptible one
  // is removed first.
  virtual bool run_task(const fw_update_task& task) = 0;
  // Ends the running task when its name (and, when given, its target) match.
  virtual void end_task(const std::string& name, bool result, const std::string& target,
                        bool only_interruptible) = 0;
  // The thread is gone: it leaves every registry of the setup.
  virtual void forget_device(action_fifo* thread) = 0;
};

}  // namespace hvx::devices
