// The steady clock with async_job timers.
#include "agent/actions/triggers/trigger_clock.h"

#include "common/util/async_job.h"

#include <atomic>
#include <chrono>

namespace hvx::devices {
namespace {

class job_timer : public trigger_timer {
public:
    explicit job_timer(std::function<void()> function) : job_(hvx::util::async_job::create(std::move(function))) {}
    void start(std::uint64_t delay_ms, std::uint64_t period_ms) override { job_->start(delay_ms, period_ms); }
    void cancel() override { job_->cancel(); }

private:
    std::unique_ptr<hvx::util::async_job> job_;
};

class steady_clock : public trigger_clock {
public:
    std::int64_t now_ns() override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    std::unique_ptr<trigger_timer> make_timer(std::function<void()> function) override {
        return std::make_unique<job_timer>(std::move(function));
    }
};

std::atomic<trigger_clock*> installed{nullptr};

}  // namespace

trigger_clock& trigger_clock::current() {
    if (auto* c = installed.load()) return *c;
    static steady_clock native;
    return native;
}

void trigger_clock::install(trigger_clock* replacement) { installed.store(replacement); }

}  // namespace hvx::devices
