// What the agent's routes use of crash-report handling: the process's agent
// handler, which exists while an active core runs and sends the crash events
// that the privileged updater stored for one program.
#pragma once

#include <string>

#include "common/util/registered_instance.h"

namespace hvx::sentry {

// The newest handler made is the process's handler (instance()).
class agent_handler : public hvx::util::registered_instance<agent_handler> {
public:
    virtual ~agent_handler() = default;

    // Fetches that program's stored crash events from the privileged updater
    // and sends them to the crash-report service.
    virtual void manage_events(std::string const& program) = 0;
};

}  // namespace hvx::sentry
