// The agent's end of the link to the privileged updater: a client port over a
// service connection. The first message must come from the program the
// requirement names; a lost link is never re-established by the port.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/ipc/transport/client_port.h"
#include "common/ipc/transport/serial_queue.h"
#include "platform/peer_identity/peer_identity.h"
#include "platform/xpc/xpc.h"

namespace hvx::ipc {

class xpc_client_port : public client_port {
 public:
  // Whether a connection that finds no service waits for it (platform::xpc::connection::waits_for_service)
  // or is lost at once.
  enum class absent_service { is_lost, is_waited_for };

  // Nothing when the requirement cannot be built.
  static std::unique_ptr<xpc_client_port> create(const std::string& service_name,
                                                 const std::string& signing_identifier, const std::string& team_id,
                                                 absent_service absent = absent_service::is_lost);
  ~xpc_client_port() override;

  // Opens a new connection and reports on_connected at once, before any
  // exchange (even when the service does not exist: what is sent then waits for it, or is lost with
  // the link).
  void connect(client_port_observer& observer) override;
  // Closes and waits; on_disconnected only when a message had arrived. An error
  // event, before or after the first message, always reports on_disconnected:
  // the agent lives exactly as long as its link, and a link that failed before
  // its first answer will never give one.
  void disconnect() override;
  // Dropped without a connection; refused with a log line past the packet limit.
  void send(std::string const& text) override;

 private:
  xpc_client_port(std::string service_name, platform::peer_identity::requirement requirement,
                  absent_service absent);
  void on_event(const platform::xpc::event& e);
  void close(bool lost = false);

  std::string service_name_;
  platform::peer_identity::requirement requirement_;
  absent_service absent_;
  serial_queue queue_;
  // Queue only:
  client_port_observer* observer_ = nullptr;
  std::shared_ptr<platform::xpc::connection> connection_;
  bool received_ = false;
};

}  // namespace hvx::ipc
