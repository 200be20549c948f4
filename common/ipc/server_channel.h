// One server port of the API server: maps the port's connections to sessions,
// cuts their byte streams into messages and writes replies: straight through
// a port whose sends never block, otherwise through a send queue.
#pragma once

#include "common/ipc/message_framer.h"
#include "common/ipc/send_queue.h"
#include "common/ipc/transport/server_port.h"
#include "common/util/non_copyable.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace hvx::api {

class server_channel;

// What a channel reports to the server; called on the port's thread.
class server_channel_observer : private hvx::util::non_copyable {
public:
    virtual ~server_channel_observer() = default;
    virtual void on_connection_opened(std::weak_ptr<hvx::ipc::generic_connection> connection,
                                      std::weak_ptr<server_channel> channel) = 0;
    // stopped: the channel was being stopped, or this connection had ended
    // its session; either way the close is no loss.
    virtual void on_connection_closed(std::weak_ptr<hvx::ipc::generic_connection> connection,
                                      std::uint32_t session_id, bool stopped) = 0;
    // False marks the connection's session as ended. sender_uid: the user of
    // the process that wrote the text, when the port checked it.
    virtual bool on_message_text(std::weak_ptr<hvx::ipc::generic_connection> connection, std::uint32_t session_id,
                                 std::weak_ptr<server_channel> channel, std::string const& text,
                                 std::optional<std::uint32_t> sender_uid) = 0;
    // The connection sent more than a message may hold without a message
    // end; what it sent so far has been dropped.
    virtual void on_oversized_text(std::weak_ptr<hvx::ipc::generic_connection> connection, std::uint32_t session_id,
                                   std::weak_ptr<server_channel> channel) = 0;
    // The answer to the text of a writer the port refuses (server_port_observer::refusal_answer).
    virtual std::string refusal_answer(std::string const& /*text*/, std::string const& /*reason*/) { return {}; }
};

class server_channel : public hvx::ipc::server_port_observer, public std::enable_shared_from_this<server_channel> {
public:
    // The port and the observer must outlive the channel.
    server_channel(hvx::ipc::server_port& port, server_channel_observer& observer, bool framed,
                   std::size_t message_limit = hvx::ipc::message_framer::default_limit);
    // Stops the port again, then ends the send queue (unsent text is dropped).
    ~server_channel() override;

    void start();
    void stop();
    // Hands the text to the port, or queues it for the writer thread when the
    // port's send may block; never blocks on the transport.
    void send(std::weak_ptr<hvx::ipc::generic_connection> connection, std::string const& text);
    bool uses_port(hvx::ipc::server_port const& port) const { return &port_ == &port; }

    // Flow control (docs/api-flow-control.md): a connection with more than
    // max_in_flight requests not yet answered is held from reading until no
    // more than resume_in_flight remain. Any thread.
    static constexpr int max_in_flight = 256;
    static constexpr int resume_in_flight = 128;
    void request_started(std::weak_ptr<hvx::ipc::generic_connection> const& connection);
    void request_finished(std::weak_ptr<hvx::ipc::generic_connection> const& connection);

private:
    struct connection_entry {
        std::uint32_t session_id = 0;
        hvx::ipc::message_framer framer;
        // Set when the connection ended its session: its close is no loss.
        bool ended = false;
        int in_flight = 0;
        bool held = false;
    };
    using connection_map = std::map<std::shared_ptr<hvx::ipc::generic_connection>, connection_entry>;

    void on_connection_opened(std::shared_ptr<hvx::ipc::generic_connection> connection,
                              std::uint32_t session_id) override;
    void on_data(std::shared_ptr<hvx::ipc::generic_connection> connection, std::string const& text) override;
    void on_data_from(std::shared_ptr<hvx::ipc::generic_connection> connection, std::string const& text,
                      std::uint32_t sender_uid) override;
    void receive(std::shared_ptr<hvx::ipc::generic_connection> const& connection, std::string const& text,
                 std::optional<std::uint32_t> sender_uid);
    void on_connection_closed(std::shared_ptr<hvx::ipc::generic_connection> connection) override;
    std::string refusal_answer(std::string const& text, std::string const& reason) override {
        return observer_.refusal_answer(text, reason);
    }

    void deliver(std::shared_ptr<hvx::ipc::generic_connection> const& connection, std::uint32_t session_id,
                 std::string const& text, std::optional<std::uint32_t> sender_uid);
    void mark_ended(std::shared_ptr<hvx::ipc::generic_connection> const& connection);
    void count_in_flight(std::weak_ptr<hvx::ipc::generic_connection> const& connection, int change);

    hvx::ipc::server_port& port_;
    server_channel_observer& observer_;
    bool const framed_;
    std::size_t const message_limit_;
    // The port sends without blocking: texts go to it at once, not through queue_.
    bool const direct_;
    std::mutex connections_mutex_;
    connection_map connections_;
    // Serialises the port's start, stop and send.
    std::mutex mutex_;
    // Between stop and the next start: closes are the server's own doing.
    std::atomic<bool> stopping_{false};
    // Last member: its writer thread ends before anything it uses goes.
    hvx::ipc::send_queue queue_;
};

}  // namespace hvx::api
