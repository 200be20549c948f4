// Forced firmware updates of the cloud-sync policies: one task per device
// update route whose update is available and covered by a policy, run by a
// SET on that route when its deadline has come. A failed attempt holds the
// device back for 24 hours, kept in its settings across restarts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent/devices/framework/core/device_settings.h"
#include "common/util/async_job.h"

namespace hvx::provisioning {

// What a policy prescribes for one accessory key.
struct firmware_target {
  std::string target;
  std::uint64_t force_after = 0;  // ms since the Unix epoch
};
using policy_map = std::unordered_map<std::string, firmware_target>;  // lower-cased keys

class brakmor_fwu_queue {
 public:
  static constexpr std::uint64_t never = std::numeric_limits<std::uint64_t>::max();
  static constexpr std::uint64_t retry_delay_ms = 86400000;
  static constexpr const char* next_attempt_setting = "fwu_next_attempt";
  static constexpr const char* forced_update_flag = "forced_update_enabled";

  struct task {
    std::string key;
    std::string route;  // a SET on it starts the device's update; one task per route
    hvx::devices::device_key device;
    std::uint64_t due_ms = never;
  };

  // Milliseconds since the Unix epoch.
  using clock = std::function<std::uint64_t()>;
  static std::uint64_t system_now_ms();

  explicit brakmor_fwu_queue(clock now = system_now_ms);
  ~brakmor_fwu_queue();
  brakmor_fwu_queue(const brakmor_fwu_queue&) = delete;
  brakmor_fwu_queue& operator=(const brakmor_fwu_queue&) = delete;

  void on_fw_availability_changed(const std::string& key, const std::string& route,
                                  const hvx::devices::device_key& device, std::uint64_t force_after, bool available);
  void update_policies(const policy_map& policies);
  // The end of the update started by the request of that id.
  void on_task_finished(std::uint64_t request_id, bool success);
  // Runs the first task when it is due.
  void on_timer();

  std::vector<task> tasks() const;

 private:
  // The execution in flight: its SET's completion, watched by a thread that
  // can be told to stop waiting.
  struct execution {
    std::mutex mutex;
    std::condition_variable done;
    bool stopping = false;
  };

  std::uint64_t compute_due(const hvx::devices::device_key& device, std::uint64_t force_after) const;
  void sort_tasks();
  // Called with mutex_ held; the timer is started after the caller unlocks.
  std::int64_t reschedule_delay() const;
  void apply_schedule(std::int64_t delay);
  // Tells the thread of the last execution to stop waiting; mutex_ held.
  void stop_waiting();

  clock now_;
  // Held from a change through the timer's start or cancel, so that the
  // timer always follows the latest change; taken before mutex_.
  std::mutex schedule_mutex_;
  mutable std::mutex mutex_;
  bool stopping_ = false;
  // Waits for the running task's request and reports its failure. A job rather than a thread
  // of its own: while the system refuses threads its run waits for a worker, where a thread's
  // start would have thrown out of the timer and left the task running for good.
  std::unique_ptr<hvx::util::async_job> execution_job_;
  std::shared_ptr<execution> execution_;
  std::vector<task> tasks_;
  std::uint64_t started_ms_ = 0;
  hvx::devices::device_key running_device_;
  std::uint64_t request_id_ = 0;
  std::unique_ptr<hvx::util::async_job> timer_;
};

}  // namespace hvx::provisioning
