// The API server's one-session gate.
#include "common/ipc/session_gate.h"

#include "common/util/log.h"

#include <algorithm>

namespace hvx::api {

// Decides under one mutex whether a message is served now or parked in held_, and gives parked
// messages back when the served session changes. admit hands a free gate to the first session that
// sends and parks what other sessions send; take_over and end_session move the gate on and return
// the released messages, which the caller then has to serve. active_clients_ follows active_:
// activate empties it and note_client fills it again. Both callbacks run with mutex_ held, so they
// must not call back into the gate.
session_gate::session_gate(session_callback active_session_changed, preferred_query preferred)
    : active_session_changed_(std::move(active_session_changed)), preferred_(std::move(preferred)) {}

std::int32_t session_gate::active() const {
    std::lock_guard guard(mutex_);
    return active_;
}

void session_gate::activate(std::int32_t session) {
    active_ = session;
    active_clients_.clear();
}

void session_gate::note_client(std::weak_ptr<hvx::ipc::generic_connection> const& connection,
                               std::weak_ptr<server_channel> const& channel) {
    // Two weak pointers name the same client when neither is ordered before the other by owner;
    // unlike a comparison through lock(), this still tells clients apart once their connections
    // have expired.
    auto const same = [&](client const& c) {
        return !c.connection.owner_before(connection) && !connection.owner_before(c.connection);
    };
    if (std::none_of(active_clients_.begin(), active_clients_.end(), same)) active_clients_.push_back({connection, channel});
}

bool session_gate::admit(std::weak_ptr<hvx::ipc::generic_connection> const& connection, std::uint32_t session_id,
                         std::weak_ptr<server_channel> const& channel, hvx::protocol::Message const& message,
                         std::optional<std::uint32_t> sender_uid, std::optional<std::string> const& untyped_payload) {
    std::lock_guard guard(mutex_);
    if (active_ == none) {
        hvx::util::log_info("Session [%u] starts\n", session_id);
        activate(static_cast<std::int32_t>(session_id));
        note_client(connection, channel);
        if (active_session_changed_) active_session_changed_(session_id);
        return false;
    }
    if (static_cast<std::uint32_t>(active_) != session_id) {
        held_.push_back({connection, session_id, channel, message, sender_uid, untyped_payload});
        return true;
    }
    note_client(connection, channel);
    return false;
}

std::optional<session_gate::takeover> session_gate::take_over(std::uint32_t session_id) {
    std::lock_guard guard(mutex_);
    // Asked only when another session is being served.
    if (!preferred_ || active_ == none || static_cast<std::uint32_t>(active_) == session_id) return std::nullopt;
    auto const preferred = preferred_();
    if (!preferred || *preferred != session_id) return std::nullopt;
    takeover taken;
    taken.ended = static_cast<std::uint32_t>(active_);
    // Moved out before activate clears the list, so that the caller learns whose clients to tell.
    taken.ended_clients = std::move(active_clients_);
    std::vector<held_message> rest;
    for (auto& m : held_) {
        if (m.session_id == taken.ended) continue;  // a session that is not served loses what it sent
        (m.session_id == session_id ? taken.released : rest).push_back(std::move(m));
    }
    held_.swap(rest);
    activate(static_cast<std::int32_t>(session_id));
    // Released messages do not pass through admit again, so their connections are recorded here.
    for (auto const& m : taken.released) note_client(m.connection, m.channel);
    if (active_session_changed_) active_session_changed_(session_id);
    return taken;
}

std::vector<session_gate::held_message> session_gate::end_session(std::uint32_t session_id) {
    std::lock_guard guard(mutex_);
    std::vector<held_message> released;
    if (active_ == none || static_cast<std::uint32_t>(active_) != session_id) {
        // A waiting session gave up: what it sent is never served.
        std::erase_if(held_, [&](auto const& m) { return m.session_id == session_id; });
        return released;
    }
    if (held_.empty()) {
        activate(none);
    } else {
        // Example without a preferred session: with messages held from sessions 2, 3, 2, next is
        // 2, released gets both of its messages in arrival order and rest keeps the one of session
        // 3.
        auto next = held_.front().session_id;
        std::optional<std::uint32_t> const preferred = preferred_ ? preferred_() : std::nullopt;
        if (preferred && std::any_of(held_.begin(), held_.end(), [&](auto const& m) { return m.session_id == *preferred; })) {
            next = *preferred;
        }
        activate(static_cast<std::int32_t>(next));
        hvx::util::log_info("Session [%u] unblocked\n", next);
        std::vector<held_message> rest;
        for (auto& m : held_) (m.session_id == next ? released : rest).push_back(std::move(m));
        held_.swap(rest);
        for (auto const& m : released) note_client(m.connection, m.channel);
    }
    // When nothing was held, active_ is none here and the callback receives 4294967295.
    if (active_session_changed_) active_session_changed_(static_cast<std::uint32_t>(active_));
    return released;
}

}  // namespace hvx::api
