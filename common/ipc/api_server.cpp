// The API server: sessions, dispatch and the reply path.
#include "common/ipc/api_server.h"

#include "common/ipc/api_server_impl.h"
#include "common/ipc/route_paths.h"
#include "common/ipc/router.h"
#include "common/util/log.h"
#include "common/util/strings.h"

#include <algorithm>

namespace hvx::api {

using hvx::ipc::generic_connection;
using hvx::protocol::Message;
using hvx::protocol::Result;

server2_impl::server2_impl(session_callback connection_lost, session_callback active_session_changed,
                           session_callback session_ended, server2::session_query preferred_session)
    : connection_lost_(std::move(connection_lost)),
      session_ended_(std::move(session_ended)),
      subscriptions_(std::make_shared<subscriptions>()) {
    if (active_session_changed) {
        gate_ = std::make_unique<session_gate>(std::move(active_session_changed), std::move(preferred_session));
    }
}

server2_impl::~server2_impl() {
    stop();
    // The channels go before the table: a channel's last closes still reach it.
    std::list<std::shared_ptr<server_channel>> channels;
    {
        std::lock_guard guard(channels_mutex_);
        channels.swap(channels_);
    }
    channels.clear();
    subscriptions_.reset();
    gate_.reset();
}

void server2_impl::add_server_port(hvx::ipc::server_port& port, bool framed) {
    auto channel = std::make_shared<server_channel>(port, *this, framed);
    std::lock_guard guard(channels_mutex_);
    if (running_) channel->start();
    channels_.push_back(std::move(channel));
}

void server2_impl::remove_server_port(hvx::ipc::server_port& port) {
    std::shared_ptr<server_channel> removed;
    {
        std::lock_guard guard(channels_mutex_);
        auto it = std::find_if(channels_.begin(), channels_.end(), [&](auto const& c) { return c->uses_port(port); });
        if (it == channels_.end()) return;
        removed = *it;
        channels_.erase(it);
    }
    removed->stop();
}

void server2_impl::start() {
    std::lock_guard guard(channels_mutex_);
    running_ = true;
    for (auto const& channel : channels_) channel->start();
}

void server2_impl::stop() {
    std::lock_guard guard(channels_mutex_);
    running_ = false;
    for (auto const& channel : channels_) channel->stop();
}

void server2_impl::on_connection_opened(std::weak_ptr<generic_connection> connection,
                                        std::weak_ptr<server_channel> channel) {
    if (gate_) return;
    hvx::router::broadcast(hvx::router::paths::client_connected);
    Message greeting;
    greeting.set_verb(Message::OPTIONS);
    greeting.set_path(greeting_path);
    if (auto* r = hvx::router::router::instance()) greeting.set_origin(r->name());
    send_server_message(connection, channel, greeting);
}

void server2_impl::on_connection_closed(std::weak_ptr<generic_connection> connection, std::uint32_t session_id,
                                        bool stopped) {
    if (!stopped && connection_lost_) connection_lost_(session_id);
    {
        std::lock_guard guard(mutex_);
        if (subscriptions_) subscriptions_->remove_connection(connection);
    }
    if (gate_) {
        hvx::util::log_info("Session [%u] closed\n", session_id);
        release_session(session_id);
    }
    hvx::router::broadcast(hvx::router::paths::client_disconnected);
}

bool server2_impl::on_message_text(std::weak_ptr<generic_connection> connection, std::uint32_t session_id,
                                   std::weak_ptr<server_channel> channel, std::string const& text,
                                   std::optional<std::uint32_t> sender_uid) {
    hvx::router::message_protocol_json protocol;
    Message message;
    if (!protocol.decode(text, message)) {
        // The text is the peer's: echoed and logged cut short, the echo as valid UTF-8
        // on one line (the log shows it so itself), so it neither swells the answer nor
        // forges log lines.
        hvx::util::log_error("Message cannot be parsed: '%s'. Sending INVALID_MESSAGE_RECEIVED to caller.\n",
                             hvx::util::cut_text(text).c_str());
        answer_invalid(connection, channel, hvx::util::printable_text(text));
        return true;
    }
    auto untyped_payload = protocol.take_untyped_payload();
    if (gate_) {
        if (message.path() == hvx::router::paths::session_stop) {
            hvx::util::log_info("Session [%u] stops\n", session_id);
            release_session(session_id);
            return true;
        }
        if (message.path() == hvx::router::paths::session_end) {
            hvx::util::log_info("Session [%u] ends\n", session_id);
            if (session_ended_) session_ended_(session_id);
            return false;
        }
        take_over(session_id);
        if (gate_->admit(connection, session_id, channel, message, sender_uid, untyped_payload)) {
            hvx::util::log_info("Message for session [%u] held in buffer\n", session_id);
            return true;
        }
    }
    on_message_ready(connection, session_id, channel, std::move(message), sender_uid, std::move(untyped_payload));
    return true;
}

void server2_impl::on_oversized_text(std::weak_ptr<generic_connection> connection, std::uint32_t session_id,
                                     std::weak_ptr<server_channel> channel) {
    hvx::util::log_error("Message of session [%u] too long. Sending INVALID_MESSAGE_RECEIVED to caller.\n",
                         session_id);
    answer_invalid(connection, channel, oversized_text);
}

namespace {

// The answer to text that is no message.
Message no_message_answer(Result::Code code, std::string const& what) {
    Message answer;
    answer.set_verb(Message::OPTIONS);
    answer.set_path(invalid_message_path);
    answer.mutable_result()->set_code(code);
    answer.mutable_result()->set_what(what);
    return answer;
}

}  // namespace

void server2_impl::answer_invalid(std::weak_ptr<generic_connection> const& connection,
                                  std::weak_ptr<server_channel> const& channel, std::string const& what) {
    hvx::router::message_protocol_json protocol;
    send_reply(protocol, connection, channel, no_message_answer(Result::INVALID_ARG, what));
}

std::string server2_impl::refusal_answer(std::string const& text, std::string const& reason) {
    hvx::router::message_protocol_json protocol;
    std::string const what = refused_peer_text + reason;
    Message request;
    Message answer = no_message_answer(Result::UNAUTHORIZED, what);
    if (protocol.decode(text, request)) {
        // Nothing of what the refused peer sent goes back but what names its request.
        answer.set_msg_id(request.msg_id());
        answer.set_verb(request.verb());
        answer.set_path(request.path());
        answer.set_origin(request.origin());
        answer.set_session_id(request.session_id());
    }
    auto const encoded = protocol.encode(answer);
    return encoded.empty() ? encoded : encoded + "\n";
}

void server2_impl::release_session(std::uint32_t session_id) {
    for (auto& held : gate_->end_session(session_id)) {
        on_message_ready(held.connection, held.session_id, held.channel, std::move(held.message), held.sender_uid,
                         std::move(held.untyped_payload));
    }
}

void server2_impl::take_over(std::uint32_t session_id) {
    auto taken = gate_->take_over(session_id);
    if (!taken) return;
    hvx::util::log_info("Session [%u] ended: session [%u] of the console user is served\n", taken->ended, session_id);
    Message notice;
    notice.set_verb(Message::OPTIONS);
    notice.set_path(hvx::router::paths::session_end);
    notice.mutable_result()->set_code(Result::CANCELLED);
    notice.mutable_result()->set_what(session_taken_over_text);
    for (auto const& c : taken->ended_clients) send_server_message(c.connection, c.channel, notice);
    for (auto& held : taken->released) {
        on_message_ready(held.connection, held.session_id, held.channel, std::move(held.message), held.sender_uid,
                         std::move(held.untyped_payload));
    }
}

void server2_impl::on_message_ready(std::weak_ptr<generic_connection> const& connection, std::uint32_t session_id,
                                    std::weak_ptr<server_channel> const& channel, Message message,
                                    std::optional<std::uint32_t> sender_uid,
                                    std::optional<std::string> untyped_payload) {
    if (message.verb() == Message::SUBSCRIBE) {
        if (hvx::util::log_debug_enabled()) {
            hvx::util::log_debug("Processing SUBSCRIBE for: '%s'\n", message.path().c_str());
        }
        auto forward = [connection, channel](std::shared_ptr<hvx::router::request> r) {
            if (hvx::util::log_debug_enabled()) {
                hvx::util::log_debug("forwarding %s on %s.\n", Message::Verb_Name(r->message().verb()).c_str(),
                                     r->message().path().c_str());
            }
            send_server_message(connection, channel, r->message());
        };
        Result result;
        {
            std::lock_guard guard(mutex_);
            if (!subscriptions_) return;
            result = subscriptions_->subscribe(message.path(), connection, std::move(forward));
        }
        // A subscription gets no answer; only a refused one is told why.
        if (result.code() != Result::SUCCESS) {
            *message.mutable_result() = result;
            send_server_message(connection, channel, message);
        }
        return;
    }
    if (message.verb() == Message::UNSUBSCRIBE) {
        std::lock_guard guard(mutex_);
        if (subscriptions_) subscriptions_->unsubscribe(message.path(), connection);
        return;
    }
    auto* r = hvx::router::router::instance();
    if (!r) {
        hvx::util::log_error("no router for %s\n", message.path().c_str());
        return;
    }
    // A broadcast is answered by none or by each of its subscribers: only
    // other requests count as in flight until their one answer.
    bool const counted = message.verb() != Message::BROADCAST;
    if (counted) {
        if (auto live = channel.lock()) live->request_started(connection);
    }
    // A payload that no route typed while it was read is read as the route the message meets
    // now: a device's routes may have come back in between (a moment on this thread, or the
    // time the gate held the message).
    hvx::router::router::payload_reader read_payload;
    if (untyped_payload) {
        read_payload = [text = std::move(*untyped_payload), path = message.path()](google::protobuf::Message& payload) {
            return hvx::router::message_protocol_json::read_payload(path, text, payload);
        };
    }
    r->push(std::move(message),
            [connection, channel, counted](std::shared_ptr<hvx::router::request> done) {
                if (counted) {
                    if (auto live = channel.lock()) live->request_finished(connection);
                }
                send_server_message(connection, channel, done->message());
            },
            false, sender_uid, std::move(read_payload));
}

void server2_impl::send_server_message(std::weak_ptr<generic_connection> const& connection,
                                       std::weak_ptr<server_channel> const& channel, Message const& message) {
    hvx::router::message_protocol_json protocol;
    hvx::router::log_message_text("sending via API", message);
    send_reply(protocol, connection, channel, message);
}

void server2_impl::send_reply(hvx::router::message_protocol& protocol,
                              std::weak_ptr<generic_connection> const& connection,
                              std::weak_ptr<server_channel> const& channel, Message const& message) {
    auto text = protocol.encode(message);
    if (text.empty()) return;
    text += "\n";
    auto live_channel = channel.lock();
    if (connection.expired() || !live_channel) return;
    live_channel->send(connection, text);
}

// --- server2 ----------------------------------------------------------------

server2::server2(session_callback connection_lost, session_callback active_session_changed,
                 session_callback session_ended, session_query preferred_session)
    : impl_(std::make_unique<server2_impl>(std::move(connection_lost), std::move(active_session_changed),
                                           std::move(session_ended), std::move(preferred_session))) {}

server2::~server2() = default;

void server2::add_server_port(hvx::ipc::server_port& port, bool framed) { impl_->add_server_port(port, framed); }
void server2::remove_server_port(hvx::ipc::server_port& port) { impl_->remove_server_port(port); }
void server2::start() { impl_->start(); }
void server2::stop() { impl_->stop(); }

}  // namespace hvx::api
