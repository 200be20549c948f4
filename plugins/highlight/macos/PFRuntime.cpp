// The library's main thread; see PFRuntime.h.
#include "macos/PFRuntime.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "common/util/thread_retry.h"
#include "macos/PFDesktop.h"
#include "macos/PFPointer.h"
#include "utils/thread_name.h"

namespace hvx::highlights {
namespace {

// Runs the main queue on a thread of its own and owns the window, graphics, capture and pointer
// backends that its blocks use. The constructor sets the waker and installs the desktop before it
// asks for the thread, so the first block already finds both. The loop runs due blocks, dispatches
// window events and then sleeps in poll until a deadline, a wake or a window event. The destructor
// first ends the start retries, then the loop.
class runtime {
public:
    runtime()
        : windows_(platform::overlay::make_x11_factory()),
          gpus_(platform::gpu::make_gles_provider()),
          capture_(platform::screen_capture::make_x11_service()),
          pointer_(PFMakeDesktopPointer()),
          wake_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        queue_.setWaker([this] { wake(); });
        PFDesktop desktop;
        desktop.queue = &queue_;
        desktop.windows = windows_.get();
        desktop.gpus = gpus_.get();
        desktop.capture = capture_.get();
        desktop.pointer = pointer_.get();
        PFInstallDesktop(desktop);
        // A thread the system refuses (a task limit reached) is asked for again on the jobs'
        // timer; the blocks queued meanwhile wait in the queue.
        start_ = std::make_unique<hvx::util::thread_start_retry>(
            "the highlight library's main queue", "its blocks",
            hvx::util::thread_start_retry::start_of(start_mutex_, stopping_, thread_, [this] { run(); }));
    }

    // At process exit: the thread stops between two blocks. It is left
    // running when a block does not end in time.
    ~runtime() {
        {
            // The starter is given the same mutex and flag, so a start and this stop cannot
            // overlap. Resetting it next ends the retries before thread_ is examined.
            std::lock_guard lock(start_mutex_);
            stopping_ = true;
        }
        start_.reset();
        if (!thread_.joinable()) return;
        stop_ = true;
        wake();
        std::unique_lock lock(mutex_);
        // The wait is bounded because a plain join would hold up the process's exit for as long as
        // a block runs.
        if (finished_cv_.wait_for(lock, std::chrono::seconds(1), [this] { return finished_; })) {
            lock.unlock();
            thread_.join();
        } else {
            thread_.detach();
        }
    }

private:
    void wake() {
        if (wake_fd_ < 0) return;
        // An eventfd adds up its writes: three wakes before the loop reads leave a count of 3, and
        // one read takes them all.
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = write(wake_fd_, &one, sizeof one);
    }

    void run() {
        try {
            utils::threading::SetThreadName("glarion main");
        } catch (...) {
        }
        queue_.claim();
        while (!stop_) {
            queue_.runDue();
            {
                // Window events are handled under the queue's lock, so a thread that reads state
                // under that lock does not see it change halfway.
                std::lock_guard lock(queue_.lock());
                windows_->dispatch();
            }
            int timeout = 1000;
            if (auto next = queue_.nextDeadline()) {
                auto const wait = std::chrono::duration_cast<std::chrono::milliseconds>(*next - queue_.now()).count();
                // The cast cuts off fractions, so one millisecond is added to avoid waking early:
                // 16.667 ms gives 16, then 17. A deadline 5 ms past gives -4, clamped to 0.
                timeout = static_cast<int>(std::clamp<long long>(wait + 1, 0, 1000));
            }
            // Event dispatch may have queued blocks after runDue, and these must not wait for the
            // timeout.
            if (queue_.hasReadyBlocks()) timeout = 0;
            pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {windows_->event_fd(), POLLIN, 0}};
            poll(fds, fds[1].fd >= 0 ? 2 : 1, timeout);
            std::uint64_t count = 0;
            // Resets the counter; otherwise the descriptor would stay readable and poll would
            // return at once in every round. It does not block when nothing was written.
            [[maybe_unused]] auto got = read(wake_fd_, &count, sizeof count);
        }
        std::lock_guard lock(mutex_);
        finished_ = true;
        finished_cv_.notify_all();
    }

    PFMainQueue queue_;
    std::unique_ptr<platform::overlay::factory> windows_;
    std::unique_ptr<platform::gpu::device_provider> gpus_;
    std::unique_ptr<platform::screen_capture::service> capture_;
    std::unique_ptr<PFPointer> pointer_;
    int wake_fd_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable finished_cv_;
    bool finished_ = false;
    std::mutex start_mutex_;  // over the thread's start and the stop
    bool stopping_ = false;
    std::thread thread_;
    std::unique_ptr<hvx::util::thread_start_retry> start_;
};

}  // namespace

void PFEnsureRuntime() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Checked inside call_once, so the decision is made once per process: if a desktop was
        // installed at that time, later calls start no runtime either.
        if (PFCurrentDesktop().queue != nullptr) return;
        // Ends with the process (its destructor stops the thread at exit).
        static runtime r;
    });
}

}  // namespace hvx::highlights
