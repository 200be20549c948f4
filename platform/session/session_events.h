// Sleep, wake and user-session notifications of the machine. The native
// source is logind over D-Bus where it runs; elsewhere nothing ever fires.
// Tests plug in a source of their own.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>

namespace hvx::platform::session {

enum class event {
    sleep,              // the machine is about to sleep
    wake,               // the machine woke up
    session_active,     // the user's session became the active one on its seat
    session_inactive,   // the user's session resigned the seat (user switch)
    session_end,        // the machine powers off or the user's session ends
};

using event_handler = std::function<void(event)>;

// A running source of events; destroying it stops it, and no handler call is
// in progress afterwards. Handlers run on the source's own thread.
class monitor {
public:
    virtual ~monitor() = default;
};

using monitor_factory = std::function<std::unique_ptr<monitor>(event_handler)>;

// The logind source; one that never fires when there is no system bus or no logind.
std::unique_ptr<monitor> create_logind_monitor(event_handler handler);

// The source the programs use: the factory set for tests, else logind.
std::unique_ptr<monitor> create_monitor(event_handler handler);
// Replaces the source; an empty factory restores logind.
void set_monitor_factory(monitor_factory factory);

// Whether the process's user session is the active one on its seat. Without
// logind, or for a user without a login session, the process's session is the
// only one there is: true.
bool session_on_console();
using console_query = std::function<bool()>;
void set_console_query(console_query query);

// The console user: the user of the session active on seat0 (logind's
// sd_seat_get_active). None on a machine without that seat or with no
// session active on it.
std::optional<uid_t> console_uid();

}  // namespace hvx::platform::session
