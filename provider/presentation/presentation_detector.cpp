// The presentation detector; see presentation_detector.h.
#include "provider/presentation/presentation_detector.h"

#include "agent/actions/foreground/foreground_app_watcher.h"
#include "common/util/async_job.h"
#include "common/util/log.h"
#include "provider/presentation/app_context.h"

#include <list>
#include <mutex>

namespace hvx::presentation {

using application = hvx::util::platform::application;

class presentation_detector::impl {
public:
    impl(callback on_change, std::chrono::milliseconds period) : callback_(std::move(on_change)), period_(period) {
        poll_job_ = hvx::util::async_job::create([this] { poll(); });
        auto* watcher = hvx::input_tracker::foreground_app_watcher::instance();
        if (watcher) {
            watcher->subscribe(this, [this](application const& app) { on_foreground_application(app); });
        } else {
            hvx::util::log_error("[presentation_detector] No foreground application watcher\n");
        }
        on_foreground_application(hvx::util::frontmost_app());
    }

    ~impl() {
        if (auto* watcher = hvx::input_tracker::foreground_app_watcher::instance()) watcher->unsubscribe(this);
        poll_job_->cancel();
        std::lock_guard lock(mutex_);
        contexts_.clear();
    }

    void on_foreground_application(application const& app) {
        // Cancelled before the lock, so that no poll waits on it meanwhile.
        poll_job_->cancel();
        std::lock_guard lock(mutex_);
        bool own_found = false;
        for (auto it = contexts_.begin(); it != contexts_.end();) {
            bool const own = !own_found && (*it)->is_same_process(app);
            own_found = own_found || own;
            if (own || (*it)->state.presenting) {
                ++it;
            } else {
                it = contexts_.erase(it);
            }
        }
        if (!own_found) {
            if (auto context = app_context::create(app)) contexts_.push_back(std::move(context));
        }
        if (!contexts_.empty()) {
            auto const ms = static_cast<std::uint64_t>(period_.count());
            poll_job_->start(ms, ms);
        }
    }

    void poll() {
        std::lock_guard lock(mutex_);
        for (auto& context : contexts_) {
            bool changed = false;
            if (context->state.presenting) {
                changed = !context->still_presenting();
            } else {
                changed = context->detect_start();
            }
            if (!changed) continue;
            try {
                callback_(context->state);
            } catch (...) {
                // The owner's failure must not stop the other contexts' checks.
            }
        }
    }

    presentation_state current_state() {
        auto const front = hvx::util::frontmost_app();
        std::lock_guard lock(mutex_);
        for (auto const& context : contexts_) {
            if (context->state.application.pid == front.pid) return context->state;
        }
        return presentation_state{};
    }

    void set_start_requested(application const& app, bool requested) {
        std::lock_guard lock(mutex_);
        for (auto& context : contexts_) {
            if (context->state.application.pid == app.pid) context->state.start_requested = requested;
        }
    }

private:
    callback callback_;
    std::chrono::milliseconds period_;
    std::unique_ptr<hvx::util::async_job> poll_job_;
    std::mutex mutex_;
    std::list<std::unique_ptr<app_context>> contexts_;
};

presentation_detector::presentation_detector(callback on_change, std::chrono::milliseconds poll_period)
    : impl_(std::make_unique<impl>(std::move(on_change), poll_period)) {}

presentation_detector::~presentation_detector() = default;

presentation_state presentation_detector::current_state() { return impl_->current_state(); }

void presentation_detector::mark_start_requested(application const& app) { impl_->set_start_requested(app, true); }

void presentation_detector::clear_start_requested(application const& app) { impl_->set_start_requested(app, false); }

}  // namespace hvx::presentation
