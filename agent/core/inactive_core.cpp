// The inactive session core.
#include "agent/core/inactive_core.h"

#include "common/util/log.h"
#include "common/util/main_runloop.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <optional>

namespace hvx {

// An updater that does not answer (hung, or stopped) would keep the agent waiting without a
// word: once the wait has lasted a watchdog period it is told, and so is the answer that ends it.
struct inactive_core::answer_wait {
    // On the steady clock, so that a change of the wall clock does not distort the logged wait.
    std::chrono::steady_clock::time_point asked;
    std::optional<boost::asio::steady_timer> timer;
    // Set once the timer has fired. With a period of 5000 ms, an answer after 3000 ms logs nothing
    // about the wait, one after 7000 ms logs its duration.
    bool told = false;
};

inactive_core::inactive_core(hvx::router::endpoint_ipc& endpoint, session_state const& app)
    : endpoint_(endpoint), app_(app) {
    if (!app_.suspended && app_.on_console) {
        request_registration();
    } else {
        hvx::util::log_info("[inactive core] inactive session\n");
    }
}

inactive_core::~inactive_core() {
    if (wait_ && wait_->timer) wait_->timer->cancel();
    // Still set only while a request is unanswered. A confirmation clears it first, so replacing
    // this core after one does not end the session just registered.
    if (registration_pending_) {
        hvx::util::log_info("[inactive core] cancelling registration\n");
        endpoint_.end_remote_session(true);
    }
}

void inactive_core::request_registration() {
    // Set before the request goes out: on_registration_confirmed ignores an answer that finds it
    // false.
    registration_pending_ = true;
    watch_registration();
    endpoint_.request_remote_routes();
}

// On the main thread, as every call of the core.
void inactive_core::watch_registration() {
    if (wait_ && wait_->timer) wait_->timer->cancel();
    wait_ = std::make_shared<answer_wait>();
    wait_->asked = std::chrono::steady_clock::now();
    auto* loop = hvx::util::main_runloop::instance();
    // Without a run loop the wait has no timer: the request still goes out, but a late answer is
    // never told.
    if (!loop) return;
    auto const period = watchdog_period();
    wait_->timer.emplace(loop->context(), period);
    // A tick already queued when the core goes finds its wait gone.
    wait_->timer->async_wait([weak = std::weak_ptr<answer_wait>(wait_), period](boost::system::error_code const& ec) {
        auto wait = weak.lock();
        if (ec || !wait) return;
        // The timer is not armed again, so each request warns at most once and stays open.
        wait->told = true;
        hvx::util::log_warn("[inactive core] the updater has not answered the registration in %lld ms: waiting for it\n",
                            static_cast<long long>(period.count()));
    });
}

void inactive_core::on_resume() {
    // A request survives suspend and leaving the console, so a resume or connect that finds one
    // open must not send a second.
    if (registration_pending_ || !app_.on_console) return;
    hvx::util::log_info("[inactive core] registration attempt on resume from sleep\n");
    request_registration();
}

void inactive_core::on_connect() {
    if (registration_pending_ || app_.suspended) return;
    hvx::util::log_info("[inactive core] registration attempt on user connection\n");
    request_registration();
}

bool inactive_core::on_disconnect(bool session_end) {
    if (session_end && registration_pending_) {
        hvx::util::log_info("[inactive core] cancelling registration on session end\n");
        // Cleared before the session is ended, so that a confirmation still arriving is ignored
        // and the destructor does not cancel again.
        registration_pending_ = false;
        if (wait_ && wait_->timer) wait_->timer->cancel();
        wait_.reset();
        endpoint_.end_remote_session(true);
    }
    return false;
}

bool inactive_core::on_registration_confirmed(hvx::protocol::Routes const&) {
    if (!registration_pending_) {
        hvx::util::log_info("[inactive core] ignoring registration confirmation\n");
        return false;
    }
    registration_pending_ = false;
    if (wait_) {
        if (wait_->timer) wait_->timer->cancel();
        if (wait_->told) {
            auto const waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                      wait_->asked);
            hvx::util::log_info("[inactive core] the updater answered the registration after %lld ms\n",
                                static_cast<long long>(waited.count()));
        }
        wait_.reset();
    }
    // The state may have changed while the request was open. If the user left the console
    // meanwhile, the registration is given up, and the next on_connect can ask again because the
    // pending flag is already cleared.
    if (!app_.suspended && app_.on_console) return true;
    hvx::util::log_info("[inactive core] registration no longer needed\n");
    endpoint_.end_remote_session(false);
    return false;
}

}  // namespace hvx
