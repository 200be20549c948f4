// Dispatch, the optional session gate, the subscription table and the reply
// path of the API server.
#pragma once

#include "common/ipc/api_server.h"
#include "common/ipc/message_protocol.h"
#include "common/ipc/server_channel.h"
#include "common/ipc/session_gate.h"
#include "common/ipc/subscriptions.h"

#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace hvx::api {

// Path and result of the answer to text that is no message.
inline constexpr char invalid_message_path[] = "INVALID_MESSAGE_RECEIVED";
// Path of the greeting sent to each new connection (no gate).
inline constexpr char greeting_path[] = "/";
// What the clients of a session that the preferred one took over are told:
// a message on the session-end path with this result.
inline constexpr char session_taken_over_text[] = "Session ended: the console user's session is served";
// Before the reason in the answer to a peer the port refused for a file of the machine's own.
inline constexpr char refused_peer_text[] = "Peer refused: ";
// The answer's text when a client overran the message size limit.
inline constexpr char oversized_text[] = "Message too long: the text received so far was dropped";

class server2_impl : public server_channel_observer {
public:
    using session_callback = server2::session_callback;

    server2_impl(session_callback connection_lost, session_callback active_session_changed,
                 session_callback session_ended, server2::session_query preferred_session = nullptr);
    ~server2_impl() override;

    void add_server_port(hvx::ipc::server_port& port, bool framed);
    void remove_server_port(hvx::ipc::server_port& port);
    void start();
    void stop();

    void on_connection_opened(std::weak_ptr<hvx::ipc::generic_connection> connection,
                              std::weak_ptr<server_channel> channel) override;
    void on_connection_closed(std::weak_ptr<hvx::ipc::generic_connection> connection, std::uint32_t session_id,
                              bool stopped) override;
    bool on_message_text(std::weak_ptr<hvx::ipc::generic_connection> connection, std::uint32_t session_id,
                         std::weak_ptr<server_channel> channel, std::string const& text,
                         std::optional<std::uint32_t> sender_uid) override;
    void on_oversized_text(std::weak_ptr<hvx::ipc::generic_connection> connection, std::uint32_t session_id,
                           std::weak_ptr<server_channel> channel) override;
    // The request's own message (its id, verb and path) failing with UNAUTHORIZED and the
    // reason; it reaches no route.
    std::string refusal_answer(std::string const& text, std::string const& reason) override;

    // untyped_payload: the payload's text when no route typed it at reading; the router reads
    // it as the route the message meets.
    void on_message_ready(std::weak_ptr<hvx::ipc::generic_connection> const& connection, std::uint32_t session_id,
                          std::weak_ptr<server_channel> const& channel, hvx::protocol::Message message,
                          std::optional<std::uint32_t> sender_uid,
                          std::optional<std::string> untyped_payload = std::nullopt);

    // Encodes the message, adds the line feed that ends it on the wire and
    // queues it; dropped when the connection or the channel has gone.
    static void send_reply(hvx::router::message_protocol& protocol,
                           std::weak_ptr<hvx::ipc::generic_connection> const& connection,
                           std::weak_ptr<server_channel> const& channel, hvx::protocol::Message const& message);
    // A message the server makes itself: greeting, replies, forwarded broadcasts.
    static void send_server_message(std::weak_ptr<hvx::ipc::generic_connection> const& connection,
                                    std::weak_ptr<server_channel> const& channel,
                                    hvx::protocol::Message const& message);

private:
    void release_session(std::uint32_t session_id);
    // The preferred session's message ends another's session first.
    void take_over(std::uint32_t session_id);
    void answer_invalid(std::weak_ptr<hvx::ipc::generic_connection> const& connection,
                        std::weak_ptr<server_channel> const& channel, std::string const& what);

    session_callback connection_lost_;
    session_callback session_ended_;
    std::unique_ptr<session_gate> gate_;
    bool running_ = false;
    std::mutex channels_mutex_;
    std::list<std::shared_ptr<server_channel>> channels_;
    std::mutex mutex_;
    std::shared_ptr<subscriptions> subscriptions_;
};

}  // namespace hvx::api
