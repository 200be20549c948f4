// The process's front door for clients that speak the message protocol: takes
// text from its server ports, answers what cannot be decoded, hands SUBSCRIBE
// and UNSUBSCRIBE to the subscription table, pushes everything else into the
// router as untrusted requests and writes each reply back to its connection.
#pragma once

#include "common/ipc/transport/server_port.h"
#include "common/util/singleton.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace hvx::api {

class server2_impl;

class server2 : public hvx::util::singleton<server2, server2> {
public:
    using session_callback = std::function<void(std::uint32_t)>;
    using session_query = std::function<std::optional<std::uint32_t>()>;

    // Each callback may be empty. With an active-session callback the server
    // serves one session at a time and holds the messages of the others;
    // the session that preferred_session names then (the console user's)
    // never waits: its message ends another active session, whose clients
    // are told. connection_lost: a connection closed that neither ended its
    // session nor was closed by the server itself.
    server2(session_callback connection_lost, session_callback active_session_changed,
            session_callback session_ended, session_query preferred_session = nullptr);
    ~server2() override;

    // The port must outlive its channel (remove it, or destroy the server, first).
    void add_server_port(hvx::ipc::server_port& port, bool framed);
    void remove_server_port(hvx::ipc::server_port& port);
    void start();
    void stop();

private:
    std::unique_ptr<server2_impl> impl_;
};

}  // namespace hvx::api
