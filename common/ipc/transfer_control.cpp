// Message ids and waiting requests of one IPC endpoint.
#include "common/ipc/transfer_control.h"

#include "common/ipc/message_protocol.h"
#include "common/util/log.h"

namespace hvx::router {

using hvx::protocol::Message;
using hvx::protocol::Result;

void transfer_control::set_peer(std::string const& name) {
    std::lock_guard guard(lock_);
    peer_ = name;
}

// Completions happen after the lock is released: a reply callback may well
// send the next request through the same endpoint.
bool transfer_control::send(std::shared_ptr<request> const& r, std::string& text) {
    std::unique_lock guard(lock_);
    if (peer_.empty()) {
        guard.unlock();
        hvx::util::log_info("[transfer_control] Not initialized\n");
        r->complete(Result::CANCELLED, std::string());
        return false;
    }
    auto const& original = r->message();
    if (original.verb() == Message::BROADCAST && original.origin() == peer_) {
        guard.unlock();
        hvx::util::log_info("[transfer_control] Stopping broadcast for %s\n", r->to_string().c_str());
        r->complete_success();
        return false;
    }
    auto const id = ++last_id_;
    Message copy = original;
    copy.set_msg_id(std::to_string(id));
    text = message_protocol_json().encode(copy);
    if (text.empty()) {
        guard.unlock();
        hvx::util::log_error("[transfer_control] Cannot serialize message!\n");
        r->complete(Result::FAULTED, std::string());
        return false;
    }
    pending_.emplace(id, r);
    return true;
}

void transfer_control::complete(std::uint64_t id, Message const& reply) {
    std::shared_ptr<request> waiting;
    {
        std::lock_guard guard(lock_);
        auto it = pending_.find(id);
        if (it != pending_.end()) {
            waiting = std::move(it->second);
            pending_.erase(it);
        }
    }
    if (!waiting) {
        hvx::util::log_warn("[transfer_control] Received message [%llu], but there's no request pending for it!\n",
                            static_cast<unsigned long long>(id));
        return;
    }
    waiting->complete_with_reply(reply);
}

void transfer_control::fail_all() {
    std::map<std::uint64_t, std::shared_ptr<request>> failed;
    {
        std::lock_guard guard(lock_);
        failed.swap(pending_);
        peer_.clear();
    }
    for (auto const& [id, r] : failed) {
        if (hvx::util::log_debug_enabled()) {
            hvx::util::log_debug("[transfer_control] UNREACHABLE: %s\n", r->to_string().c_str());
        }
        r->complete(Result::UNREACHABLE, std::string());
    }
}

}  // namespace hvx::router
