// A client port shown as a server port with exactly one connection, so that
// the API server, which serves server ports only, can serve the one peer a
// child process has: its parent at the other end of the pipes.
#pragma once

#include <memory>
#include <mutex>

#include "common/ipc/transport/client_port.h"
#include "common/ipc/transport/server_port.h"

namespace hvx::ipc {

class transformed_port : public server_port, public client_port_observer {
 public:
  explicit transformed_port(std::unique_ptr<client_port> client);
  // Releases the connection, then destroys the client port (which stops and
  // joins its reader).
  ~transformed_port() override;

  // Makes a new connection and connects the client port, which reports to
  // this port.
  void start(server_port_observer& observer) override;
  void stop() override;
  // Through the client port; there is only one connection to send on.
  void send(std::weak_ptr<generic_connection> connection, const std::string& text) override;

  // The client's reports, handed on as the one connection's: opened with
  // this process's effective user id (the peer's stand-in), data, closed.
  void on_connected() override;
  void on_data(const std::string& text) override;
  void on_disconnected() override;

 private:
  std::shared_ptr<generic_connection> connection();

  std::unique_ptr<client_port> client_;
  std::mutex mutex_;
  server_port_observer* observer_ = nullptr;
  std::shared_ptr<generic_connection> connection_;
};

}  // namespace hvx::ipc
