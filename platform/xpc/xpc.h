// Our stand-in for XPC Mach-service connections: an AF_UNIX SOCK_SEQPACKET
// socket named after the service in the shared run-time folder, one packet per
// message, each message one dictionary written as one JSON object.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/generic/seq_packet_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include "platform/accept_backoff.h"
#include "platform/listening_socket.h"
#include "platform/peer_identity/peer_identity.h"

namespace hvx::platform::xpc {

// The largest packet, in bytes of JSON text, that either end sends or accepts.
// It stays below what a default AF_UNIX socket buffer takes in one packet.
inline constexpr std::size_t max_message_size = 196608;
// Dictionaries and arrays of a packet nest no deeper than this; deeper packets are refused.
inline constexpr int max_nesting = 32;

// One XPC dictionary: strings, 64-bit integers, booleans and nested dictionaries.
class dictionary {
 public:
  dictionary();

  void set_string(std::string_view key, std::string value);
  void set_int64(std::string_view key, std::int64_t value);
  void set_bool(std::string_view key, bool value);
  void set_dictionary(std::string_view key, const dictionary& value);

  // Nothing when the entry is absent or of another type.
  std::optional<std::string> get_string(std::string_view key) const;
  std::optional<std::int64_t> get_int64(std::string_view key) const;
  std::optional<bool> get_bool(std::string_view key) const;
  std::optional<dictionary> get_dictionary(std::string_view key) const;
  std::size_t count() const { return value_.size(); }

  // The packet text, and back; parse gives nothing unless the text is one JSON
  // object nested no deeper than max_nesting.
  std::string serialize() const;
  static std::optional<dictionary> parse(std::string_view text);

 private:
  nlohmann::json value_;
};

class connection;

// What a connection's event handler receives.
struct event {
  enum class kind { message, new_connection, error };
  kind type = kind::error;
  dictionary message;                                  // kind::message
  // kind::message: the process that sent this very message, as the kernel
  // reported it with the packet; none when it came without credentials.
  std::optional<peer_identity::credentials> sender;
  std::shared_ptr<connection> peer;                    // kind::new_connection (listeners only)
  std::string description;                             // kind::error
};

// The descriptions of error events.
inline constexpr const char* error_connection_invalid = "Connection invalid";
inline constexpr const char* error_connection_interrupted = "Connection interrupted";

// One end of a service link, or a service's listener. Every operation may be
// called from any thread; the work and the event handler run on the queue
// given at creation, a single-threaded io_context. A connection lives until it
// is cancelled or its peer has gone, whoever else holds it.
class connection : public std::enable_shared_from_this<connection> {
 public:
  static constexpr unsigned listener = 1;    // listen on the service rather than connect to it
  static constexpr unsigned privileged = 2;  // the service of the system domain (the only domain here)
  // A client that finds no service (no socket under its name, or one that no listener answers on:
  // the file of a listener that was killed) waits for one to listen, looking again every second,
  // as a connection to a service that its manager starts on demand waits for that start; its
  // messages wait with it. Without this flag such a client gets "Connection invalid" at once.
  static constexpr unsigned waits_for_service = 4;

  using event_handler = std::function<void(const event&)>;

  // Nothing happens until resume. A client that finds no service gets an
  // error event "Connection invalid"; one whose service goes away,
  // "Connection interrupted"; a listener's peer that goes away, "Connection invalid".
  static std::shared_ptr<connection> create_mach_service(const std::string& name, boost::asio::io_context& queue,
                                                         unsigned flags);
  // "<shared run-time folder>/<name>".
  static std::filesystem::path service_path(const std::string& name);
  // Holds the service's name for this process (see hold_name): a service's program holds it from
  // its start, so that a second one beside it ends before it does anything, and its listener
  // listens under it.
  static hold_result hold_service_name(const std::string& name);

  ~connection();
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;

  void set_event_handler(event_handler handler);
  void resume();
  // No event follows a cancel; queued messages are dropped.
  void cancel();
  // Queues the message; false (with a log line) when it passes the packet
  // limit or the connection has been cancelled. Messages go out in order.
  bool send_message(const dictionary& message);

  // The process that connected (or accepted), from the moment the link
  // stands. Whoever holds the socket may send on it: a message's own sender
  // is in its event.
  std::optional<peer_identity::credentials> peer_credentials() const;
  uid_t peer_euid() const;

 private:
  struct private_tag {};

 public:
  connection(private_tag, std::string name, boost::asio::io_context& queue, unsigned flags);

 private:
  using socket_type = boost::asio::generic::seq_packet_protocol::socket;

  void start_listening();
  void wait_for_peer();
  void accept_peer();
  void start_connecting();
  void wait_connected();
  void on_linked();
  void wait_readable();
  void read_packets();
  void flush();
  void fail(const char* description);
  void deliver(const event& e);
  void close_socket();

  std::string name_;
  boost::asio::io_context& queue_;
  unsigned flags_;
  socket_type socket_;
  event_handler handler_;
  bool resumed_ = false;
  bool accepted_ = false;   // a listener's peer
  bool linked_ = false;     // connected (clients and peers) or listening
  bool waiting_ = false;    // a client of waits_for_service that has found no service yet
  std::atomic<bool> finished_{false};  // cancelled or failed: no more events
  std::atomic<bool> cancelled_{false};  // cancel was called, perhaps not yet run
  bool writing_ = false;
  std::deque<std::string> outgoing_;
  mutable std::mutex peer_mutex_;
  std::optional<peer_identity::credentials> peer_;
  ino_t bound_inode_ = 0;   // the listener's socket file, removed at cancel
  name_hold service_name_;  // the listener's name, this process's until it is cancelled
  std::string read_buffer_;
  accept_backoff backoff_;  // listeners: out of descriptors, pause
  boost::asio::steady_timer backoff_timer_;
};

}  // namespace hvx::platform::xpc
