// The client side of a Unix-domain stream socket: it connects in the
// background and, while not told to stop, reconnects after every failed
// attempt or lost connection.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/ipc/transport/client_port.h"
#include "common/ipc/transport/serial_queue.h"

namespace hvx::ipc {

class unix_socket_client_osx : public client_port {
 public:
  static constexpr std::chrono::milliseconds default_retry_period{1000};

  // Tells whether the listening process's user (SO_PEERCRED) may be talked to.
  using server_check = std::function<bool(uid_t)>;

  // Without a check any listener is served; with one, a listener whose user it
  // refuses is dropped (logged) and the client tries again later.
  explicit unix_socket_client_osx(std::string path, std::chrono::milliseconds retry_period = default_retry_period,
                                  server_check check = {});
  ~unix_socket_client_osx() override;

  // Starts the client thread and the first attempt; nothing when connected already.
  void connect(client_port_observer& observer) override;
  // Stops retrying, closes (reporting on_disconnected when connected) and
  // joins the thread; not from the observer's calls, which run on that thread.
  void disconnect() override;
  // Dropped while not connected.
  void send(std::string const& text) override;

 private:
  void attempt();
  void schedule_retry();
  bool server_admitted();
  void read_more();
  void write_next();
  void lose_connection();

  std::string path_;
  std::chrono::milliseconds retry_period_;
  server_check check_;
  client_port_observer* observer_ = nullptr;
  std::mutex control_mutex_;
  std::mutex state_mutex_;  // guards queue_ for send
  std::unique_ptr<serial_queue> queue_;
  // Client thread only:
  boost::asio::io_context* context_ = nullptr;
  std::optional<boost::asio::local::stream_protocol::socket> socket_;
  std::optional<boost::asio::steady_timer> retry_timer_;
  bool connected_ = false;
  bool stopping_ = false;
  std::vector<char> buffer_;
  std::deque<std::string> outgoing_;
};

}  // namespace hvx::ipc
