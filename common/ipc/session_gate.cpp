// The API server's one-session gate.
#include "common/ipc/session_gate.h"

#include "common/util/log.h"

#include <algorithm>

namespace hvx::api {

session_gate::session_gate(session_callback active_session_changed)
    : active_session_changed_(std::move(active_session_changed)) {}

std::int32_t session_gate::active() const {
    std::lock_guard guard(mutex_);
    return active_;
}

bool session_gate::admit(std::weak_ptr<hvx::ipc::generic_connection> const& connection, std::uint32_t session_id,
                         std::weak_ptr<server_channel> const& channel, hvx::protocol::Message const& message,
                         std::optional<std::uint32_t> sender_uid) {
    std::lock_guard guard(mutex_);
    if (active_ == none) {
        hvx::util::log_info("Session [%u] starts\n", session_id);
        active_ = static_cast<std::int32_t>(session_id);
        if (active_session_changed_) active_session_changed_(session_id);
        return false;
    }
    if (static_cast<std::uint32_t>(active_) != session_id) {
        held_.push_back({connection, session_id, channel, message, sender_uid});
        return true;
    }
    return false;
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
        active_ = none;
    } else {
        auto const next = held_.front().session_id;
        active_ = static_cast<std::int32_t>(next);
        hvx::util::log_info("Session [%u] unblocked\n", next);
        std::vector<held_message> rest;
        for (auto& m : held_) (m.session_id == next ? released : rest).push_back(std::move(m));
        held_.swap(rest);
    }
    if (active_session_changed_) active_session_changed_(static_cast<std::uint32_t>(active_));
    return released;
}

}  // namespace hvx::api
