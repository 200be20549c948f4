// A session-event source for tests: the test fires the events and sets the
// console state; the fake records every monitor the code under test made.
#pragma once

#include "platform/session/session_events.h"

#include <memory>
#include <mutex>
#include <vector>

namespace hvx::platform::session {

class fake_session_events {
public:
    // Installs itself as the process's source until destroyed.
    fake_session_events();
    ~fake_session_events();
    fake_session_events(fake_session_events const&) = delete;
    fake_session_events& operator=(fake_session_events const&) = delete;

    // Delivers the event to the newest live monitor, on the calling thread.
    void fire(event e);
    void set_on_console(bool on_console);

    int monitors_created() const;
    int monitors_alive() const;

    struct shared;

private:
    std::shared_ptr<shared> shared_;
};

}  // namespace hvx::platform::session
