// Turns the machine's sleep, wake and session notifications into the five
// callbacks of the agent. Suspend, resume, connect and disconnect are posted
// to the main run loop; session end is called at once, on the main thread.
#pragma once

#include "platform/session/session_events.h"

#include <functional>
#include <memory>

namespace hvx {

enum class session_change { connect = 0, disconnect = 1, session_end = 2 };

namespace power_events {
// Sleep and wake, strictly alternating, starting with a sleep.
class impl {
public:
    impl(std::function<void()> suspend_handler, std::function<void()> resume_handler);
    virtual ~impl() = default;
    void on_power_suspend();
    void on_power_resume();

private:
    std::function<void()> suspend_handler_;
    std::function<void()> resume_handler_;
    bool suspended_ = false;
};
}  // namespace power_events

namespace util {
class fast_user_switching {
public:
    explicit fast_user_switching(std::function<void(session_change)> handler) : handler_(std::move(handler)) {}
    void on_workspace_activated();
    void on_workspace_deactivated();
    void on_workspace_power_off();

private:
    std::function<void(session_change)> handler_;
};
}  // namespace util

class system_event_manager {
public:
    using callback = std::function<void()>;

    system_event_manager(callback on_suspend, callback on_resume, callback on_connect, callback on_disconnect,
                         callback on_session_end);
    // Stops the event source first: no notification reaches a manager that has gone.
    ~system_event_manager();
    system_event_manager(system_event_manager const&) = delete;
    system_event_manager& operator=(system_event_manager const&) = delete;

    void on_power_suspend();
    void on_power_resume();
    void on_session_change(session_change change);

private:
    // A notification from the source's thread, handed to the main thread as
    // the desktop's notifications arrive there.
    void on_platform_event(hvx::platform::session::event e);

    callback on_suspend_, on_resume_, on_connect_, on_disconnect_, on_session_end_;
    std::unique_ptr<power_events::impl> power_;
    std::unique_ptr<util::fast_user_switching> sessions_;
    // Lets posted notifications find out whether their manager still exists.
    std::shared_ptr<system_event_manager*> self_;
    std::unique_ptr<hvx::platform::session::monitor> source_;
};

}  // namespace hvx
