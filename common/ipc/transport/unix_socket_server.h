// The API socket: a Unix-domain stream socket that serves one client at a
// time (a new client closes the previous one), created 0600 in a 0700 folder,
// admitting only processes of the agent's own user and, when signing
// identities are configured, only the programs they name: checked when the
// client connects and again for every read, against the process that wrote
// those bytes. A client that does not keep up is held back, then cut off.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/ipc/transport/serial_queue.h"
#include "common/ipc/transport/server_port.h"
#include "common/ipc/transport/socket_peer_check.h"
#include "platform/accept_backoff.h"
#include "platform/listening_socket.h"

namespace hvx::ipc {

// How far a client may fall behind (docs/api-flow-control.md).
struct socket_flow_limits {
  // Reading stops while more than this many bytes wait to be written to the client.
  std::size_t max_pending_output = 4 * 1024 * 1024;
  // A connection whose reading stays stopped this long is closed.
  std::chrono::milliseconds max_stall = std::chrono::seconds(60);
};

// One accepted client. Reads and its close run on the server thread. A text
// sent while nothing waits to be written is written at once by the sending
// thread, without blocking; what the socket does not take then waits, in
// order, for the server thread to write it as the client reads.
class unix_socket_connection_mac : public generic_connection,
                                   public std::enable_shared_from_this<unix_socket_connection_mac> {
 public:
  using closed_function = std::function<void(unix_socket_connection_mac*)>;
  // Whether bytes of this sender may be taken (it logs refusals).
  using sender_check = std::function<bool(const std::optional<platform::peer_identity::credentials>&)>;

  // Takes the accepted descriptor over.
  unix_socket_connection_mac(boost::asio::io_context& context, int fd, server_port_observer& observer,
                             closed_function on_closed, sender_check check, socket_flow_limits limits);
  // Begins reading (server thread).
  void start();
  // Writes the text, or what the socket does not take yet queues it, in
  // order; dropped once closed. Any thread; never blocks.
  void send(std::string const& text) override;
  // Holds reading back while the reader above has too much in hand. Any thread.
  void hold_reading(bool hold) override;
  // Closes the socket and reports on_connection_closed once (server thread).
  void close();

 private:
  bool may_read() const { return !held_ && pending_output_.load() <= limits_.max_pending_output; }
  // Waits for more to read when the bounds allow it, else starts the stall clock.
  void update_reading();
  void wait_readable();
  void read_ready();
  void write_next();

  server_port_observer& observer_;
  boost::asio::local::stream_protocol::socket socket_;
  closed_function on_closed_;
  sender_check check_;
  socket_flow_limits limits_;
  // Guards the writing side against senders on other threads: outgoing_,
  // writing_, and open_ and the descriptor while they write. open_ changes
  // only on the server thread, under it.
  std::mutex out_mutex_;
  bool open_ = false;
  bool writing_ = false;   // the server thread writes outgoing_'s first text
  std::atomic<std::size_t> pending_output_{0};
  std::deque<std::string> outgoing_;
  // Server thread only:
  bool held_ = false;
  bool waiting_ = false;   // a wait for readable data is outstanding
  bool stalled_ = false;   // reading stopped by a bound; the stall timer runs
  boost::asio::steady_timer stall_timer_;
  std::vector<char> buffer_;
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
  // Writes on the calling thread what the client's socket takes at once.
  void send(std::weak_ptr<generic_connection> connection, std::string const& text) override;
  bool sends_without_blocking() const override { return true; }

  const std::string& path() const { return path_; }
  // Holds the socket's name for this process, its private folder made first: a process that
  // serves the API socket holds it from its start (a second one beside it ends there), and a
  // server of this process listens under it. A wait for the name's lock ends once `stopped` answers
  // true (platform::hold_name).
  static platform::hold_result hold_path(const std::string& path, const std::function<bool()>& stopped = {});
  // Before start: how far clients may fall behind.
  void set_flow_limits(socket_flow_limits limits) { limits_ = limits; }

 private:
  unix_socket_server_mac(std::string path, socket_peer_check check);
  bool listen_on_path(boost::asio::io_context& context);
  void remove_own_file();
  void accept_next();
  void accept_ready();
  void admit(int fd);

  std::string path_;
  socket_peer_check check_;
  socket_flow_limits limits_;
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
  platform::name_hold name_;  // the socket's name, this process's while it listens
  platform::accept_backoff backoff_;
  std::optional<boost::asio::steady_timer> backoff_timer_;
};

}  // namespace hvx::ipc
