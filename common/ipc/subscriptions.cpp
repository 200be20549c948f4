// The API server's subscription table.
#include "common/ipc/subscriptions.h"

#include "common/ipc/route_paths.h"
#include "common/ipc/router.h"
#include "common/util/log.h"

#include <exception>

namespace hvx::api {

using hvx::protocol::Message;
using hvx::protocol::Result;

namespace {

// Keeps, for each route path, the connections that want its broadcasts, behind a single router
// handler per path. The first subscriber of a path brings the registration and the last one to
// leave takes it away; changes_ spans both steps, while mutex_ covers only the table. A broadcast
// reaches on_broadcast, which copies the forward functions under mutex_ and calls them after
// letting it go.
constexpr char unsubscribed_text[] = "Client unsubscribed before response arrived.";

Result make_result(Result::Code code, std::string const& text) {
    Result result;
    result.set_code(code);
    result.set_what(text);
    return result;
}

}  // namespace

subscriptions::~subscriptions() {
    std::vector<std::uint32_t> tokens;
    for (auto const& [path, entry] : paths_) {
        // Token 0 marks a path without a registration, as when there was no router at the time of
        // subscribing.
        if (entry.token != 0) tokens.push_back(entry.token);
    }
    release_tokens(tokens);
}

void subscriptions::release_tokens(std::vector<std::uint32_t> const& tokens) const {
    auto* r = hvx::router::router::instance();
    if (!r) return;
    for (auto token : tokens) r->remove_handler(token);
}

Result subscriptions::subscribe(std::string const& path, std::weak_ptr<hvx::ipc::generic_connection> connection,
                                forward_function forward, bool trusted) {
    auto* r = hvx::router::router::instance();
    if (!trusted && r && r->refuses_untrusted(path)) {
        hvx::util::log_warn("Refused SUBSCRIBE on internal path '%s'\n", path.c_str());
        return make_result(Result::UNAUTHORIZED, hvx::router::texts::unauthorized);
    }

    std::lock_guard changes(changes_);
    bool is_new = false;
    {
        std::lock_guard guard(mutex_);
        auto [it, inserted] = paths_.try_emplace(path);
        is_new = inserted;
        auto& subscribers = it->second.subscribers;
        auto found = subscribers.find(connection);
        if (found == subscribers.end()) {
            subscribers.emplace(connection, subscriber{connection, 1, std::move(forward)});
        } else {
            // A repeat only raises the count, and the forward function of the first subscription
            // stays in use. Two subscribes therefore need two unsubscribes: the count goes 1, 2,
            // 1, 0.
            ++found->second.count;
        }
    }
    if (is_new && r) {
        // Registered with mutex_ free, so a broadcast arriving meanwhile can still take it;
        // changes_ keeps another thread from erasing the path before its token is stored below.
        auto const token = r->add_handler(false, nullptr, Message::SUBSCRIBE, path,
                                          [this](std::shared_ptr<hvx::router::request> req) {
                                              return on_broadcast(std::move(req));
                                          },
                                          nullptr);
        std::lock_guard guard(mutex_);
        paths_[path].token = token;
    }
    return make_result(Result::SUCCESS, std::string());
}

void subscriptions::unsubscribe(std::string const& path, std::weak_ptr<hvx::ipc::generic_connection> const& connection) {
    std::lock_guard changes(changes_);
    std::uint32_t token = 0;
    {
        std::lock_guard guard(mutex_);
        auto it = paths_.find(path);
        if (it == paths_.end()) return;
        auto& subscribers = it->second.subscribers;
        auto found = subscribers.find(connection);
        if (found == subscribers.end()) return;
        if (--found->second.count <= 0) subscribers.erase(found);
        if (subscribers.empty()) {
            // Carried out of the locked block, so that the router is called only after mutex_ is
            // released.
            token = it->second.token;
            paths_.erase(it);
        }
    }
    if (token != 0) release_tokens({token});
}

void subscriptions::remove_connection(std::weak_ptr<hvx::ipc::generic_connection> const& connection) {
    std::lock_guard changes(changes_);
    std::vector<std::uint32_t> tokens;
    {
        std::lock_guard guard(mutex_);
        for (auto it = paths_.begin(); it != paths_.end();) {
            // The connection is gone: all its subscriptions go with it.
            it->second.subscribers.erase(connection);
            if (it->second.subscribers.empty()) {
                // Collected here and released after the loop, for the same reason as in
                // unsubscribe.
                if (it->second.token != 0) tokens.push_back(it->second.token);
                it = paths_.erase(it);
            } else {
                ++it;
            }
        }
    }
    release_tokens(tokens);
}

hvx::router::request::status subscriptions::on_broadcast(std::shared_ptr<hvx::router::request> r) const {
    std::vector<forward_function> targets;
    {
        std::lock_guard guard(mutex_);
        auto it = paths_.find(r->message().path());
        if (it == paths_.end()) {
            // Reached when the path's last subscriber left while the broadcast was already on its
            // way here.
            return r->complete(Result::INVALID_ARG, unsubscribed_text);
        }
        targets.reserve(it->second.subscribers.size());
        for (auto const& [key, sub] : it->second.subscribers) targets.push_back(sub.forward);
    }
    // Forwarded without the table's lock: a forward function may subscribe or
    // unsubscribe, and it never holds up changes of other connections.
    for (auto const& forward : targets) {
        if (!forward) continue;
        // One subscriber's failure must not keep the broadcast from those after it in the list.
        try {
            forward(r);
        } catch (std::exception const& e) {
            hvx::util::log_error("forwarding %s failed: %s\n", r->to_string().c_str(), e.what());
        }
    }
    // Success says that the broadcast was handled, not that each subscriber got it: a forward that
    // threw is only logged.
    return r->complete_success();
}

}  // namespace hvx::api
