// The choice of the session-event source and the console query.
#include "platform/session/session_events.h"

#include <mutex>

namespace hvx::platform::session {
namespace {

std::mutex choice_mutex;
monitor_factory chosen_factory;
console_query chosen_query;

}  // namespace

bool logind_session_on_console();

std::unique_ptr<monitor> create_monitor(event_handler handler) {
    monitor_factory factory;
    {
        std::lock_guard guard(choice_mutex);
        factory = chosen_factory;
    }
    return factory ? factory(std::move(handler)) : create_logind_monitor(std::move(handler));
}

void set_monitor_factory(monitor_factory factory) {
    std::lock_guard guard(choice_mutex);
    chosen_factory = std::move(factory);
}

bool session_on_console() {
    console_query query;
    {
        std::lock_guard guard(choice_mutex);
        query = chosen_query;
    }
    return query ? query() : logind_session_on_console();
}

void set_console_query(console_query query) {
    std::lock_guard guard(choice_mutex);
    chosen_query = std::move(query);
}

}  // namespace hvx::platform::session
