// Stand-ins the device families' worker-thread tests share: a log of what a recording item
// saw, a firmware-update setup that holds arrivals back on request, and routed requests whose
// replies the test keeps.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "agent/updates/fw_update_setup.h"
#include "common/ipc/request.h"
#include "proto/hvx/protocol/message.pb.h"

namespace hvx::worker_testing {

// What a recording device item saw, one text per message.
class message_log {
 public:
  void add(std::string entry);
  std::vector<std::string> entries();
  // Waits until the log holds n entries; false after the time is up.
  bool wait_for(std::size_t n);

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

class fake_fw_setup : public hvx::devices::fw_update_setup {
 public:
  guard lock() override;
  bool block_arrival(const guard& held, int vendor_id, int product_id, hvx::devices::action_fifo* thread) override;
  void prepare_for_fwu(const hvx::devices::enter_fwu_message& message,
                       const std::vector<hvx::devices::usb_auxiliary_chip>& chips) override;
  // Refused while refuse_tasks is set, else recorded as "run <name> <owner id>".
  bool run_task(const hvx::devices::fwu_task& task) override;
  void end_task(const std::string& name, bool result, const std::string& owner_id, bool only_if_silent) override;
  void forget_device(hvx::devices::action_fifo* thread) override;
  // Refused: the workers' tests start no background update.
  bool run_silent_task(const hvx::devices::fwu_task&, const hvx::pipeline::FirmwareComponent&,
                       hvx::pipeline::FirmwarePipeline&, hvx::devices::silent_fw_update&) override {
    return false;
  }
  void grant_permission(hvx::devices::action_fifo*) override {}
  void register_aux_chip(const std::string&, hvx::devices::action_fifo*) override {}

  // The running task holds these (vendor id, product id) back.
  void hold(int vendor_id, int product_id);
  // Ends the running task as the setup does: under its lock, exit_fwu (result, false) on
  // every held thread.
  void finish_task(bool result);
  // "prepare <id>", "run <name> <owner id>", "end <name> <0|1>[ <owner id>]", "forget", "block"
  std::vector<std::string> events();
  std::size_t held_threads();
  // The message of the last prepare_for_fwu: the update the setup would start.
  std::optional<hvx::devices::enter_fwu_message> last_prepared();
  // Runs inside block_arrival, with the setup's lock held.
  std::function<void()> while_blocking;
  // run_task answers false, as when a task runs that may not be interrupted.
  std::atomic<bool> refuse_tasks{false};

 private:
  std::mutex mutex_;
  std::mutex events_mutex_;
  std::set<std::pair<int, int>> held_ids_;
  std::vector<hvx::devices::action_fifo*> held_;
  std::vector<std::string> events_;
  std::optional<hvx::devices::enter_fwu_message> last_prepared_;
};

// Runs a task on the worker and waits for it: true once everything queued before it has been
// handled, false after 5 s.
bool drained(hvx::devices::action_fifo& worker);

// Holds the worker inside a task until the returned promise is set; returns once the task runs.
std::shared_ptr<std::promise<void>> block_worker(hvx::devices::action_fifo& worker);

// A routed request whose replies the test can read.
struct routed_request {
  std::shared_ptr<hvx::router::request> request;
  std::shared_ptr<std::vector<hvx::protocol::Message>> replies = std::make_shared<std::vector<hvx::protocol::Message>>();
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::vector<hvx::protocol::Message> received();
};
routed_request make_request(hvx::protocol::Message::Verb verb, const std::string& path,
                            const google::protobuf::Message* payload = nullptr);

}  // namespace hvx::worker_testing
