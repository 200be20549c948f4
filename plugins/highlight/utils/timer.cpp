// The thread timer; see timer.h. One record per countdown: Stop swaps in a
// fresh record and ends the old one, whose thread keeps a reference to it
// until it has left its loop.
#include "utils/timer.h"

#include <atomic>
#include <condition_variable>
#include <stdexcept>
#include <thread>

#include "common/util/thread_retry.h"
#include "utils/thread_name.h"

namespace utils::timer {

using clock = std::chrono::steady_clock;

class Timer::impl : public std::enable_shared_from_this<impl> {
public:
    impl(std::int64_t interval, std::function<void()> callback, std::string name, bool single_shot)
        : shots(single_shot ? 0 : -1), interval(interval), callback(std::move(callback)), name(std::move(name)) {}

    void start(std::int64_t d) {
        int remembered = -1;
        if (shots.load() >= 0) remembered = ++shots;
        if (thread && thread->get_id() == std::this_thread::get_id()) return;
        stop();
        if (remembered >= 0) shots = remembered;
        {
            std::lock_guard lock(mutex);
            active = true;
        }
        if (d != 0) interval = d;
        deadline = (clock::now() + std::chrono::milliseconds(interval)).time_since_epoch().count();
        // Set before the thread exists, so that a loop that ends at once
        // leaves the record idle.
        running = true;
        auto finished = std::move(thread);
        thread = std::make_unique<std::thread>();
        {
            std::lock_guard lock(start_mutex);
            stopping = false;
        }
        // While the system refuses the thread (a task limit reached) the timer stays armed and its
        // thread is asked for again on the jobs' timer: the countdown begins once it runs.
        pending = std::make_unique<hvx::util::thread_start_retry>(
            "the timer [" + name + "]", "its expiry",
            hvx::util::thread_start_retry::start_of(start_mutex, stopping, *thread,
                                                    [self = shared_from_this()] { loop(self); }));
    }

    void stop() {
        if (!thread) return;
        {
            std::lock_guard lock(start_mutex);
            stopping = true;
        }
        // Waits for a try under way; the thread, if it started, is joined below.
        pending.reset();
        {
            std::lock_guard lock(mutex);
            active = false;
            if (shots.load() >= 0) shots = 0;
        }
        wake.notify_all();
        if (thread->get_id() == std::this_thread::get_id()) {
            thread->detach();
        } else if (thread->joinable()) {
            thread->join();
        }
    }

    std::atomic<bool> running{false};
    std::atomic<int> shots;
    std::atomic<clock::rep> deadline{0};
    std::unique_ptr<std::thread> thread;
    std::atomic<std::int64_t> interval;
    std::function<void()> callback;
    std::string name;
    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<bool> active{false};
    // The start of the thread, made again while refused; `stopping` ends its tries.
    std::mutex start_mutex;
    bool stopping = false;
    std::unique_ptr<hvx::util::thread_start_retry> pending;

private:
    static void loop(std::shared_ptr<impl> self) { self->run(); }

    void run() {
        try {
            utils::threading::SetThreadName(name);
        } catch (...) {
            // An unnamed timer still fires.
        }
        while (active) {
            {
                std::unique_lock lock(mutex);
                wake.wait_for(lock, std::chrono::milliseconds(interval.load()), [this] { return !active; });
                if (!active) break;
            }
            if (callback) {
                deadline = (clock::now() + std::chrono::milliseconds(interval.load())).time_since_epoch().count();
                try {
                    callback();
                } catch (...) {
                    // The callback's failure must not end the process.
                }
            }
            if (shots.load() > 0 && --shots == 0) break;
        }
        running = false;
    }
};

Timer::Timer(std::int64_t interval_ms, std::function<void()> callback, std::string name, bool start,
             bool single_shot)
    : impl_(std::make_shared<impl>(interval_ms, std::move(callback), std::move(name), single_shot)) {
    if (start) {
        std::lock_guard lock(mutex_);
        impl_->start(0);
    }
}

Timer::~Timer() { impl_->stop(); }

void Timer::Start(std::int64_t interval_ms) {
    std::lock_guard lock(mutex_);
    impl_->start(interval_ms);
}

void Timer::Stop() {
    std::shared_ptr<impl> old;
    {
        std::lock_guard lock(mutex_);
        old = impl_;
        impl_ = std::make_shared<impl>(old->interval.load(), old->callback, old->name, old->shots.load() >= 0);
    }
    old->stop();
}

void Timer::SetSingleShot(bool single_shot) {
    std::lock_guard lock(mutex_);
    if (impl_->running) throw std::runtime_error("You cannot set the single shot property of a running timer!");
    if (!single_shot) {
        impl_->shots = -1;
    } else if (impl_->shots.load() < 0) {
        impl_->shots = 0;
    }
}

bool Timer::IsSingleShot() const {
    std::lock_guard lock(mutex_);
    return impl_->shots.load() >= 0;
}

bool Timer::IsRunning() const {
    std::lock_guard lock(mutex_);
    return impl_->running;
}

std::chrono::milliseconds Timer::RemainingTime() const {
    std::lock_guard lock(mutex_);
    if (!impl_->running) return std::chrono::milliseconds(0);
    auto const deadline = clock::time_point(clock::duration(impl_->deadline.load()));
    auto const now = clock::now();
    if (deadline < now) return std::chrono::milliseconds(0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
}

SingleShotTimer::SingleShotTimer(std::int64_t interval_ms, std::function<void()> callback, const std::string& name,
                                 bool start)
    : Timer(interval_ms, std::move(callback), "(Single Shot Timer) " + name, start, true) {}

}  // namespace utils::timer
