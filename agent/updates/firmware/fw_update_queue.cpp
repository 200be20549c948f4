// See fw_update_queue.h.
#include "agent/updates/firmware/fw_update_queue.h"

#include <exception>

#include "agent/devices/framework/core/action_fifo.h"
#include "agent/devices/framework/core/provisioning.h"
#include "agent/devices/framework/core/usb_auxiliary_chip.h"
#include "agent/updates/firmware/fw_updater_elevated.h"
#include "agent/updates/firmware/fw_updater_silent.h"
#include "common/util/log.h"

namespace hvx::devices {

using hvx::util::log_error;
using hvx::util::log_info;

fw_update_queue::fw_update_queue(provisioning_status_provider_interface& owner)
    : fw_update_queue(owner, &fw_update_queue::make_updater) {}

fw_update_queue::fw_update_queue(provisioning_status_provider_interface& owner, updater_factory make)
    : owner_(owner), make_(std::move(make)) {}

fw_update_queue::~fw_update_queue() {
  std::unique_ptr<hvx::updates::fw_updater_base> last;
  {
    std::lock_guard guard(mutex_);
    last = std::move(updater_);
  }
  last.reset();
}

std::unique_ptr<hvx::updates::fw_updater_base> fw_update_queue::make_updater(const enter_fwu_message& message) {
  if (message.mode == enter_fwu_message::elevated_update) {
    return std::make_unique<hvx::updates::fw_updater_elevated>(message);
  }
  return std::make_unique<hvx::updates::fw_updater_external>(message);
}

std::string fw_update_queue::running_task() {
  std::lock_guard guard(mutex_);
  return task_.name;
}

void fw_update_queue::store(const fwu_task& task) { task_ = task; }

bool fw_update_queue::run_task(const fwu_task& task) {
  guard held(mutex_);
  if (task_.name.empty()) {
    log_info("[FWU setup] running task [%s]\n", task.name.c_str());
  } else if (task_.silent) {
    log_info("[FWU setup] interrupting [%s] with [%s]\n", task_.name.c_str(), task.name.c_str());
    remove_task(held, false);
  } else {
    return false;
  }
  store(task);
  return true;
}

bool fw_update_queue::run_silent_task(const fwu_task& task, const hvx::pipeline::FirmwareComponent& file,
                                      hvx::pipeline::FirmwarePipeline& pipeline, silent_fw_update& silent) {
  guard held(mutex_);
  if (!task_.name.empty()) return false;
  log_info("[FWU setup] running silent task [%s]\n", task.name.c_str());
  store(task);
  try {
    updater_ = std::make_unique<fw_updater_silent>(file, pipeline, silent);
  } catch (const std::exception& e) {
    // Kept as running, the task would hold back every later update while nothing runs.
    log_error("[FWU setup] silent task not started [%s]: %s\n", task.name.c_str(), e.what());
    updater_.reset();
    task_ = fwu_task{};
    return false;
  }
  return true;
}

void fw_update_queue::end_task(const std::string& name, bool success, const std::string& owner_id,
                               bool only_if_silent) {
  guard held(mutex_);
  if (name != task_.name || task_.name.empty()) return;
  if (!owner_id.empty() && owner_id != task_.owner_id) return;
  if (only_if_silent && !task_.silent) return;
  remove_task(held, success);
}

void fw_update_queue::remove_task(guard& held, bool success) {
  log_info("[FWU setup] removing task [%s]\n", task_.name.c_str());
  // Stops the update it carries; held arrivals come back only afterwards.
  updater_.reset();
  const auto request_id = task_.request_id;
  task_ = fwu_task{};
  for (auto* thread : blocked_) thread->exit_fwu(success, false);
  blocked_.clear();
  for (auto* chip : granted_) chip->exit_fwu(success, true);
  granted_.clear();
  (void)held;
  owner_.on_fw_update_finished(static_cast<std::uint64_t>(request_id), success);
}

void fw_update_queue::prepare_for_fwu(const enter_fwu_message& message, const std::vector<usb_auxiliary_chip>& aux) {
  guard held(mutex_);
  notified_.clear();
  granted_.clear();
  for (const auto& chip : aux) {
    auto found = aux_chips_.find(chip.name);
    if (found == aux_chips_.end()) continue;
    log_info("[FWU setup] notifying aux chip [%s]\n", chip.name.c_str());
    if (!found->second->enter_fwu(enter_fwu_message{})) {
      log_error("[FWU setup] aux failed to enter FWU mode [%s]\n", chip.name.c_str());
      continue;
    }
    notified_.insert(found->second);
  }
  log_info("[FWU setup] getting ready for FWU\n");
  // A chip that goes away before it grants is forgotten, which ends its share of the wait.
  ready_.wait(held, [this] { return notified_ == granted_; });
  log_info("[FWU setup] ready for FWU\n");
  std::unique_ptr<hvx::updates::fw_updater_base> previous = std::move(updater_);
  previous.reset();
  try {
    updater_ = make_(message);
    return;
  } catch (const std::exception& e) {
    log_error("[FWU setup] updater not started [%s]: %s\n", message.device_id.c_str(), e.what());
  }
  held.unlock();
  if (message.on_done) message.on_done(false);
}

void fw_update_queue::grant_permission(action_fifo* chip) {
  {
    std::lock_guard guard(mutex_);
    log_info("[FWU setup] permission granted\n");
    granted_.insert(chip);
  }
  ready_.notify_all();
}

fw_update_setup::guard fw_update_queue::lock() { return guard(mutex_); }

bool fw_update_queue::block_arrival(const guard& held, int vendor_id, int product_id, action_fifo* thread) {
  if (!held.owns_lock() || held.mutex() != &mutex_) {
    log_error("[FWU setup] block_arrival without the setup's lock\n");
    return true;
  }
  const int vid = vendor_id & 0xFFFF;
  const int pid = product_id & 0xFFFF;
  for (const auto& [held_vid, held_pid] : task_.held_ids) {
    if ((held_vid & 0xFFFF) == vid && (held_pid & 0xFFFF) == pid) {
      log_info("[FWU setup] blocking arrival of [%04X] [%04X]\n", vid, pid);
      blocked_.insert(thread);
      return false;
    }
  }
  return true;
}

void fw_update_queue::register_aux_chip(const std::string& name, action_fifo* thread) {
  std::lock_guard guard(mutex_);
  log_info("[FWU setup] registering aux chip [%s]\n", name.c_str());
  aux_chips_.emplace(name, thread);
}

void fw_update_queue::forget_device(action_fifo* thread) {
  {
    std::lock_guard guard(mutex_);
    blocked_.erase(thread);
    granted_.erase(thread);
    notified_.erase(thread);
    std::erase_if(aux_chips_, [thread](const auto& entry) { return entry.second == thread; });
  }
  ready_.notify_all();
}

}  // namespace hvx::devices
