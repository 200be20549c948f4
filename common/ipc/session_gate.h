// Serves one client session at a time: messages of other sessions wait, in
// arrival order, until the active session stops or its connection closes.
#pragma once

#include "common/ipc/transport/generic_connection.h"
#include "proto/hvx/protocol/message.pb.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace hvx::api {

class server_channel;

class session_gate {
public:
    using session_callback = std::function<void(std::uint32_t)>;

    struct held_message {
        std::weak_ptr<hvx::ipc::generic_connection> connection;
        std::uint32_t session_id = 0;
        std::weak_ptr<server_channel> channel;
        hvx::protocol::Message message;
        std::optional<std::uint32_t> sender_uid;
    };

    // "No session": -1 as a 32-bit value, 4294967295 read unsigned.
    static constexpr std::int32_t none = -1;

    explicit session_gate(session_callback active_session_changed);

    // True when the message is held for later.
    bool admit(std::weak_ptr<hvx::ipc::generic_connection> const& connection, std::uint32_t session_id,
               std::weak_ptr<server_channel> const& channel, hvx::protocol::Message const& message,
               std::optional<std::uint32_t> sender_uid = std::nullopt);
    // Ends the session; returns the held messages to serve now, in order.
    std::vector<held_message> end_session(std::uint32_t session_id);

    std::int32_t active() const;

private:
    mutable std::mutex mutex_;
    session_callback active_session_changed_;
    std::int32_t active_ = none;
    std::vector<held_message> held_;
};

}  // namespace hvx::api
