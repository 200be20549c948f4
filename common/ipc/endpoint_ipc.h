// Makes the routes of a peer process usable in the local router: asks the peer
// for its routes, subscribes to its broadcasts, sends the requests the router
// forwards under message ids, completes them with the peer's replies and
// pushes the peer's broadcasts into the local router.
#pragma once

#include "common/ipc/transport/client_port.h"
#include "common/ipc/message_framer.h"
#include "common/ipc/router.h"
#include "common/ipc/send_queue.h"
#include "common/ipc/transport/server_port.h"
#include "common/ipc/transfer_control.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hvx::router {

// Where an endpoint's text goes out.
class endpoint_port {
public:
    virtual ~endpoint_port() = default;
    virtual void send(std::string const& text) = 0;
};

// Over the link of a client port (the updater's service link).
class client_endpoint_port : public endpoint_port {
public:
    explicit client_endpoint_port(hvx::ipc::client_port& port) : port_(port) {}
    void connect(hvx::ipc::client_port_observer& observer);
    void disconnect();
    void send(std::string const& text) override;

private:
    std::mutex mutex_;
    hvx::ipc::client_port& port_;
};

// Over the only connection of a server port (the pipes of a child process).
class server_endpoint_port : public endpoint_port {
public:
    explicit server_endpoint_port(hvx::ipc::server_port& port) : port_(port) {}
    void start(hvx::ipc::server_port_observer& observer);
    void stop();
    void send(std::string const& text) override;

private:
    std::mutex mutex_;
    hvx::ipc::server_port& port_;
};

class endpoint_ipc : public remote_endpoint {
public:
    using routes_callback = std::function<void(hvx::protocol::Routes const&)>;

    endpoint_ipc(std::function<void()> on_connected, routes_callback on_routes, std::function<void()> on_disconnected,
                 bool framed, std::size_t message_limit = hvx::ipc::message_framer::default_limit);
    // Fails every waiting request first; the port goes last.
    ~endpoint_ipc() override;
    endpoint_ipc(endpoint_ipc const&) = delete;
    endpoint_ipc& operator=(endpoint_ipc const&) = delete;

    // Installs the port, deleting the previous one. Sending needs a port.
    void set_port(std::unique_ptr<endpoint_port> port);

    // Port events, on the transport's thread.
    void on_client_connected();
    void on_data(std::string const& text);
    void on_port_closed();

    void request_remote_routes();
    void finish_remote_initialization();
    // true: the session ended ("/internal/session_end"); false: it stopped.
    void end_remote_session(bool session_end);
    void reset_remote();

    void forward_request(std::shared_ptr<request> r) override;

    bool initialised() const;

private:
    void handle_message(std::string const& text);
    void receive_routes(hvx::protocol::Message const& message);
    void send_control(hvx::protocol::Message::Verb verb, std::string const& path);
    void send_text(std::string const& text);

    std::mutex port_mutex_;
    std::unique_ptr<endpoint_port> port_;
    mutable std::mutex lock_;
    bool initialised_ = false;
    std::function<void()> on_connected_;
    routes_callback on_routes_;
    std::function<void()> on_disconnected_;
    std::vector<std::string> peer_broadcast_paths_;
    bool const framed_;
    std::mutex framer_mutex_;
    hvx::ipc::message_framer framer_;
    transfer_control transfers_;
    // Last member: its writer ends before the port and callbacks go.
    std::unique_ptr<hvx::ipc::send_queue> queue_;
};

}  // namespace hvx::router
