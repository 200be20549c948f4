// The privileged updater's end of the link to the agents: a server port on
// the updater's service. Every message is delivered only when the process
// that sent it runs the agent's program; a refused one ends its connection,
// answered (through the observer) only when the refusal is the machine's own:
// a file the check rests on that others may change. Any local process may connect, so
// the port bounds what silent peers can hold: a first message within a
// deadline, a number of connections per user.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/ipc/transport/serial_queue.h"
#include "common/ipc/transport/server_port.h"
#include "platform/peer_identity/peer_identity.h"
#include "platform/xpc/xpc.h"

namespace hvx::ipc {

// What a peer may hold of the updater before it has shown who it is.
struct xpc_peer_limits {
  // A connection without a checked message by then is closed.
  std::chrono::milliseconds first_message_deadline = std::chrono::seconds(10);
  // Connections of one user beyond this are refused as they come.
  std::size_t max_connections_per_user = 16;
};

// One agent connected to the service.
class xpc_connection : public generic_connection, public std::enable_shared_from_this<xpc_connection> {
 public:
  // requirement: the port's, checked against every message; observer: the port's.
  xpc_connection(std::shared_ptr<platform::xpc::connection> peer, const platform::peer_identity::requirement& requirement,
                 server_port_observer& observer);
  // Installs the event handler and resumes the peer; without a checked
  // message before the deadline the connection ends (port queue).
  void open(boost::asio::io_context& queue, std::chrono::milliseconds first_message_deadline);
  uid_t peer_uid() const { return peer_uid_; }
  // Without a peer any more the text is logged as undeliverable and dropped.
  void send(std::string const& text) override;
  bool is_connected() const;
  // Cancels the peer and reports the close, at most once (port queue).
  void terminate();

 private:
  void on_event(const platform::xpc::event& e);
  // The observer's answer to a message whose sender is refused for the machine's files.
  void answer_refusal(std::string const& text, std::string const& reason);

  const platform::peer_identity::requirement& requirement_;
  server_port_observer& observer_;
  uid_t peer_uid_;
  bool checked_ = false;  // a message has passed (port queue)
  std::optional<boost::asio::steady_timer> deadline_;
  mutable std::mutex mutex_;
  std::shared_ptr<platform::xpc::connection> peer_;
};

class xpc_server_port : public server_port {
 public:
  // Nothing when the requirement for the peer identifier cannot be built.
  static std::unique_ptr<xpc_server_port> create(const std::string& service_name, const std::string& peer_identifier,
                                                 const std::string& team_id, xpc_peer_limits limits = {});
  // Stops synchronously; must not run on the port's queue.
  ~xpc_server_port() override;

  // Listens on the service (asynchronously); once only until stopped.
  void start(server_port_observer& observer) override;
  // Terminates every connection, then the listener; waits for it.
  void stop() override;
  void send(std::weak_ptr<generic_connection> connection, std::string const& text) override;

 private:
  xpc_server_port(std::string service_name, platform::peer_identity::requirement requirement, xpc_peer_limits limits);
  void on_listener_event(const platform::xpc::event& e);
  // Whether the user may open one more connection; refusals are logged once a spell.
  bool admit_user(uid_t uid);

  std::string service_name_;
  platform::peer_identity::requirement requirement_;
  xpc_peer_limits limits_;
  serial_queue queue_;
  // Port queue only:
  server_port_observer* observer_ = nullptr;
  std::shared_ptr<platform::xpc::connection> listener_;
  std::vector<std::shared_ptr<xpc_connection>> connections_;
  std::set<uid_t> users_at_limit_;  // refused since they reached the limit, not logged again
};

}  // namespace hvx::ipc
