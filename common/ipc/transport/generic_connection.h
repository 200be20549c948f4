// One accepted connection of a server port. The port owns it through a shared
// pointer; everyone else (the API server, its send queue and subscription
// table) keeps a weak one, so a closed connection stops resolving.
#pragma once

#include "common/util/non_copyable.h"

#include <string>

namespace hvx::ipc {

class generic_connection : private hvx::util::non_copyable {
public:
    virtual ~generic_connection() = default;
    // Writes the text to this connection. Ports that write through themselves
    // (pipes) use the connection as a plain handle and keep this empty.
    virtual void send(std::string const&) {}
    // Flow control for the reader above (docs/api-flow-control.md): while held,
    // the transport reads nothing more from this connection; what it has read
    // is still delivered. Any thread. Transports that cannot hold ignore it.
    virtual void hold_reading(bool /*hold*/) {}
};

}  // namespace hvx::ipc
