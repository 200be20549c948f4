// The listening side of a byte transport (Unix socket, pipes to a child, the
// updater's service link) and the observer it reports its connections to.
#pragma once

#include "common/ipc/generic_connection.h"
#include "common/util/non_copyable.h"

#include <cstdint>
#include <memory>
#include <string>

namespace hvx::ipc {

// Told by a server port what happens on its connections, always on the
// port's own thread.
class server_port_observer : private hvx::util::non_copyable {
public:
    virtual ~server_port_observer() = default;
    virtual void on_connection_opened(std::shared_ptr<generic_connection> connection, std::uint32_t session_id) = 0;
    // Never called with empty text.
    virtual void on_data(std::shared_ptr<generic_connection> connection, std::string const& text) = 0;
    virtual void on_connection_closed(std::shared_ptr<generic_connection> connection) = 0;
};

class server_port : private hvx::util::non_copyable {
public:
    virtual ~server_port() = default;
    // Begins serving; does nothing when already started.
    virtual void start(server_port_observer& observer) = 0;
    // Stops serving and returns once the port's thread has ended.
    virtual void stop() = 0;
    // Writes the text to the connection; callable from any thread. Text for a
    // connection that has gone is dropped.
    virtual void send(std::weak_ptr<generic_connection> connection, std::string const& text) = 0;
};

}  // namespace hvx::ipc
