// The client side of a link to a peer process that runs the API server code.
#include "common/ipc/endpoint_ipc.h"

#include "common/ipc/message_protocol.h"
#include "common/ipc/protobuf_json.h"
#include "common/ipc/route_paths.h"
#include "common/util/log.h"
#include "common/util/strings.h"

#include <charconv>

namespace hvx::router {

using hvx::protocol::Message;

// --- endpoint ports -----------------------------------------------------------

void client_endpoint_port::connect(hvx::ipc::client_port_observer& observer) {
    std::lock_guard guard(mutex_);
    port_.connect(observer);
}

void client_endpoint_port::disconnect() {
    std::lock_guard guard(mutex_);
    port_.disconnect();
}

void client_endpoint_port::send(std::string const& text) {
    std::lock_guard guard(mutex_);
    port_.send(text);
}

void server_endpoint_port::start(hvx::ipc::server_port_observer& observer) {
    std::lock_guard guard(mutex_);
    port_.start(observer);
}

void server_endpoint_port::stop() {
    std::lock_guard guard(mutex_);
    port_.stop();
}

void server_endpoint_port::send(std::string const& text) {
    std::lock_guard guard(mutex_);
    // An endpoint port has a single peer, so the connection is left empty.
    port_.send(std::weak_ptr<hvx::ipc::generic_connection>(), text);
}

// --- endpoint_ipc -------------------------------------------------------------

endpoint_ipc::endpoint_ipc(std::function<void()> on_connected, routes_callback on_routes,
                           std::function<void()> on_disconnected, bool framed, std::size_t message_limit)
    : on_connected_(std::move(on_connected)),
      on_routes_(std::move(on_routes)),
      on_disconnected_(std::move(on_disconnected)),
      framed_(framed),
      framer_(message_limit),
      queue_(std::make_unique<hvx::ipc::send_queue>(
          [this](std::weak_ptr<hvx::ipc::generic_connection>, std::string const& text) { send_text(text); })) {}

// Teardown goes from the waiting requests to the callbacks, then the sender, then the port, so
// that each stage is gone before what it relies on.
endpoint_ipc::~endpoint_ipc() {
    transfers_.fail_all();
    {
        std::lock_guard guard(lock_);
        peer_broadcast_paths_.clear();
        on_connected_ = nullptr;
        on_routes_ = nullptr;
        on_disconnected_ = nullptr;
    }
    // The queue's function calls send_text on this object, which locks port_mutex_ and uses port_.
    // The queue therefore goes first, and with that mutex not held: if its end waits for a text
    // being sent, holding the mutex would block both.
    queue_.reset();
    std::lock_guard guard(port_mutex_);
    port_.reset();
}

void endpoint_ipc::set_port(std::unique_ptr<endpoint_port> port) {
    // Declared before the guard, so it is destroyed after the guard: the old port's destructor
    // runs with port_mutex_ already released.
    std::unique_ptr<endpoint_port> previous;
    std::lock_guard guard(port_mutex_);
    previous = std::move(port_);
    port_ = std::move(port);
}

void endpoint_ipc::send_text(std::string const& text) {
    // Held for the whole send, so set_port and the destructor cannot destroy the port under it.
    std::lock_guard guard(port_mutex_);
    if (!port_) {
        hvx::util::log_error("[Endpoint IPC] No port to send to\n");
        return;
    }
    port_->send(text + "\n");
}

bool endpoint_ipc::initialised() const {
    std::lock_guard guard(lock_);
    return initialised_;
}

void endpoint_ipc::on_client_connected() {
    hvx::util::log_info("[Endpoint IPC] Client opened connection\n");
    if (on_connected_) on_connected_();
}

void endpoint_ipc::on_port_closed() {
    hvx::util::log_info("[Endpoint IPC] port is closed\n");
    // Requests waiting for a reply are failed before the owner hears of the loss. initialised_ is
    // left as it is; reset_remote clears it.
    transfers_.fail_all();
    {
        std::lock_guard guard(framer_mutex_);
        // Drops a half-received message, which would otherwise be joined to the first text of the
        // next connection.
        framer_.reset();
    }
    if (on_disconnected_) on_disconnected_();
}

void endpoint_ipc::on_data(std::string const& text) {
    if (text.empty()) {
        hvx::util::log_error("[Endpoint IPC] The message is empty!\n");
        return;
    }
    if (!framed_) {
        handle_message(text);
        return;
    }
    // Received text may end in the middle of a message, so the framer keeps state between calls.
    // Only the feeding is locked; the messages it cut are handled with the mutex free.
    hvx::ipc::message_framer::result cut;
    {
        std::lock_guard guard(framer_mutex_);
        cut = framer_.feed(text);
    }
    for (auto const& message : cut.messages) handle_message(message);
    if (cut.overflow) hvx::util::log_error("[Endpoint IPC] Message too long, received text dropped\n");
}

void endpoint_ipc::handle_message(std::string const& text) {
    Message message;
    if (!hvx::util::protobuf::from_json_text(text, message, true)) {
        hvx::util::log_error("[Endpoint IPC] Failed to deserialize '%s'!\n", text.c_str());
        return;
    }
    log_message_text("[Endpoint IPC] proxy received", message);
    // Messages of one endpoint arrive on one transport thread, so they are
    // handled in order; no lock is held while the router or a callback runs.
    if (!initialised()) {
        // Until finish_remote_initialization sets the flag, only the route listing is taken;
        // broadcasts and numbered replies are dropped silently. The listing is known by verb and
        // path, as its request carried no msg_id.
        if (message.verb() == Message::GET && message.path() == paths::remote_routes) receive_routes(message);
        return;
    }
    if (message.verb() == Message::BROADCAST) {
        // A broadcast answers no request, so it needs no msg_id and bypasses transfers_.
        if (auto* r = router::instance()) r->push(std::move(message), nullptr, true);
        return;
    }
    auto const& id_text = message.msg_id();
    if (id_text.empty()) {
        hvx::util::log_error("[Endpoint IPC] The message has no msg_id field!\n");
        return;
    }
    std::uint64_t id = 0;
    auto const [end, error] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
    // from_chars stops at the first character that is no digit and still reports success: "12a"
    // gives 12 with end at the "a", so end must be checked too. An id beyond 64 bits fails through
    // error.
    if (error != std::errc() || end != id_text.data() + id_text.size()) {
        hvx::util::log_error("[Endpoint IPC] Received message with wrong id [%s]\n", id_text.c_str());
        return;
    }
    transfers_.complete(id, message);
}

void endpoint_ipc::receive_routes(Message const& message) {
    hvx::protocol::Routes routes;
    // A peer that refuses the listing says why (the updater, when a file its
    // check of this process rests on may be changed by others).
    if (message.has_result() && message.result().code() != hvx::protocol::Result::SUCCESS) {
        hvx::util::log_error("[Endpoint IPC] Routes refused [%s]: %s\n",
                             hvx::protocol::Result::Code_Name(message.result().code()).c_str(),
                             hvx::util::cut_text(message.result().what(), 1024).c_str());
    }
    // A refusal reaches this point as well. Unpacking fails unless the payload really is a Routes
    // message, so a refusal without one ends here and on_routes_ is not called.
    if (!message.payload().UnpackTo(&routes)) {
        hvx::util::log_error("[Endpoint IPC] Routes reception error\n");
        return;
    }
    routes_callback callback;
    {
        std::lock_guard guard(lock_);
        // Each listing replaces the previous one, so paths do not pile up over reconnects.
        peer_broadcast_paths_.clear();
        for (auto const& route : routes.route()) {
            if (route.verb() == Message::BROADCAST) peer_broadcast_paths_.push_back(route.path());
        }
        // Copied under the lock and called outside it, so the callback may itself call
        // finish_remote_initialization, which takes lock_.
        callback = on_routes_;
    }
    // Comes before the callback, so that requests forwarded from there already find the peer set.
    transfers_.set_peer(message.origin());
    if (callback) callback(routes);
}

void endpoint_ipc::request_remote_routes() { send_control(Message::GET, paths::remote_routes); }

// Belongs after receive_routes, which fills the paths. If the peer listed GET /a and BROADCAST /b,
// one SUBSCRIBE for /b is sent; with no listing nothing is sent, yet the endpoint still counts as
// initialised.
void endpoint_ipc::finish_remote_initialization() {
    std::vector<std::string> paths;
    {
        std::lock_guard guard(lock_);
        paths = peer_broadcast_paths_;
        // Set before the SUBSCRIBE messages go out: handle_message would drop a broadcast that
        // arrived while the flag was still false.
        initialised_ = true;
    }
    for (auto const& path : paths) send_control(Message::SUBSCRIBE, path);
    hvx::util::log_info("[Endpoint IPC] Done with remote initialization.\n");
}

void endpoint_ipc::end_remote_session(bool session_end) {
    // The message has no payload; the path alone tells the peer which of the two is meant.
    send_control(Message::SET, session_end ? paths::session_end : paths::session_stop);
}

void endpoint_ipc::reset_remote() {
    {
        std::lock_guard guard(lock_);
        // The flag falls first, so later replies are ignored while the open requests are failed.
        // The broadcast paths stay until the next listing replaces them.
        initialised_ = false;
    }
    transfers_.fail_all();
}

// Control messages carry no msg_id and are not entered in transfers_, so nothing waits for their
// answers. Once initialised, an answer that comes back without an id is only logged.
void endpoint_ipc::send_control(Message::Verb verb, std::string const& path) {
    Message message;
    message.set_verb(verb);
    message.set_path(path);
    auto text = message_protocol_json().encode(message);
    if (text.empty()) {
        hvx::util::log_error("[Endpoint IPC] Cannot serialize request!");
        return;
    }
    // The empty connection is ignored by the queue's function, which sends to port_.
    queue_->push({}, text);
}

void endpoint_ipc::forward_request(std::shared_ptr<request> r) {
    std::string text;
    // transfers_ gets the request before its text is queued, so even a quick reply can be matched.
    // On false nothing is queued or watched.
    if (!transfers_.send(r, text)) return;
    queue_->push({}, text);
    r->watch();
}

}  // namespace hvx::router
