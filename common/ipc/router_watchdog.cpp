// Reports, once, every watched request that stays open for two watchdog periods.
#include "common/ipc/router_watchdog.h"

#include "common/util/async_job.h"
#include "common/util/log.h"

namespace hvx::router {

router_watchdog::router_watchdog(std::chrono::milliseconds period) {
    auto const ms = static_cast<std::uint64_t>(period.count() > 0 ? period.count() : default_period.count());
    job_ = hvx::util::make_periodic_job([this] { run_once(); }, ms);
}

router_watchdog::~router_watchdog() {
    // Stops the job (and waits for a pass in progress) before the sets go away.
    stop();
}

void router_watchdog::stop() { job_.reset(); }

void router_watchdog::watch_request(std::shared_ptr<request> const& r) {
    std::lock_guard guard(mutex_);
    // Watched again after a pass: it stays in the older generation, so that it
    // is reported once, at the second pass after its first watch.
    if (generations_[1 - current_].count(r) != 0) return;
    generations_[current_].insert(r);
}

void router_watchdog::unwatch_request(std::shared_ptr<request> const& r) {
    std::lock_guard guard(mutex_);
    generations_[0].erase(r);
    generations_[1].erase(r);
}

void router_watchdog::run_once() {
    generation overdue;
    {
        std::lock_guard guard(mutex_);
        current_ = 1 - current_;
        overdue.swap(generations_[current_]);
    }
    // Logged and released outside the lock: the last reference to a request
    // may go here, and whatever its reply callback captured must not run
    // under the watchdog's mutex.
    for (auto const& r : overdue) {
        if (r->completed()) continue;
        hvx::util::log_error("Request %s has not completed in a looooong time!\n", r->to_string().c_str());
    }
}

}  // namespace hvx::router
