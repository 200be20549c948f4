// See brakmor_fwu_queue.h.
#include "agent/updates/provisioning/brakmor_fwu_queue.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "common/ipc/router.h"
#include "common/util/features.h"
#include "common/util/log.h"
#include "common/util/strings.h"
#include "common/util/update_source.h"

namespace hvx::provisioning {

namespace {

using hvx::devices::device_key;
namespace device_settings = hvx::devices::device_settings;

bool same_device(const device_key& a, const device_key& b) {
  return a.kind == b.kind && a.id == b.id && a.serial == b.serial;
}

// A trusted SET without payload whose completion is reported to the callback.
std::shared_ptr<hvx::router::request> send_set(const std::string& path, hvx::router::request::reply_function reply) {
  auto* routes = hvx::router::router::instance();
  if (routes == nullptr) return hvx::router::set(path);  // answered at once: no router
  hvx::protocol::Message message;
  message.set_verb(hvx::protocol::Message::SET);
  message.set_path(path);
  return routes->push(std::move(message), std::move(reply), true);
}

// The text of a stored next-attempt time; empty when absent or not a string.
std::string stored_next_attempt(const device_key& device) {
  device_settings::setting_value value;
  if (!device_settings::get_value(device, brakmor_fwu_queue::next_attempt_setting, value)) return {};
  if (value.value_case() != device_settings::setting_value::kStringValue) return {};
  return value.string_value();
}

bool parse_u64(const std::string& text, std::uint64_t& out) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || std::isspace(static_cast<unsigned char>(text[0]))) {
    return false;
  }
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0') return false;
  out = value;
  return true;
}

}  // namespace

std::uint64_t brakmor_fwu_queue::system_now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

brakmor_fwu_queue::brakmor_fwu_queue(clock now)
    : now_(std::move(now)), timer_(hvx::util::async_job::create([this] { on_timer(); })) {}

brakmor_fwu_queue::~brakmor_fwu_queue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  timer_->cancel();
  std::unique_ptr<hvx::util::async_job> job;
  {
    std::lock_guard lock(mutex_);
    stop_waiting();
    job = std::move(execution_job_);
  }
  job.reset();
  timer_.reset();
}

void brakmor_fwu_queue::stop_waiting() {
  if (!execution_) return;
  std::lock_guard exec_lock(execution_->mutex);
  execution_->stopping = true;
  execution_->done.notify_all();
}

std::uint64_t brakmor_fwu_queue::compute_due(const device_key& device, std::uint64_t force_after) const {
  auto* flags = hvx::features::instance();
  const bool enabled = flags != nullptr && flags->get_bool(forced_update_flag, false);
  if (!enabled || hvx::util::update_source::firmware().channel_configured() || force_after == 0) return never;
  const auto text = stored_next_attempt(device);
  if (text.empty()) return force_after;
  std::uint64_t next = 0;
  if (!parse_u64(text, next)) {
    hvx::util::log_error("Failed to parse the next attempt time [%s]\n", text.c_str());
    next = 0;
  }
  hvx::util::log_info("[FWU queue] force_after [%llu] next attempt [%llu]\n",
                      static_cast<unsigned long long>(force_after), static_cast<unsigned long long>(next));
  return std::max(force_after, next);
}

void brakmor_fwu_queue::sort_tasks() {
  std::stable_sort(tasks_.begin(), tasks_.end(), [](const task& a, const task& b) { return a.due_ms < b.due_ms; });
}

std::int64_t brakmor_fwu_queue::reschedule_delay() const {
  if (stopping_ || tasks_.empty() || tasks_.front().due_ms == never) return -1;
  const auto now = now_();
  const auto due = tasks_.front().due_ms;
  return due > now ? static_cast<std::int64_t>(std::min<std::uint64_t>(due - now, INT64_MAX)) : 0;
}

void brakmor_fwu_queue::apply_schedule(std::int64_t delay) {
  if (delay < 0) {
    timer_->cancel();
    return;
  }
  hvx::util::log_info("[FWU queue] scheduling task [%lld]\n", static_cast<long long>(delay));
  timer_->start_once(static_cast<std::uint64_t>(delay));
}

void brakmor_fwu_queue::on_fw_availability_changed(const std::string& key, const std::string& route,
                                                   const device_key& device, std::uint64_t force_after,
                                                   bool available) {
  std::lock_guard schedule(schedule_mutex_);
  std::int64_t delay;
  {
    std::lock_guard lock(mutex_);
    hvx::util::log_info("[FWU queue] FW availability change [%s] [%d]\n", key.c_str(), available ? 1 : 0);
    if (available) {
      const bool queued = std::any_of(tasks_.begin(), tasks_.end(), [&](const task& t) { return t.route == route; });
      if (queued) {
        hvx::util::log_error("[FWU queue] task already enqueued [%s]\n", route.c_str());
        return;
      }
      hvx::util::log_info("[FWU queue] adding task [%s]\n", route.c_str());
      tasks_.push_back({key, route, device, compute_due(device, force_after)});
      sort_tasks();
    } else {
      hvx::util::log_info("[FWU queue] removing task [%s]\n", route.c_str());
      std::erase_if(tasks_, [&](const task& t) { return t.route == route; });
    }
    delay = reschedule_delay();
  }
  apply_schedule(delay);
}

void brakmor_fwu_queue::update_policies(const policy_map& policies) {
  std::lock_guard schedule(schedule_mutex_);
  std::int64_t delay;
  {
    std::lock_guard lock(mutex_);
    hvx::util::log_info("[FWU queue] policy update\n");
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      auto found = policies.find(hvx::util::to_lower(it->key));
      if (found == policies.end()) {
        hvx::util::log_info("[FWU queue] policy removed [%s]\n", it->route.c_str());
        it = tasks_.erase(it);
        continue;
      }
      const auto due = compute_due(it->device, found->second.force_after);
      if (due != it->due_ms) {
        hvx::util::log_info("[FWU queue] policy deadline changed [%s] [%lld] -> [%lld]\n", it->route.c_str(),
                            static_cast<long long>(it->due_ms), static_cast<long long>(due));
        it->due_ms = due;
      }
      ++it;
    }
    sort_tasks();
    delay = reschedule_delay();
  }
  apply_schedule(delay);
}

void brakmor_fwu_queue::on_task_finished(std::uint64_t request_id, bool success) {
  std::lock_guard schedule(schedule_mutex_);
  std::int64_t delay;
  {
    std::lock_guard lock(mutex_);
    if (started_ms_ != 0 && request_id == request_id_) {
      if (success) {
        hvx::util::log_info("[FWU queue] cleanup\n");
        device_settings::set_string(running_device_, next_attempt_setting, "");
      } else {
        hvx::util::log_warn("[FWU queue] delaying the next attempt for 24h\n");
        const auto next = started_ms_ + retry_delay_ms;
        device_settings::set_string(running_device_, next_attempt_setting, std::to_string(next));
        for (auto& t : tasks_) {
          if (same_device(t.device, running_device_)) t.due_ms = next;
        }
        sort_tasks();
      }
      started_ms_ = 0;
      running_device_ = {};
    }
    delay = reschedule_delay();
  }
  apply_schedule(delay);
}

void brakmor_fwu_queue::on_timer() {
  std::unique_ptr<hvx::util::async_job> previous;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    if (tasks_.empty()) {
      hvx::util::log_warn("[FWU queue] no tasks in timer\n");
      return;
    }
    if (started_ms_ != 0) {
      hvx::util::log_warn("[FWU queue] another task in progress\n");
      return;
    }
    const auto now = now_();
    const auto& first = tasks_.front();
    if (now < first.due_ms) {
      hvx::util::log_warn("[FWU queue] no pending task\n");
      return;
    }
    hvx::util::log_info("[FWU queue] executing task [%s]\n", first.route.c_str());
    started_ms_ = now;
    running_device_ = first.device;
    auto exec = std::make_shared<execution>();
    auto request = send_set(first.route, [exec](const std::shared_ptr<hvx::router::request>&) {
      std::lock_guard exec_lock(exec->mutex);
      exec->done.notify_all();
    });
    request_id_ = request->id();
    // The previous execution has finished; its job has nothing left to
    // report and is destroyed outside the lock, since it may be on its way into
    // on_task_finished.
    stop_waiting();
    previous = std::move(execution_job_);
    execution_ = exec;
    execution_job_ = hvx::util::start_async_job(
        [this, exec, request, id = request_id_] {
          {
            std::unique_lock exec_lock(exec->mutex);
            exec->done.wait(exec_lock, [&] { return exec->stopping || request->completed(); });
            if (exec->stopping) return;
          }
          if (!request->wait()) on_task_finished(id, false);
        },
        std::chrono::milliseconds(0));
  }
  previous.reset();
}

std::vector<brakmor_fwu_queue::task> brakmor_fwu_queue::tasks() const {
  std::lock_guard lock(mutex_);
  return tasks_;
}

}  // namespace hvx::provisioning
