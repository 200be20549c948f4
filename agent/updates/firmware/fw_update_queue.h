// The agent's one firmware-update setup: admits one update at a time across all devices,
// holds back the arrivals the running update causes, readies auxiliary chips, creates the
// updater that carries the update out and releases everything when the task ends.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "agent/updates/firmware/fw_updater_programs.h"
#include "agent/updates/fw_update_setup.h"

namespace hvx::devices {

class provisioning_status_provider_interface;

class fw_update_queue : public fw_update_setup {
 public:
  // Makes the updater for a message that has entered firmware-update mode.
  using updater_factory = std::function<std::unique_ptr<hvx::updates::fw_updater_base>(const enter_fwu_message&)>;

  // The owner hears of the end of every task; it outlives the queue.
  explicit fw_update_queue(provisioning_status_provider_interface& owner);
  // Tests make the updaters; the program uses make_updater.
  fw_update_queue(provisioning_status_provider_interface& owner, updater_factory make);
  ~fw_update_queue() override;

  bool run_task(const fwu_task& task) override;
  bool run_silent_task(const fwu_task& task, const hvx::pipeline::FirmwareComponent& file,
                       hvx::pipeline::FirmwarePipeline& pipeline, silent_fw_update& silent) override;
  void end_task(const std::string& name, bool success, const std::string& owner_id, bool only_if_silent) override;
  void prepare_for_fwu(const enter_fwu_message& message, const std::vector<usb_auxiliary_chip>& aux) override;
  void grant_permission(action_fifo* chip) override;
  guard lock() override;
  bool block_arrival(const guard& held, int vendor_id, int product_id, action_fifo* thread) override;
  void register_aux_chip(const std::string& name, action_fifo* thread) override;
  void forget_device(action_fifo* thread) override;

  // Mode 3 gives the privileged updater's run, every other mode the agent's own.
  static std::unique_ptr<hvx::updates::fw_updater_base> make_updater(const enter_fwu_message& message);

  // The name of the running task; empty when none runs.
  std::string running_task();

 private:
  void store(const fwu_task& task);
  void remove_task(guard& held, bool success);

  provisioning_status_provider_interface& owner_;
  updater_factory make_;
  std::mutex mutex_;
  std::condition_variable ready_;
  fwu_task task_;
  std::unique_ptr<hvx::updates::fw_updater_base> updater_;
  std::set<action_fifo*> blocked_;
  std::set<action_fifo*> granted_;
  std::set<action_fifo*> notified_;
  std::map<std::string, action_fifo*> aux_chips_;
};

}  // namespace hvx::devices
