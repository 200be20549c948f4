// One server port of the API server.
#include "common/ipc/server_channel.h"

#include "common/util/log.h"

#include <algorithm>

namespace hvx::api {

using hvx::ipc::generic_connection;

server_channel::server_channel(hvx::ipc::server_port& port, server_channel_observer& observer, bool framed,
                               std::size_t message_limit)
    : port_(port),
      observer_(observer),
      framed_(framed),
      message_limit_(message_limit),
      direct_(port.sends_without_blocking()),
      queue_([this](std::weak_ptr<generic_connection> connection, std::string const& text) {
          std::lock_guard guard(mutex_);
          port_.send(std::move(connection), text);
      }) {}

server_channel::~server_channel() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
        port_.stop();
    }
    std::lock_guard guard(connections_mutex_);
    connections_.clear();
}

void server_channel::start() {
    std::lock_guard guard(mutex_);
    stopping_ = false;
    port_.start(*this);
}

void server_channel::stop() {
    std::lock_guard guard(mutex_);
    stopping_ = true;
    port_.stop();
}

void server_channel::send(std::weak_ptr<generic_connection> connection, std::string const& text) {
    // Such a port writes on this thread what it can at once, in order, and
    // holds the rest itself: no hop to the writer thread. Without the
    // channel's lock, so that a reply sent while the port stops, from the
    // port's own thread, cannot wait for the stop.
    if (direct_) {
        port_.send(std::move(connection), text);
        return;
    }
    queue_.push(std::move(connection), text);
}

void server_channel::on_connection_opened(std::shared_ptr<generic_connection> connection, std::uint32_t session_id) {
    {
        std::lock_guard guard(connections_mutex_);
        auto [it, inserted] = connections_.try_emplace(connection);
        if (!inserted) {
            hvx::util::log_warn("[Server channel] the connection is already open\n");
            return;
        }
        it->second.session_id = session_id;
        it->second.framer = hvx::ipc::message_framer(message_limit_);
    }
    observer_.on_connection_opened(connection, weak_from_this());
}

void server_channel::on_data(std::shared_ptr<generic_connection> connection, std::string const& text) {
    receive(connection, text, std::nullopt);
}

void server_channel::on_data_from(std::shared_ptr<generic_connection> connection, std::string const& text,
                                  std::uint32_t sender_uid) {
    receive(connection, text, sender_uid);
}

void server_channel::receive(std::shared_ptr<generic_connection> const& connection, std::string const& text,
                             std::optional<std::uint32_t> sender_uid) {
    if (text.empty()) return;
    std::uint32_t session_id = 0;
    hvx::ipc::message_framer::result cut;
    {
        std::lock_guard guard(connections_mutex_);
        auto it = connections_.find(connection);
        if (it == connections_.end()) {
            hvx::util::log_warn("[Server channel] connection not found\n");
            return;
        }
        session_id = it->second.session_id;
        if (framed_) cut = it->second.framer.feed(text);
    }
    if (!framed_) {
        deliver(connection, session_id, text, sender_uid);
        return;
    }
    for (auto const& message : cut.messages) deliver(connection, session_id, message, sender_uid);
    if (cut.overflow) observer_.on_oversized_text(connection, session_id, weak_from_this());
}

void server_channel::deliver(std::shared_ptr<generic_connection> const& connection, std::uint32_t session_id,
                             std::string const& text, std::optional<std::uint32_t> sender_uid) {
    if (!observer_.on_message_text(connection, session_id, weak_from_this(), text, sender_uid)) mark_ended(connection);
}

void server_channel::request_started(std::weak_ptr<generic_connection> const& connection) {
    count_in_flight(connection, +1);
}

void server_channel::request_finished(std::weak_ptr<generic_connection> const& connection) {
    count_in_flight(connection, -1);
}

void server_channel::count_in_flight(std::weak_ptr<generic_connection> const& connection, int change) {
    auto live = connection.lock();
    if (!live) return;
    std::lock_guard guard(connections_mutex_);
    auto it = connections_.find(live);
    if (it == connections_.end()) return;
    auto& entry = it->second;
    entry.in_flight = std::max(0, entry.in_flight + change);
    // Under the lock: holds and releases reach the transport in order.
    if (!entry.held && entry.in_flight > max_in_flight) {
        entry.held = true;
        live->hold_reading(true);
    } else if (entry.held && entry.in_flight <= resume_in_flight) {
        entry.held = false;
        live->hold_reading(false);
    }
}

void server_channel::mark_ended(std::shared_ptr<generic_connection> const& connection) {
    std::lock_guard guard(connections_mutex_);
    auto it = connections_.find(connection);
    if (it != connections_.end()) it->second.ended = true;
}

void server_channel::on_connection_closed(std::shared_ptr<generic_connection> connection) {
    connection_entry entry;
    {
        std::lock_guard guard(connections_mutex_);
        auto it = connections_.find(connection);
        if (it == connections_.end()) {
            hvx::util::log_warn("[Server channel] connection not found\n");
            return;
        }
        entry = std::move(it->second);
        connections_.erase(it);
    }
    observer_.on_connection_closed(connection, entry.session_id, stopping_.load() || entry.ended);
}

}  // namespace hvx::api
