// Sleep, wake and session notifications of the agent.
#include "agent/core/system_event_manager.h"

#include "common/util/log.h"
#include "common/util/main_runloop.h"

namespace hvx {

namespace {

// Posts the callback itself, not its manager: the manager may be replaced
// before the task runs.
void post(std::function<void()> const& callback) {
    // With no main run loop the event is dropped, not run in place.
    if (auto* loop = hvx::util::main_runloop::instance()) loop->post(callback);
}

}  // namespace

namespace power_events {

impl::impl(std::function<void()> suspend_handler, std::function<void()> resume_handler)
    : suspend_handler_(std::move(suspend_handler)), resume_handler_(std::move(resume_handler)) {}

void impl::on_power_suspend() {
    // Sleep, sleep, wake, wake runs each handler once. With no suspend handler the flag stays
    // false, so the resume handler is not run either.
    if (suspended_ || !suspend_handler_) return;
    suspend_handler_();
    suspended_ = true;
}

void impl::on_power_resume() {
    // An empty resume handler would leave suspended_ true after the first sleep and hide the later
    // ones; the manager below passes both handlers.
    if (!suspended_ || !resume_handler_) return;
    resume_handler_();
    suspended_ = false;
}

}  // namespace power_events

namespace util {

// The lines name the notification the desktop's session events stand for, whatever the source,
// so that logs read alike on every machine.
void fast_user_switching::on_workspace_activated() {
    hvx::util::log_info("received NSWorkspaceSessionDidBecomeActiveNotification event\n");
    if (handler_) handler_(session_change::connect);
}

void fast_user_switching::on_workspace_deactivated() {
    hvx::util::log_info("received NSWorkspaceSessionDidResignActiveNotification event\n");
    if (handler_) handler_(session_change::disconnect);
}

void fast_user_switching::on_workspace_power_off() {
    hvx::util::log_info("received NSWorkspaceWillPowerOffNotification event\n");
    if (handler_) handler_(session_change::session_end);
}

}  // namespace util

system_event_manager::system_event_manager(callback on_suspend, callback on_resume, callback on_connect,
                                           callback on_disconnect, callback on_session_end)
    : on_suspend_(std::move(on_suspend)),
      on_resume_(std::move(on_resume)),
      on_connect_(std::move(on_connect)),
      on_disconnect_(std::move(on_disconnect)),
      on_session_end_(std::move(on_session_end)),
      self_(std::make_shared<system_event_manager*>(this)) {
    // Both translators are built before the source, because its events are handed to them.
    power_ = std::make_unique<power_events::impl>([this] { on_power_suspend(); }, [this] { on_power_resume(); });
    sessions_ = std::make_unique<util::fast_user_switching>([this](session_change c) { on_session_change(c); });
    // Posted tasks hold only this weak reference, so an event still queued when the manager goes
    // does not keep the pointer alive and finds nothing to call.
    std::weak_ptr<system_event_manager*> weak = self_;
    source_ = hvx::platform::session::create_monitor([weak](hvx::platform::session::event e) {
        auto* loop = hvx::util::main_runloop::instance();
        if (!loop) return;
        loop->post([weak, e] {
            if (auto self = weak.lock(); self && *self) (*self)->on_platform_event(e);
        });
    });
}

system_event_manager::~system_event_manager() {
    // The order matters: first no new events come in, then tasks already queued lose their
    // manager, and only then do the translators they would use go. The tasks test the pointer
    // without a lock, so the manager should be destroyed on the main run loop's thread.
    source_.reset();
    *self_ = nullptr;
    sessions_.reset();
    power_.reset();
}

void system_event_manager::on_platform_event(hvx::platform::session::event e) {
    using hvx::platform::session::event;
    // Sleep and wake pass through power_, which drops repeats. Session events have no such filter:
    // two activations in a row post on_connect_ twice.
    switch (e) {
        case event::sleep: power_->on_power_suspend(); break;
        case event::wake: power_->on_power_resume(); break;
        case event::session_active: sessions_->on_workspace_activated(); break;
        case event::session_inactive: sessions_->on_workspace_deactivated(); break;
        case event::session_end: sessions_->on_workspace_power_off(); break;
    }
}

// Platform events get here through power_; a direct call skips its filter and posts the callback
// each time.
void system_event_manager::on_power_suspend() {
    hvx::util::log_info("Received power suspend event...\n");
    if (on_suspend_) post(on_suspend_);
}

void system_event_manager::on_power_resume() {
    hvx::util::log_info("Received power resume event...\n");
    if (on_resume_) post(on_resume_);
}

void system_event_manager::on_session_change(session_change change) {
    switch (change) {
        case session_change::connect:
            hvx::util::log_info("Received fast user switch connect event...\n");
            if (on_connect_) post(on_connect_);
            break;
        case session_change::disconnect:
            hvx::util::log_info("Received fast user switch disconnect event...\n");
            if (on_disconnect_) post(on_disconnect_);
            break;
        case session_change::session_end:
            hvx::util::log_info("Received session end event...\n");
            // Runs before this call returns, ahead of callbacks still waiting in the run loop, so
            // a suspend or disconnect posted just before may run after it.
            if (on_session_end_) on_session_end_();
            break;
    }
}

}  // namespace hvx
