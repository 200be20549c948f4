// See transformed_port.h.
#include "common/ipc/transport/transformed_port.h"

#include <unistd.h>

namespace hvx::ipc {

// Passes calls down to the client port and its reports up to a server observer, attaching the one
// connection object that start makes.
transformed_port::transformed_port(std::unique_ptr<client_port> client) : client_(std::move(client)) {}

transformed_port::~transformed_port() {
  {
    std::lock_guard lock(mutex_);
    // Weak pointers to the connection expire here, and a report made while the client port is
    // being destroyed carries a null connection.
    connection_.reset();
  }
  client_.reset();
}

void transformed_port::start(server_port_observer& observer) {
  {
    std::lock_guard lock(mutex_);
    observer_ = &observer;
    // Made before connect, because the client port may report on another thread at once.
    connection_ = std::make_shared<generic_connection>();
  }
  client_->connect(*this);
}

void transformed_port::stop() { client_->disconnect(); }

void transformed_port::send(std::weak_ptr<generic_connection>, const std::string& text) { client_->send(text); }

std::shared_ptr<generic_connection> transformed_port::connection() {
  std::lock_guard lock(mutex_);
  return connection_;
}

void transformed_port::on_connected() {
  if (observer_) observer_->on_connection_opened(connection(), static_cast<std::uint32_t>(::geteuid()));
}

void transformed_port::on_data(const std::string& text) {
  if (observer_) observer_->on_data(connection(), text);
}

void transformed_port::on_disconnected() {
  if (observer_) observer_->on_connection_closed(connection());
}

}  // namespace hvx::ipc
