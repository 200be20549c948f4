// The API socket: a Unix-domain stream socket that serves one client at a
// time (a new client closes the previous one), created 0600 in a 0700 folder,
// admitting only processes of the agent's own user and, when signing
// identities are configured, only the programs they name.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "common/ipc/transport/serial_queue.h"
#include "common/ipc/transport/server_port.h"
#include "common/ipc/transport/socket_peer_check.h"

namespace hvx::ipc {

// One accepted client. Reads, writes and its close run on the server thread.
class unix_socket_connection_mac : public generic_connection,
                                   public std::enable_shared_from_this<unix_socket_connection_mac> {
 public:
  using closed_function = std::function<void(unix_socket_connection_mac*)>;

  // Takes the accepted descriptor over.
  unix_socket_connection_mac(boost::asio::io_context& context, int fd, server_port_observer& observer,
                             closed_function on_closed);
  // Begins reading (server thread).
  void start();
  // Queues the text for writing, in order; dropped once closed. Any thread.
  void send(std::string const& text) override;
  // Closes the socket and reports on_connection_closed once (server thread).
  void close();

 private:
  void read_more();
  void write_next();

  server_port_observer& observer_;
  boost::asio::local::stream_protocol::socket socket_;
  closed_function on_closed_;
  bool open_ = false;
  std::vector<char> buffer_;
  std::deque<std::string> outgoing_;
};

class unix_socket_server_mac : public server_port {
 public:
  static constexpr int listen_backlog = 5;
  static constexpr std::size_t read_size = 65536;

  // With a team identifier, peers must also run one of the programs that the
  // identifiers name (an empty list refuses every peer); without one only
  // their user is checked. Nothing when a requirement cannot be built.
  static std::unique_ptr<unix_socket_server_mac> create(
      const std::string& path, const std::vector<std::string>& identifiers, const std::string& team_id,
      platform::peer_identity::credential_source credentials = [](int fd) {
        return platform::peer_identity::socket_peer(fd);
      });
  ~unix_socket_server_mac() override;

  // Returns once the socket listens or has failed to (then everything sent is dropped).
  void start(server_port_observer& observer) override;
  // Closes the client (reported before stop returns), the socket and the
  // thread. Not from the observer's calls: they run on the thread it joins.
  void stop() override;
  void send(std::weak_ptr<generic_connection> connection, std::string const& text) override;

  const std::string& path() const { return path_; }

 private:
  unix_socket_server_mac(std::string path, socket_peer_check check);
  bool listen_on_path(boost::asio::io_context& context);
  void accept_next();
  void accept_ready();
  void admit(int fd);

  std::string path_;
  socket_peer_check check_;
  server_port_observer* observer_ = nullptr;
  std::mutex control_mutex_;  // serialises start and stop
  std::mutex state_mutex_;    // guards queue_ and listening_ for send
  std::unique_ptr<serial_queue> queue_;
  bool listening_ = false;
  // Server thread only:
  boost::asio::io_context* context_ = nullptr;
  std::optional<boost::asio::local::stream_protocol::acceptor> acceptor_;
  std::shared_ptr<unix_socket_connection_mac> current_;
  ino_t socket_inode_ = 0;
};

}  // namespace hvx::ipc
