// The API server's table of which client connection wants the broadcasts of
// which route path; it is the router's SUBSCRIBE handler of every such path.
#pragma once

#include "common/ipc/transport/generic_connection.h"
#include "common/ipc/request.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hvx::api {

class subscriptions {
public:
    using forward_function = std::function<void(std::shared_ptr<hvx::router::request>)>;

    subscriptions() = default;
    // Takes back the router registrations still held, so the router never
    // calls into a table that has gone.
    ~subscriptions();
    subscriptions(subscriptions const&) = delete;
    subscriptions& operator=(subscriptions const&) = delete;

    // Adds one subscription of the connection to the path. An untrusted
    // session may not subscribe to internal paths of a protecting router: the
    // result then is UNAUTHORIZED with the router's text, for the caller to answer.
    hvx::protocol::Result subscribe(std::string const& path, std::weak_ptr<hvx::ipc::generic_connection> connection,
                                    forward_function forward, bool trusted = false);
    // Takes back one subscription of the connection to the path.
    void unsubscribe(std::string const& path, std::weak_ptr<hvx::ipc::generic_connection> const& connection);
    // Drops every subscription of a closed connection, whatever its count.
    void remove_connection(std::weak_ptr<hvx::ipc::generic_connection> const& connection);

    // The router's SUBSCRIBE handler: forwards the broadcast to every subscriber of its path.
    hvx::router::request::status on_broadcast(std::shared_ptr<hvx::router::request> r) const;

private:
    using connection_key = std::weak_ptr<hvx::ipc::generic_connection>;
    using key_order = std::owner_less<connection_key>;

    struct subscriber {
        connection_key connection;
        std::int32_t count = 0;
        forward_function forward;
    };
    struct path_entry {
        std::uint32_t token = 0;
        std::map<connection_key, subscriber, key_order> subscribers;
    };

    void release_tokens(std::vector<std::uint32_t> const& tokens) const;

    // Serialises subscribe, unsubscribe and remove_connection with their router
    // (un)registration, so that a path's entry and its registration stay paired.
    std::mutex changes_;
    // Guards paths_; on_broadcast takes only this one.
    mutable std::mutex mutex_;
    std::map<std::string, path_entry, std::less<>> paths_;
};

}  // namespace hvx::api
