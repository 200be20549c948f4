// See xpc_client_port.h.
#include "common/ipc/transport/xpc_client_port.h"

#include "common/ipc/transport/xpc_peer_check.h"
#include "common/util/guarded_call.h"
#include "common/util/log.h"

namespace hvx::ipc {

using hvx::util::guarded_call;
using hvx::util::log_error;
using hvx::util::log_info;
using platform::xpc::connection;
using platform::xpc::dictionary;
using platform::xpc::event;

// Keeps one link to a mach service and hands the texts that arrive on it to an observer.
// Connecting, sending and closing run as blocks on one serial queue, which the connection is also
// given, so the link's state is used without a lock. A message must pass the sender check before
// its text is read, and a failed check closes the link. Creation yields null when the requirement
// cannot be built, so a port holds one from its start.
std::unique_ptr<xpc_client_port> xpc_client_port::create(const std::string& service_name,
                                                         const std::string& signing_identifier,
                                                         const std::string& team_id, absent_service absent) {
  std::optional<platform::peer_identity::requirement> requirement;
  if (!create_peer_requirement(requirement, signing_identifier, team_id)) return nullptr;
  log_info("[XPC client] security enabled\n");
  return std::unique_ptr<xpc_client_port>(new xpc_client_port(service_name, std::move(*requirement), absent));
}

xpc_client_port::xpc_client_port(std::string service_name, platform::peer_identity::requirement requirement,
                                 absent_service absent)
    : service_name_(std::move(service_name)),
      requirement_(std::move(requirement)),
      absent_(absent),
      queue_("xpc_client") {}

// Closing on the queue and waiting for it lets blocks posted earlier, which capture this, finish
// before the members go.
xpc_client_port::~xpc_client_port() {
  queue_.run_sync([this] { close(); });
}

void xpc_client_port::connect(client_port_observer& observer) {
  queue_.post([this, &observer] {
    close();  // a port connects anew, never twice at once
    // Set only after close(), so that the end of an earlier link is reported to the observer that
    // link had.
    observer_ = &observer;
    unsigned const waits = absent_ == absent_service::is_waited_for ? connection::waits_for_service : 0;
    connection_ = connection::create_mach_service(service_name_, queue_.context(), connection::privileged | waits);
    // The handler captures a weak reference, since a shared one would let the connection keep
    // itself alive through its own handler.
    std::weak_ptr<connection> link = connection_;
    connection_->set_event_handler([this, link](const event& e) {
      // Events of a connection that has been replaced are not ours any more.
      if (link.lock() == connection_) on_event(e);
    });
    connection_->resume();
    guarded_call([&] { observer_->on_connected(); }, "XPC client");
  });
}

void xpc_client_port::send(std::string const& text) {
  queue_.post([this, text] {
    if (!connection_) return;
    dictionary message;
    message.set_string(message_text_key, text);
    connection_->send_message(message);
  });
}

void xpc_client_port::disconnect() {
  queue_.run_sync([this] { close(); });
}

void xpc_client_port::close(bool lost) {
  if (!connection_) return;
  connection_->set_event_handler(nullptr);
  connection_->cancel();
  connection_.reset();
  // Before the first message a plain disconnect() stays silent (false || false), while an error
  // event reports (false || true). Clearing received_ makes the next link start as unanswered.
  if (received_ || lost) {
    received_ = false;
    if (observer_ != nullptr) guarded_call([&] { observer_->on_disconnected(); }, "XPC client");
  }
}

void xpc_client_port::on_event(const event& e) {
  switch (e.type) {
    case event::kind::message: {
      // Set before the check, so that a refused first message still makes close() report
      // on_disconnected.
      received_ = true;
      // Every message is checked against the process that sent it: whoever
      // holds the other end's socket can send on it.
      if (!verify_message_sender(requirement_, e).passed()) return close();
      std::optional<std::string> text = e.message.get_string(message_text_key);
      if (!text) return;  // not a protocol message
      guarded_call([&] { observer_->on_data(*text); }, "XPC client");
      return;
    }
    case event::kind::error:
      log_error("[XPC client] error event [%s]\n", e.description.c_str());
      return close(true);
    default:
      log_error("[XPC client] unknown event\n");
  }
}

}  // namespace hvx::ipc
