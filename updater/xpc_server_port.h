// The privileged updater's end of the link to the agents: a server port on
// the updater's service. A peer's messages are delivered only after its first
// message has shown that it runs the agent's program.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/ipc/transport/serial_queue.h"
#include "common/ipc/transport/server_port.h"
#include "platform/peer_identity/peer_identity.h"
#include "platform/xpc/xpc.h"

namespace hvx::ipc {

// One agent connected to the service.
class xpc_connection : public generic_connection, public std::enable_shared_from_this<xpc_connection> {
 public:
  // requirement: the port's, checked against the first message; observer: the port's.
  xpc_connection(std::shared_ptr<platform::xpc::connection> peer, const platform::peer_identity::requirement& requirement,
                 server_port_observer& observer);
  // Installs the event handler and resumes the peer (port queue).
  void open();
  // Without a peer any more the text is logged as undeliverable and dropped.
  void send(std::string const& text) override;
  bool is_connected() const;
  // Cancels the peer and reports the close, at most once (port queue).
  void terminate();

 private:
  void on_event(const platform::xpc::event& e);

  const platform::peer_identity::requirement* requirement_;  // none once the peer has passed
  server_port_observer& observer_;
  mutable std::mutex mutex_;
  std::shared_ptr<platform::xpc::connection> peer_;
};

class xpc_server_port : public server_port {
 public:
  // Nothing when the requirement for the peer identifier cannot be built.
  static std::unique_ptr<xpc_server_port> create(const std::string& service_name, const std::string& peer_identifier,
                                                 const std::string& team_id);
  // Stops synchronously; must not run on the port's queue.
  ~xpc_server_port() override;

  // Listens on the service (asynchronously); once only until stopped.
  void start(server_port_observer& observer) override;
  // Terminates every connection, then the listener; waits for it.
  void stop() override;
  void send(std::weak_ptr<generic_connection> connection, std::string const& text) override;

 private:
  xpc_server_port(std::string service_name, platform::peer_identity::requirement requirement);
  void on_listener_event(const platform::xpc::event& e);

  std::string service_name_;
  platform::peer_identity::requirement requirement_;
  serial_queue queue_;
  // Port queue only:
  server_port_observer* observer_ = nullptr;
  std::shared_ptr<platform::xpc::connection> listener_;
  std::vector<std::shared_ptr<xpc_connection>> connections_;
};

}  // namespace hvx::ipc
