// Whether the maker's sibling mouse-and-keyboard application ("com.hvx.flexor")
// is installed in the Applications folder, with a notice to every subscriber
// when that changes. The folder is watched (inotify) while someone
// subscribes; a freshly copied bundle may not be readable at once, so after
// each change of the folder it is looked for again every period, up to the
// budget, before it counts as gone. A watch whose thread the system refuses
// (a task limit reached) is made once threads can be had again.
#pragma once

#include "agent/actions/bundle_tracker.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace hvx::platform {
class file_watch;
}
namespace hvx::util {
class async_job;
class thread_start_retry;
}

namespace hvx {

class installed_app_tracker : public bundle_tracker {
public:
    static constexpr char flexor_bundle_id[] = "com.hvx.flexor";

    explicit installed_app_tracker(std::chrono::milliseconds recheck_period = std::chrono::milliseconds(100),
                                   int recheck_budget = 100);
    ~installed_app_tracker() override;

    bool subscribe(void const* owner, std::function<void(bool)> callback) override;
    void unsubscribe(void const* owner);
    void unsubscribe_noexcept(void const* owner) noexcept override;

    bool is_flexor_installed();
    bool watching();

private:
    bool set_subscriber(void const* owner, std::function<void(bool)> callback);
    // Under the lock: the folder's watch, or an error logged; EAGAIN when its thread was refused.
    int make_watch();
    // Under the lock, after make_watch found no thread: the watch is made again on the jobs' timer.
    void retry_watch();
    void on_folder_changed();
    void check();
    void notify(bool now_installed);

    std::chrono::milliseconds period_;
    int budget_start_;
    std::mutex mutex_;
    bool installed_ = false;
    std::atomic<int> budget_{0};
    std::unique_ptr<hvx::platform::file_watch> watch_;
    // A watch whose thread the system refused is made again on the jobs' timer, while someone
    // subscribes; the answer is looked at again once it stands.
    std::unique_ptr<hvx::util::thread_start_retry> watch_retry_;
    bool watch_waits_ = false;  // the retry has a watch to make
    std::vector<std::pair<void const*, std::function<void(bool)>>> subscribers_;
    std::unique_ptr<hvx::util::async_job> recheck_;
};

}  // namespace hvx
