// See xpc_server_port.h.
#include "updater/xpc_server_port.h"

#include <algorithm>

#include "common/ipc/transport/xpc_peer_check.h"
#include "common/util/guarded_call.h"
#include "common/util/log.h"

namespace hvx::ipc {

using hvx::util::guarded_call;
using hvx::util::log_error;
using hvx::util::log_info;
using hvx::util::log_warn;
using platform::xpc::connection;
using platform::xpc::dictionary;
using platform::xpc::event;

// --- connection ---

xpc_connection::xpc_connection(std::shared_ptr<connection> peer, const platform::peer_identity::requirement& requirement,
                               server_port_observer& observer)
    : requirement_(&requirement), observer_(observer), peer_(std::move(peer)) {}

void xpc_connection::open() {
  std::weak_ptr<xpc_connection> self = shared_from_this();
  std::lock_guard<std::mutex> lock(mutex_);
  peer_->set_event_handler([self](const event& e) {
    if (auto connection = self.lock()) connection->on_event(e);
  });
  peer_->resume();
}

bool xpc_connection::is_connected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peer_ != nullptr;
}

void xpc_connection::send(std::string const& text) {
  std::shared_ptr<connection> peer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    peer = peer_;
  }
  if (!peer) {
    log_info("[XPC connection] peer removed, message cannot be sent\n");
    return;
  }
  dictionary message;
  message.set_string(message_text_key, text);
  peer->send_message(message);
}

void xpc_connection::terminate() {
  std::shared_ptr<connection> peer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    peer = std::move(peer_);
  }
  if (!peer) return;
  log_info("[XPC connection] terminating connection\n");
  peer->set_event_handler(nullptr);
  peer->cancel();
  auto self = shared_from_this();
  guarded_call([&] { observer_.on_connection_closed(self); }, "XPC connection");
}

void xpc_connection::on_event(const event& e) {
  switch (e.type) {
    case event::kind::message: {
      if (requirement_ != nullptr) {
        if (!verify_message_sender(*requirement_, e)) return terminate();
        // The link is point to point: later messages come from the same process.
        requirement_ = nullptr;
      }
      std::optional<std::string> text = e.message.get_string(message_text_key);
      if (!text) {
        log_warn("[XPC connection] message without text dropped\n");
        return;
      }
      auto self = shared_from_this();
      guarded_call([&] { observer_.on_data(self, *text); }, "XPC connection");
      return;
    }
    case event::kind::error:
      log_error("[XPC connection] peer error [%s]\n", e.description.c_str());
      return terminate();
    default:
      log_warn("[XPC connection] unknown peer event\n");
  }
}

// --- port ---

std::unique_ptr<xpc_server_port> xpc_server_port::create(const std::string& service_name,
                                                         const std::string& peer_identifier,
                                                         const std::string& team_id) {
  std::optional<platform::peer_identity::requirement> requirement;
  if (!create_peer_requirement(requirement, peer_identifier, team_id)) return nullptr;
  log_info("[XPC server] security enabled\n");
  return std::unique_ptr<xpc_server_port>(new xpc_server_port(service_name, std::move(*requirement)));
}

xpc_server_port::xpc_server_port(std::string service_name, platform::peer_identity::requirement requirement)
    : service_name_(std::move(service_name)), requirement_(std::move(requirement)), queue_("xpc_server") {}

xpc_server_port::~xpc_server_port() { stop(); }

void xpc_server_port::start(server_port_observer& observer) {
  queue_.post([this, &observer] {
    if (listener_) return;
    observer_ = &observer;
    listener_ = connection::create_mach_service(service_name_, queue_.context(),
                                                connection::listener | connection::privileged);
    listener_->set_event_handler([this](const event& e) { on_listener_event(e); });
    listener_->resume();
  });
}

void xpc_server_port::stop() {
  queue_.run_sync([this] {
    if (!listener_) return;
    for (const auto& c : connections_) c->terminate();
    connections_.clear();
    listener_->set_event_handler(nullptr);
    listener_->cancel();
    listener_.reset();
  });
}

void xpc_server_port::send(std::weak_ptr<generic_connection> connection, std::string const& text) {
  queue_.post([connection = std::move(connection), text] {
    if (auto target = connection.lock()) {
      target->send(text);
    } else {
      log_error("[XPC server] Cannot send command as connection handle was terminated\n");
    }
  });
}

void xpc_server_port::on_listener_event(const event& e) {
  switch (e.type) {
    case event::kind::new_connection: {
      log_info("[XPC server] peer connected\n");
      connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                        [](const auto& c) { return !c->is_connected(); }),
                         connections_.end());
      auto peer = std::make_shared<xpc_connection>(e.peer, requirement_, *observer_);
      peer->open();
      connections_.push_back(peer);
      std::uint32_t session_id = static_cast<std::uint32_t>(e.peer->peer_euid());
      guarded_call([&] { observer_->on_connection_opened(peer, session_id); }, "XPC server");
      return;
    }
    case event::kind::error:
      log_error("[XPC server] connection error [%s]\n", e.description.c_str());
      return;
    default:
      log_warn("[XPC server] unknown connection event\n");
  }
}

}  // namespace hvx::ipc
