// What the agent's routes use of crash-report handling: the process's agent
// handler, which exists while an active core runs and sends the crash events
// that the privileged updater stored for one program.
#pragma once

#include <atomic>
#include <string>

namespace hvx::sentry {

class agent_handler {
public:
    virtual ~agent_handler() {
        agent_handler* self = this;
        current().compare_exchange_strong(self, nullptr);
    }
    agent_handler(agent_handler const&) = delete;
    agent_handler& operator=(agent_handler const&) = delete;

    // Fetches that program's stored crash events from the privileged updater
    // and sends them to the crash-report service.
    virtual void manage_events(std::string const& program) = 0;

    // The process's handler, or null when there is none.
    static agent_handler* instance() { return current().load(); }

protected:
    // The newest handler made is the process's handler.
    agent_handler() { current().store(this); }

private:
    static std::atomic<agent_handler*>& current() {
        static std::atomic<agent_handler*> handler{nullptr};
        return handler;
    }
};

}  // namespace hvx::sentry
