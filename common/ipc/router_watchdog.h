// Reports, once, every watched request that stays open for two watchdog periods.
#pragma once

#include "common/ipc/request.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <set>

namespace hvx::util {
class async_job;
}

namespace hvx::router {

class router_watchdog {
public:
    static constexpr std::chrono::milliseconds default_period{5000};

    // The period is injectable so that tests need not wait 5 to 10 seconds.
    explicit router_watchdog(std::chrono::milliseconds period = default_period);
    ~router_watchdog();
    router_watchdog(router_watchdog const&) = delete;
    router_watchdog& operator=(router_watchdog const&) = delete;

    void watch_request(std::shared_ptr<request> const& r);
    void unwatch_request(std::shared_ptr<request> const& r);

    // One watchdog pass; the periodic job calls it.
    void run_once();

    // Ends the passes; when it returns, none is in progress. The router stops
    // its watchdog when it goes, while a request being completed on another
    // thread may still hold the watchdog to take itself off it.
    void stop();

private:
    using generation = std::set<std::shared_ptr<request>>;

    std::mutex mutex_;
    generation generations_[2];
    int current_ = 0;
    std::unique_ptr<hvx::util::async_job> job_;
};

}  // namespace hvx::router
