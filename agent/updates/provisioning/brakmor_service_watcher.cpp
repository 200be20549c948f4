// See brakmor_service_watcher.h.
#include "agent/updates/provisioning/brakmor_service_watcher.h"

#include "common/ipc/router.h"
#include "common/util/files.h"
#include "common/util/guarded_call.h"
#include "common/util/log.h"
#include "common/util/thread_start.h"

namespace hvx::provisioning {

// One thread polls the marker file: callback_ gets true once the file is found, and a broadcast
// asks for deprovisioning when it is absent. The thread is created through start_, which may have
// to try again later, so the object can exist without a running thread. mutex_ guards running_ and
// pairs with wake_, through which the destructor cuts a wait short.
brakmor_service_watcher::brakmor_service_watcher(std::function<void(bool)> callback, std::filesystem::path marker,
                                                 std::chrono::milliseconds period)
    : callback_(std::move(callback)), marker_(std::move(marker)), period_(period) {
  using outcome = hvx::util::thread_start_retry::outcome;
  start_ = std::make_unique<hvx::util::thread_start_retry>(
      "the Brakmor service watcher", "the service's connection", [this](std::string& refusal) {
        std::lock_guard lock(mutex_);
        // An attempt made after the destructor has cleared running_ starts no thread.
        if (!running_) return outcome::unwanted;
        return hvx::util::try_start_thread(
                   thread_, [this] { hvx::util::guarded_call([this] { run(); }, "Brakmor"); }, &refusal)
                   ? outcome::started
                   : outcome::refused;
      });
}

brakmor_service_watcher::~brakmor_service_watcher() {
  hvx::util::log_info("[Brakmor] Stoping...\n");
  {
    std::lock_guard lock(mutex_);
    running_ = false;
  }
  wake_.notify_all();
  start_.reset();
  if (thread_.joinable()) thread_.join();
}

void brakmor_service_watcher::run() {
  hvx::util::log_info("[Brakmor] Starting...\n");
  // Starts as true so that a marker missing at the very first test counts as a loss. Three tests
  // in a row without the marker broadcast once, at the first.
  bool was_installed = true;
  std::unique_lock lock(mutex_);
  while (running_) {
    lock.unlock();
    const bool installed = hvx::util::fs::exists(marker_);
    if (installed) {
      hvx::util::log_info("[Brakmor] Brakmor service is detected\n");
      callback_(true);
      lock.lock();
      // Without a periodic test, a service removed during a session would
      // only be noticed at stop while the client kept reconnecting.
      while (running_ && hvx::util::fs::exists(marker_)) {
        wake_.wait_for(lock, period_);
      }
      // Reached when the marker has gone or the watcher stops, also if the file vanished right
      // after the first test, so a true is followed by its false before the next true.
      callback_(false);
    } else {
      if (was_installed) hvx::router::broadcast(force_deprovision_path);
      lock.lock();
      wake_.wait_for(lock, period_, [this] { return !running_; });
    }
    was_installed = installed;
  }
  lock.unlock();
  hvx::util::log_info("[Brakmor] Exit connection thread\n");
}

}  // namespace hvx::provisioning
