// See xpc_server_port.h.
#include "updater/xpc_server_port.h"

#include <errno.h>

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
    : requirement_(requirement), observer_(observer), peer_uid_(peer->peer_euid()), peer_(std::move(peer)) {}

void xpc_connection::open(boost::asio::io_context& queue, std::chrono::milliseconds first_message_deadline) {
  // The timer and the peer are owned by this connection, so their handlers hold it only weakly; a
  // strong reference here would form a cycle and keep it alive.
  std::weak_ptr<xpc_connection> self = shared_from_this();
  deadline_.emplace(queue, first_message_deadline);
  deadline_->async_wait([self, first_message_deadline](const boost::system::error_code& ec) {
    auto connection = self.lock();
    // A cancelled wait arrives with ec set, but a wait that had already expired when it was
    // cancelled arrives without one. The tests of checked_ and is_connected cover that case, so a
    // peer that passed just in time is not closed.
    if (ec || !connection || connection->checked_ || !connection->is_connected()) return;
    log_info("[XPC connection] no message within %lld ms, connection closed\n",
             static_cast<long long>(first_message_deadline.count()));
    connection->terminate();
  });
  std::lock_guard<std::mutex> lock(mutex_);
  // The handler goes in before the peer is resumed, so that the first event already finds it.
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
    // The lock covers only the copying of the pointer. The copy keeps the peer alive through the
    // send even if terminate empties peer_ meanwhile.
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

void xpc_connection::answer_refusal(std::string const& text, std::string const& reason) {
  std::string answer;
  // An observer that gives no answer, or whose call fails, leaves the text empty, and nothing is
  // sent.
  guarded_call([&] { answer = observer_.refusal_answer(text, reason); }, "XPC connection");
  // Written at once on this queue, before the termination that follows drops what waits.
  if (!answer.empty()) send(answer);
}

void xpc_connection::terminate() {
  std::shared_ptr<connection> peer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Moving the peer out under the lock is what makes termination happen once: a later call finds
    // null and returns, so the observer hears of one close. From here on is_connected is false and
    // send drops its text.
    peer = std::move(peer_);
  }
  if (!peer) return;
  log_info("[XPC connection] terminating connection\n");
  if (deadline_) deadline_->cancel();
  // Cleared before the cancel, so that the cancellation does not come back through on_event as a
  // peer error.
  peer->set_event_handler(nullptr);
  peer->cancel();
  // Needs a shared owner still in place, so terminate cannot be called from the destructor.
  auto self = shared_from_this();
  guarded_call([&] { observer_.on_connection_closed(self); }, "XPC connection");
}

void xpc_connection::on_event(const event& e) {
  switch (e.type) {
    case event::kind::message: {
      // Every message, not only the first: the agent's socket may have been
      // handed on to another process, which sends under its own name.
      if (auto const verdict = verify_message_sender(requirement_, e); !verdict.passed()) {
        // A file the check rests on that others may change refuses every peer, the agent too:
        // it is told why, so that its request does not wait for an answer that never comes.
        if (verdict.status == EPERM) {
          // A message without text still reaches the observer, as an empty string.
          answer_refusal(e.message.get_string(message_text_key).value_or(""), verdict.reason);
        }
        return terminate();
      }
      // Passing the sender check is enough to end the deadline; a message that is then dropped for
      // lack of text counts too, and its connection stays open.
      if (!checked_) {
        checked_ = true;
        if (deadline_) deadline_->cancel();
      }
      std::optional<std::string> text = e.message.get_string(message_text_key);
      if (!text) {
        log_warn("[XPC connection] message without text dropped\n");
        return;
      }
      auto self = shared_from_this();
      // The uid is that of this message's sender, not peer_uid_, which was read once when the peer
      // connected.
      guarded_call([&] { observer_.on_data_from(self, *text, e.sender->uid); }, "XPC connection");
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
                                                         const std::string& team_id, xpc_peer_limits limits) {
  std::optional<platform::peer_identity::requirement> requirement;
  if (!create_peer_requirement(requirement, peer_identifier, team_id)) return nullptr;
  log_info("[XPC server] security enabled\n");
  // The constructor is private, which std::make_unique could not reach.
  return std::unique_ptr<xpc_server_port>(new xpc_server_port(service_name, std::move(*requirement), limits));
}

xpc_server_port::xpc_server_port(std::string service_name, platform::peer_identity::requirement requirement,
                                 xpc_peer_limits limits)
    : service_name_(std::move(service_name)),
      requirement_(std::move(requirement)),
      limits_(limits),
      queue_("xpc_server") {}

// The listener's handler captures a bare this, so it has to be gone before the members are.
xpc_server_port::~xpc_server_port() { stop(); }

void xpc_server_port::start(server_port_observer& observer) {
  queue_.post([this, &observer] {
    // A second start while listening changes nothing, and its observer is ignored. The observer in
    // use is kept by address and must live until stop has returned.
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
    // Each close is reported to the observer from inside this loop. terminate leaves connections_
    // itself alone, so the iteration stays valid.
    for (const auto& c : connections_) c->terminate();
    connections_.clear();
    listener_->set_event_handler(nullptr);
    listener_->cancel();
    listener_.reset();
  });
}

void xpc_server_port::send(std::weak_ptr<generic_connection> connection, std::string const& text) {
  // The text is copied because the caller's string may be gone when the queue gets to it. A
  // connection already destroyed by then is logged here; one terminated but still held is logged
  // by its own send.
  queue_.post([connection = std::move(connection), text] {
    if (auto target = connection.lock()) {
      target->send(text);
    } else {
      log_error("[XPC server] Cannot send command as connection handle was terminated\n");
    }
  });
}

// Counts what connections_ holds, so the caller removes ended connections first. With the default
// limit of 16, a user holding 15 gets one more; at 16 the next is refused and logged, and further
// ones are refused silently. Once one has ended, the next admission erases the user from
// users_at_limit_, and a later refusal is logged again.
bool xpc_server_port::admit_user(uid_t uid) {
  std::size_t held = static_cast<std::size_t>(
      std::count_if(connections_.begin(), connections_.end(), [uid](const auto& c) { return c->peer_uid() == uid; }));
  if (held < limits_.max_connections_per_user) {
    users_at_limit_.erase(uid);
    return true;
  }
  // Silent peers must not fill the log any more than the descriptor table.
  if (users_at_limit_.insert(uid).second) {
    log_error("[XPC server] user [%u] holds %zu connections, refusing more until one ends\n",
              static_cast<unsigned>(uid), held);
  }
  return false;
}

void xpc_server_port::on_listener_event(const event& e) {
  switch (e.type) {
    case event::kind::new_connection: {
      // terminate does not take a connection out of this list; ended ones stay until the next peer
      // arrives and would otherwise count against their user.
      connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                        [](const auto& c) { return !c->is_connected(); }),
                         connections_.end());
      if (!admit_user(e.peer->peer_euid())) {
        // No xpc_connection is made for a refused peer, so the observer hears neither an opening
        // nor a close.
        e.peer->cancel();
        return;
      }
      log_info("[XPC server] peer connected\n");
      // The connection keeps references to the port's requirement_ and to the observer, not
      // copies.
      auto peer = std::make_shared<xpc_connection>(e.peer, requirement_, *observer_);
      peer->open(queue_.context(), limits_.first_message_deadline);
      connections_.push_back(peer);
      // The session is the user, not the connection: two connections of uid 501 both open session
      // 501.
      std::uint32_t session_id = static_cast<std::uint32_t>(e.peer->peer_euid());
      guarded_call([&] { observer_->on_connection_opened(peer, session_id); }, "XPC server");
      return;
    }
    case event::kind::error:
      // Only logged: the listener and the connections already open stay as they are.
      log_error("[XPC server] connection error [%s]\n", e.description.c_str());
      return;
    default:
      log_warn("[XPC server] unknown connection event\n");
  }
}

}  // namespace hvx::ipc
