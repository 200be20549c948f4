// The agent's state towards the privileged updater and the logged-in user:
// one session core is current at a time, and every system event goes to it.
#pragma once

#include "proto/hvx/protocol/message.pb.h"

#include <chrono>

namespace hvx {

// The period of the router's watchdog (the feature "router_watchdog_period_ms", 5000 ms by
// default): how long a request may stay open before it is told.
std::chrono::milliseconds watchdog_period();

class core {
public:
    virtual ~core() = default;
    virtual void on_suspend() = 0;
    virtual void on_resume() = 0;
    virtual void on_connect() = 0;
    // session_end false: the session left the console; true: it ends. True
    // asks the application for a fresh inactive core.
    virtual bool on_disconnect(bool session_end) = 0;
    // The updater answered the registration request; true asks the
    // application to replace this core by an active one.
    virtual bool on_registration_confirmed(hvx::protocol::Routes const& routes) = 0;
};

// What a core reads of the application: the machine sleeps, the user's
// session is on the console. Only the application writes them.
struct session_state {
    bool suspended = false;
    bool on_console = true;
};

}  // namespace hvx
