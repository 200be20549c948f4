// Serves one client session at a time: messages of other sessions wait, in
// arrival order, until the active session stops or its connection closes.
// A preferred session (the console user's, where the machine has a seat)
// never waits behind another: its first message ends the other's session.
#pragma once

#include "common/ipc/transport/generic_connection.h"
#include "proto/hvx/protocol/message.pb.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace hvx::api {

class server_channel;

class session_gate {
public:
    using session_callback = std::function<void(std::uint32_t)>;
    // The session that wins the gate now, when there is one.
    using preferred_query = std::function<std::optional<std::uint32_t>()>;

    struct held_message {
        std::weak_ptr<hvx::ipc::generic_connection> connection;
        std::uint32_t session_id = 0;
        std::weak_ptr<server_channel> channel;
        hvx::protocol::Message message;
        std::optional<std::uint32_t> sender_uid;
        // The payload's text when no route typed it at reading (message_protocol_json).
        std::optional<std::string> untyped_payload;
    };
    struct client {
        std::weak_ptr<hvx::ipc::generic_connection> connection;
        std::weak_ptr<server_channel> channel;
    };
    // A session ended for the preferred one.
    struct takeover {
        std::uint32_t ended = 0;
        std::vector<client> ended_clients;   // the connections it was served on
        std::vector<held_message> released;  // the preferred session's held messages, to serve first
    };

    // "No session": -1 as a 32-bit value, 4294967295 read unsigned.
    static constexpr std::int32_t none = -1;

    explicit session_gate(session_callback active_session_changed, preferred_query preferred = nullptr);

    // True when the message is held for later.
    bool admit(std::weak_ptr<hvx::ipc::generic_connection> const& connection, std::uint32_t session_id,
               std::weak_ptr<server_channel> const& channel, hvx::protocol::Message const& message,
               std::optional<std::uint32_t> sender_uid = std::nullopt,
               std::optional<std::string> const& untyped_payload = std::nullopt);
    // When the session is the preferred one and another is active, ends that
    // one (its held messages are dropped) and makes this one active.
    std::optional<takeover> take_over(std::uint32_t session_id);
    // Ends the session; returns the held messages to serve now, in order. The
    // preferred session's held messages go before the others'.
    std::vector<held_message> end_session(std::uint32_t session_id);

    std::int32_t active() const;

private:
    void activate(std::int32_t session);  // mutex held
    void note_client(std::weak_ptr<hvx::ipc::generic_connection> const& connection,
                     std::weak_ptr<server_channel> const& channel);  // mutex held

    mutable std::mutex mutex_;
    session_callback active_session_changed_;
    preferred_query preferred_;
    std::int32_t active_ = none;
    std::vector<client> active_clients_;  // the connections the active session was served on
    std::vector<held_message> held_;
};

}  // namespace hvx::api
