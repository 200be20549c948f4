// The process's route table and dispatcher: turns every incoming message into
// a request and hands it to its handler, its subscribers or a peer process.
#pragma once

#include "common/ipc/request.h"
#include "common/ipc/router_watchdog.h"
#include "common/util/singleton.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace google::protobuf {
class Message;
}

namespace hvx::router {

// The side of an IPC link that sends requests to a peer process and completes
// them with the peer's replies (the IPC endpoint implements it).
class remote_endpoint {
public:
    virtual ~remote_endpoint() = default;
    virtual void forward_request(std::shared_ptr<request> r) = 0;
};

// The routes of one peer process, reached through its endpoint.
struct remote_routes {
    remote_endpoint* endpoint = nullptr;  // not owned
    std::vector<std::string> prefixes;
    hvx::protocol::Routes routes;
};

class router_impl;

class router : public hvx::util::singleton<router, router> {
public:
    using verb = hvx::protocol::Message::Verb;
    // Reads a payload whose text waited for its type into an empty message of the route's
    // payload type; false when its members do not fit that type.
    using payload_reader = std::function<bool(google::protobuf::Message& payload)>;

    router(std::string name, bool protect_internal, bool serve_remote_routes,
           std::chrono::milliseconds watchdog_period = router_watchdog::default_period);
    ~router() override;

    // Routes the message. Returns the request, or an empty pointer for a
    // BROADCAST that reached no subscriber (it gets no answer). No lock of
    // the router is held while handlers or reply callbacks run, so both may
    // call back into the router.
    // sender_uid: the checked user of the peer that sent it, carried by the request.
    // read_payload: for a message whose payload no route typed when it was read (its decoder
    // kept the text): once the route is chosen, under the router's lock (the reader must not
    // call the router), the payload is read as that route's type. A route without a type, a
    // peer's route and a refusal leave the message without a payload.
    std::shared_ptr<request> push(hvx::protocol::Message message, request::reply_function reply, bool trusted,
                                  std::optional<std::uint32_t> sender_uid = std::nullopt,
                                  payload_reader read_payload = nullptr);

    // Returns the registration token, or 0 when refused. Queued handlers run
    // on the main run loop; the others at once on the sender's thread.
    std::uint32_t add_handler(bool queued, void const* owner, verb v, std::string const& path,
                              request::handler_function handler,
                              std::shared_ptr<google::protobuf::Message> prototype);
    // A queued handler that needs nothing of the main run loop: it runs at
    // once on the sender's thread while no queued request waits or runs, and
    // behind them on the main run loop otherwise, so that it never answers
    // before a request queued ahead of it has been handled.
    std::uint32_t add_handler_off_main_loop(void const* owner, verb v, std::string const& path,
                                            request::handler_function handler,
                                            std::shared_ptr<google::protobuf::Message> prototype);
    // When these return, no call of a removed handler is still running (other
    // than one on the calling thread itself), so its object may go away.
    void remove_handler(std::uint32_t token);
    void remove_handlers(void const* owner);

    void add_remote_routes(std::unique_ptr<remote_routes> routes);
    // When it returns, no request is being handed to that endpoint any more.
    void remove_remote_routes(remote_endpoint const* endpoint);

    // A new empty message of the route's payload type, or none.
    std::unique_ptr<google::protobuf::Message> create_payload(verb v, std::string const& path) const;

    std::string name() const;
    // True when this router refuses the path to untrusted senders.
    bool refuses_untrusted(std::string const& path) const;

    // The watchdog, for a request to watch itself on and keep: its completion
    // may come on another thread while the router goes, and then takes the
    // request off the watchdog through what it holds, never through a router
    // being destroyed.
    std::weak_ptr<router_watchdog> watchdog() const;

    // Runs the requests waiting for the main run loop.
    void process_requests();

private:
    std::unique_ptr<router_impl> impl_;
};

// Calls the request's own handler at the handler boundary: what the handler
// throws becomes the request's EXCEPTION answer instead of leaving the caller.
// The router runs every handler through it; an endpoint that holds requests
// back and serves them later does too.
void run_handler(std::shared_ptr<request> const& r);

// Messages of the process itself, pushed as a trusted sender without reply callback.
std::shared_ptr<request> get(std::string const& path);
std::shared_ptr<request> get(std::string const& path, google::protobuf::Message const& payload);
std::shared_ptr<request> set(std::string const& path);
std::shared_ptr<request> set(std::string const& path, google::protobuf::Message const& payload);
void broadcast(std::string const& path);
void broadcast(std::string const& path, google::protobuf::Message const& payload);

}  // namespace hvx::router
