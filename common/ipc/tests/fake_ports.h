// In-process transports for the tests of the API server and the IPC
// endpoints: the test plays the transport's thread and reads what was sent.
#pragma once

#include "common/ipc/transport/client_port.h"
#include "common/ipc/protobuf_json.h"
#include "common/ipc/transport/server_port.h"
#include "common/ipc/tests/ipc_test_support.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace hvx::ipc_testing {

// A connection that remembers how the reader above held its reading.
class fake_connection : public hvx::ipc::generic_connection {
public:
    void hold_reading(bool hold) override {
        std::lock_guard guard(mutex_);
        holds_.push_back(hold);
    }
    std::vector<bool> holds() {
        std::lock_guard guard(mutex_);
        return holds_;
    }

private:
    std::mutex mutex_;
    std::vector<bool> holds_;
};

class fake_server_port : public hvx::ipc::server_port {
public:
    void start(hvx::ipc::server_port_observer& observer) override {
        std::lock_guard guard(mutex_);
        observer_ = &observer;
        ++starts;
    }
    void stop() override {
        std::vector<std::shared_ptr<hvx::ipc::generic_connection>> open;
        {
            std::lock_guard guard(mutex_);
            ++stops;
            open.swap(open_);
        }
        // A stopping port reports its connections closed, as the real ones do.
        for (auto const& c : open) observer_->on_connection_closed(c);
    }
    void send(std::weak_ptr<hvx::ipc::generic_connection> connection, std::string const& text) override {
        std::lock_guard guard(mutex_);
        sent_.emplace_back(connection.lock().get(), text);
    }

    std::shared_ptr<fake_connection> open(std::uint32_t session_id) {
        auto c = std::make_shared<fake_connection>();
        {
            std::lock_guard guard(mutex_);
            open_.push_back(c);
        }
        observer_->on_connection_opened(c, session_id);
        return c;
    }
    void data(std::shared_ptr<hvx::ipc::generic_connection> const& c, std::string const& text) {
        observer_->on_data(c, text);
    }
    // Bytes whose writer the port checked, as the socket and the service link report them.
    void data_from(std::shared_ptr<hvx::ipc::generic_connection> const& c, std::string const& text,
                   std::uint32_t sender_uid) {
        observer_->on_data_from(c, text, sender_uid);
    }
    void close(std::shared_ptr<hvx::ipc::generic_connection> const& c) {
        {
            std::lock_guard guard(mutex_);
            std::erase(open_, c);
        }
        observer_->on_connection_closed(c);
    }

    // The texts written to one connection (all connections when null), in order.
    std::vector<std::string> sent_to(std::shared_ptr<hvx::ipc::generic_connection> const& c = nullptr) {
        std::lock_guard guard(mutex_);
        std::vector<std::string> texts;
        for (auto const& [to, text] : sent_) {
            if (!c || to == c.get()) texts.push_back(text);
        }
        return texts;
    }
    // Waits until the connection has received count texts.
    bool wait_sent(std::shared_ptr<hvx::ipc::generic_connection> const& c, std::size_t count) {
        return eventually([&] { return sent_to(c).size() >= count; });
    }

    // Read by a test while the server's own thread starts and stops the port.
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};

private:
    std::mutex mutex_;
    hvx::ipc::server_port_observer* observer_ = nullptr;
    std::vector<std::shared_ptr<hvx::ipc::generic_connection>> open_;
    // By address only: the record must not keep a closed connection alive.
    std::vector<std::pair<hvx::ipc::generic_connection const*, std::string>> sent_;
};

class fake_client_port : public hvx::ipc::client_port {
public:
    void connect(hvx::ipc::client_port_observer& observer) override {
        {
            std::lock_guard guard(observer_mutex_);
            observer_ = &observer;
        }
        observer.on_connected();
    }
    // The client lets go of the port: nothing reaches it from here on.
    void disconnect() override {
        std::lock_guard guard(observer_mutex_);
        observer_ = nullptr;
        ++disconnects;
    }
    void send(std::string const& text) override {
        std::lock_guard guard(mutex_);
        sent_.push_back(text);
    }

    // Null before the client connects and once it has let go.
    hvx::ipc::client_port_observer* observer() {
        std::lock_guard guard(observer_mutex_);
        return observer_;
    }
    // Tells the client that the link closed, as the transport's thread does, unless it has let go
    // of the port; a client letting go meanwhile waits for it. Whether the client was told.
    bool close() {
        std::lock_guard guard(observer_mutex_);
        if (!observer_) return false;
        observer_->on_disconnected();
        return true;
    }
    std::vector<std::string> sent() {
        std::lock_guard guard(mutex_);
        return sent_;
    }
    bool wait_sent(std::size_t count) {
        return eventually([&] { return sent().size() >= count; });
    }

    std::atomic<int> disconnects{0};

private:
    std::mutex mutex_;
    std::mutex observer_mutex_;
    hvx::ipc::client_port_observer* observer_ = nullptr;
    std::vector<std::string> sent_;
};

// A message as a peer writes it on the wire.
inline std::string wire(Message const& m) { return hvx::util::protobuf::to_json_text(m, true, true); }

// Decodes one text written by the API server or an endpoint.
inline Message decode_sent(std::string const& text) {
    Message m;
    hvx::util::protobuf::from_json_text(text, m, true);
    return m;
}

}  // namespace hvx::ipc_testing
