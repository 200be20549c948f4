// What the device families and the firmware controllers use of the firmware-update setup:
// the one queue of the agent that admits one firmware update at a time, holds back the
// arrivals of devices the running update restarts, readies the auxiliary chips that take
// part in it, creates the updater that carries it out and hands the held and updated
// devices back when the update ends. The update subsystem implements it
// (agent/updates/firmware/fw_update_queue.h); docs/firmware-updates.md tells how a family
// plugs in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "agent/updates/silent_fw_update.h"

namespace hvx::pipeline {
struct FirmwareComponent;
class FirmwarePipeline;
}  // namespace hvx::pipeline

namespace hvx::devices {

class action_fifo;
struct usb_auxiliary_chip;

// One firmware file of an update, in the order of updating.
struct fwu_file {
  std::string file_path;
  std::string device_address;  // given to the updater program after "-t"
  std::string executable;      // the updater program's name in the executables folder
  std::int64_t weight = 0;     // the file's share of the progress bar
};

// The request for firmware-update mode: what a device worker thread queues for its device
// object, which hands it on to the setup's prepare_for_fwu.
struct enter_fwu_message {
  static constexpr std::int32_t language_pack = 1;
  static constexpr std::int32_t agent_update = 2;     // the agent runs the updater programs
  static constexpr std::int32_t elevated_update = 3;  // the privileged updater runs them as root

  std::string device_id;
  std::int32_t mode = 0;
  std::vector<fwu_file> files;
  // Filled by the device object: called with the outcome when the update ends.
  std::function<void(bool)> on_done;
};

// The description of an update that the setup admits.
struct fwu_task {
  std::string name;      // the device's link identifier
  std::string owner_id;  // the asking controller's instance id; empty matches any owner in end_task
  bool silent = false;   // a background update, which a user-started one interrupts
  std::vector<std::pair<std::int32_t, std::int32_t>> held_ids;  // (vendor id, product id) held back
  std::int64_t request_id = -1;  // the router request that started it; -1 when none
};

class fw_update_setup {
 public:
  using guard = std::unique_lock<std::mutex>;

  virtual ~fw_update_setup() = default;

  // Admits a user- or cloud-sync-started update; interrupts a silent one. False while
  // another user task runs.
  virtual bool run_task(const fwu_task& task) = 0;
  // Admits a silent update of one image when no task runs, and starts its download; false
  // when another task runs or the download cannot start (no thread for it).
  virtual bool run_silent_task(const fwu_task& task, const hvx::pipeline::FirmwareComponent& file,
                               hvx::pipeline::FirmwarePipeline& pipeline, silent_fw_update& silent) = 0;
  // Ends the running task when its name matches, and its owner when one is given, and it
  // is silent when only_if_silent is set.
  virtual void end_task(const std::string& name, bool success, const std::string& owner_id,
                        bool only_if_silent) = 0;
  // On the device's worker thread, once it is in firmware-update mode for the message:
  // readies the auxiliary chips, then creates the updater that runs the message's files
  // and calls its on_done with the outcome.
  virtual void prepare_for_fwu(const enter_fwu_message& message, const std::vector<usb_auxiliary_chip>& aux) = 0;
  // An auxiliary chip's thread is ready for the update.
  virtual void grant_permission(action_fifo* chip) = 0;

  // The setup's own lock. The setup calls exit_fwu of worker threads while it holds it, so
  // a worker that decides under its own mutex whether an arrival is held back takes this
  // lock first and asks block_arrival with it.
  virtual guard lock() = 0;
  // With lock() held: false when the running task holds this vendor and product id back;
  // the thread is then remembered and gets exit_fwu (success, false) when the task ends.
  virtual bool block_arrival(const guard& held, int vendor_id, int product_id, action_fifo* thread) = 0;
  virtual void register_aux_chip(const std::string& name, action_fifo* thread) = 0;
  // The thread is gone: it leaves every registry of the setup, and an update that waits
  // for it stops waiting.
  virtual void forget_device(action_fifo* thread) = 0;
};

}  // namespace hvx::devices
