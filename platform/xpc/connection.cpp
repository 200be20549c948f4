// See xpc.h: service links over SOCK_SEQPACKET sockets.
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <system_error>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include "common/util/guarded_call.h"
#include "common/util/log.h"
#include "platform/folders.h"
#include "platform/listening_socket.h"
#include "platform/xpc/xpc.h"

namespace hvx::platform::xpc {
namespace {

using hvx::util::log_error;
using hvx::util::log_info;

// Carries messages between a client and a listener over Unix sockets that keep packet bounds, so
// one packet is one serialized dictionary. Public calls hand their work to queue_, where resume()
// leads a listener to accept peers and a client to connect; both kinds of link then read until the
// socket is empty, wait, and read again, while flush() sends what has queued up. The handler, the
// outgoing messages and the socket have no lock, so the queue has to run one handler at a time. An
// error or cancel() sets finished_, after which pending callbacks do nothing.
const boost::asio::generic::seq_packet_protocol unix_seqpacket(AF_UNIX, 0);

// How long a client waits for a listener whose backlog is full.
constexpr time_t connect_timeout_seconds = 5;
constexpr int listen_backlog = 16;
// How often a client that waits for its service looks for it again.
constexpr auto service_look_period = std::chrono::seconds(1);

}  // namespace

// The connection has to live in a shared_ptr, since its queued work calls shared_from_this().
// Nothing is opened until resume().
std::shared_ptr<connection> connection::create_mach_service(const std::string& name, boost::asio::io_context& queue,
                                                            unsigned flags) {
  return std::make_shared<connection>(private_tag{}, name, queue, flags);
}

std::filesystem::path connection::service_path(const std::string& name) {
  return shared_runtime_folder() / name;
}

hold_result connection::hold_service_name(const std::string& name) {
  std::filesystem::path path = service_path(name);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  return hold_name(path.string(), SOCK_SEQPACKET);
}

connection::connection(private_tag, std::string name, boost::asio::io_context& queue, unsigned flags)
    : name_(std::move(name)), queue_(queue), flags_(flags), socket_(queue), backoff_timer_(queue) {}

// Pending callbacks hold a shared_ptr to the connection, so this runs when none is left. A link
// that waits for packets therefore stays alive until it fails or is cancelled, even if its user
// has dropped it.
connection::~connection() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

// Called on the queue's own thread this takes effect at once, elsewhere when the queue gets to it.
// Set the handler before resume(): deliver() drops events that find none.
void connection::set_event_handler(event_handler handler) {
  boost::asio::dispatch(queue_, [self = shared_from_this(), handler = std::move(handler)]() mutable {
    self->handler_ = std::move(handler);
  });
}

void connection::resume() {
  // Posted, never run inline: as with the system's connections, no event reaches the handler
  // before the block that resumed has finished, even when the connection fails at once.
  boost::asio::post(queue_, [self = shared_from_this()] {
    // A second resume() does nothing, nor does one after a failure or a cancel(). cancelled_ is
    // checked too because cancel() sets it before its own queued part has run.
    if (self->resumed_ || self->finished_ || self->cancelled_) return;
    self->resumed_ = true;
    if ((self->flags_ & listener) != 0) {
      self->start_listening();
    } else if (self->linked_) {  // a listener's peer, already connected
      // Packets that the peer sent before this point have waited in the socket, so none is lost
      // between accept and resume.
      self->wait_readable();
      self->flush();
    } else {
      self->start_connecting();
    }
  });
}

// cancelled_ is set on the calling thread, so a send or a resume that runs later sees it even
// before the queued part has. Dropping handler_ ends the events and frees what it captured, also
// when the connection had already failed; a handler that is running goes on with the copy
// deliver() made.
void connection::cancel() {
  cancelled_ = true;
  boost::asio::dispatch(queue_, [self = shared_from_this()] {
    self->handler_ = nullptr;
    if (self->finished_) return;
    self->finished_ = true;
    self->outgoing_.clear();
    self->backoff_timer_.cancel();
    self->close_socket();
    if ((self->flags_ & listener) != 0 && self->bound_inode_ != 0) {
      // Only our own socket file: a newer listener may have taken the name.
      std::filesystem::path path = service_path(self->name_);
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0 && st.st_ino == self->bound_inode_) ::unlink(path.c_str());
      // Released after the unlink, so that the name is still held while the file is checked and
      // removed.
      self->service_name_.release();
    }
  });
}

// True means accepted for sending, not sent: a later failure or cancel() discards what is still
// queued. The text is made here, so the caller may change the dictionary afterwards. Messages sent
// before the link is up wait in outgoing_ and leave in order once it is.
bool connection::send_message(const dictionary& message) {
  if ((flags_ & listener) != 0) return false;
  std::string text = message.serialize();
  if (text.size() > max_message_size) {
    log_error("[XPC] refused to send a message of %zu bytes, more than the packet limit of %zu bytes\n",
              text.size(), max_message_size);
    return false;
  }
  if (finished_ || cancelled_) return false;
  boost::asio::dispatch(queue_, [self = shared_from_this(), text = std::move(text)]() mutable {
    if (self->finished_) return;
    self->outgoing_.push_back(std::move(text));
    self->flush();
  });
  return true;
}

// The lock is needed because a client's peer_ is written on the queue while other threads may ask;
// it is empty until the link is up.
std::optional<peer_identity::credentials> connection::peer_credentials() const {
  std::lock_guard<std::mutex> lock(peer_mutex_);
  return peer_;
}

// An unknown peer gives the largest uid_t, which never compares equal to root's 0.
uid_t connection::peer_euid() const {
  auto peer = peer_credentials();
  return peer ? peer->uid : static_cast<uid_t>(-1);
}

// Until socket_ takes it over, fd is a bare descriptor, so each failure after its creation has to
// close it before fail().
void connection::start_listening() {
  std::filesystem::path path = service_path(name_);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  sockaddr_un address;
  if (!fill_socket_address(address, path.native())) {
    log_error("[XPC] service path too long [%s]\n", path.c_str());
    return fail(error_connection_invalid);
  }
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    log_error("[XPC] socket failure [%s]\n", std::strerror(errno));
    return fail(error_connection_invalid);
  }
  // Accepted peers inherit it: every packet then names the process that sent it.
  if (int error = peer_identity::pass_sender_credentials(fd); error != 0) {
    log_error("[XPC] setsockopt failure [%s]\n", std::strerror(error));
    ::close(fd);
    return fail(error_connection_invalid);
  }
  // The service's name is given only to a socket that listens: one bound under
  // it would refuse a client that finds it before its listen (an agent
  // started beside the updater, which then stops). Agents of every user may
  // connect; the peer check decides who is served.
  auto listening = listen_under_name(fd, path.string(), 0666, listen_backlog);
  if (listening.error != 0) {
    if (listening.refusal != name_refusal::none) {
      log_error("[XPC] %s\n", listening.why.c_str());
    } else {
      log_error("[XPC] cannot listen on [%s]: %s\n", path.c_str(), std::strerror(listening.error));
    }
    ::close(fd);
    return fail(error_connection_invalid);
  }
  bound_inode_ = listening.inode;
  service_name_ = std::move(listening.hold);
  socket_.assign(unix_seqpacket, fd);
  linked_ = true;
  wait_for_peer();
}

// Arms a single wait. accept_peer() arms the next one when it has emptied the backlog; during a
// pause after exhaustion the timer stands in for it.
void connection::wait_for_peer() {
  socket_.async_wait(socket_type::wait_read, [self = shared_from_this()](const boost::system::error_code& ec) {
    if (ec || self->finished_) return;
    self->accept_peer();
  });
}

void connection::accept_peer() {
  for (;;) {
    int fd = ::accept4(socket_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      int error = errno;
      // A client that gave up before it was accepted is no reason to stop: the next in the queue
      // is tried.
      if (error == EINTR || error == ECONNABORTED) continue;
      if (accept_backoff::is_exhaustion(error)) {
        // The peer stays queued and the socket readable: pause instead of spinning.
        bool first = false;
        auto pause = backoff_.failed(first);
        if (first) {
          log_error("[XPC] accept failure [%s], trying again in pauses of up to %lld ms\n", std::strerror(error),
                    static_cast<long long>(accept_backoff::longest_pause.count()));
        }
        backoff_timer_.expires_after(pause);
        backoff_timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
          if (ec || self->finished_) return;
          self->accept_peer();
        });
        return;
      }
      if (error == EAGAIN || error == EWOULDBLOCK) {
        backoff_.drained();
      } else {
        log_error("[XPC] accept failure [%s]\n", std::strerror(error));
      }
      break;
    }
    backoff_.succeeded();
    auto peer = std::make_shared<connection>(private_tag{}, name_, queue_, 0);
    peer->socket_.assign(unix_seqpacket, fd);
    // No lock here, as nobody else has seen this peer yet.
    peer->peer_ = peer_identity::socket_peer(fd);
    peer->accepted_ = true;
    peer->linked_ = true;
    event e;
    e.type = event::kind::new_connection;
    e.peer = std::move(peer);
    // The event holds the sole reference to the new peer. If the handler does not keep or resume
    // it, the peer is destroyed at the end of this round and the client finds its connection
    // closed.
    deliver(e);
    // The handler may have cancelled the listener, which on this thread takes effect at once and
    // closes socket_.
    if (finished_) return;
  }
  wait_for_peer();
}

void connection::start_connecting() {
  std::filesystem::path path = service_path(name_);
  sockaddr_un address;
  if (!fill_socket_address(address, path.native())) {
    log_error("[XPC] service path too long [%s]\n", path.c_str());
    return fail(error_connection_invalid);
  }
  // Blocking until connected, unlike the listener's socket: with a full backlog a non-blocking
  // connect on a Unix socket fails at once with EAGAIN. The queue's thread can thus be held here
  // for up to connect_timeout_seconds.
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    log_error("[XPC] socket failure [%s]\n", std::strerror(errno));
    return fail(error_connection_invalid);
  }
  if (int error = peer_identity::pass_sender_credentials(fd); error != 0) {
    log_error("[XPC] setsockopt failure [%s]\n", std::strerror(error));
    ::close(fd);
    return fail(error_connection_invalid);
  }
  // A local connect only waits while the listener's backlog is full.
  timeval timeout{connect_timeout_seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  int result;
  do {
    result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    // Saved first, since close may overwrite errno.
    const int error = errno;
    ::close(fd);
    // ENOENT means there is no socket file, ECONNREFUSED that nobody listens behind it; both can
    // pass once the service starts. Other errors, a timeout among them, end the connection even
    // with waits_for_service.
    if ((flags_ & waits_for_service) != 0 && (error == ENOENT || error == ECONNREFUSED)) {
      if (!waiting_) {
        log_info("[XPC] service [%s] not there (%s): waiting for it\n", name_.c_str(), std::strerror(error));
      }
      waiting_ = true;
      backoff_timer_.expires_after(service_look_period);
      backoff_timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
        if (ec || self->finished_) return;
        self->start_connecting();
      });
      return;
    }
    log_info("[XPC] service [%s] not reachable: %s\n", name_.c_str(), std::strerror(error));
    return fail(error_connection_invalid);
  }
  if (waiting_) log_info("[XPC] service [%s] is there: connected\n", name_.c_str());
  waiting_ = false;
  timeval none{0, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  socket_.assign(unix_seqpacket, fd);
  {
    std::lock_guard<std::mutex> lock(peer_mutex_);
    peer_ = peer_identity::socket_peer(fd);
  }
  // Has to come before flush(), which returns at once while the connection is not linked.
  linked_ = true;
  wait_readable();
  flush();
}

void connection::wait_readable() {
  socket_.async_wait(socket_type::wait_read, [self = shared_from_this()](const boost::system::error_code& ec) {
    if (ec || self->finished_) return;
    self->read_packets();
  });
}

void connection::read_packets() {
  // A client of a service hears "interrupted" when the service goes, a
  // listener's peer "invalid".
  const char* lost = accepted_ ? error_connection_invalid : error_connection_interrupted;
  for (;;) {
    // The buffer is reused for the next packet, so the parsed dictionary must own its values.
    read_buffer_.resize(max_message_size + 1);
    // MSG_TRUNC makes recv report the whole packet's length, so an oversized
    // packet is seen for what it is rather than cut. The kernel names the
    // process that sent this very packet, which may not be the one that connected.
    std::optional<peer_identity::credentials> sender;
    ssize_t n = peer_identity::receive_from_sender(socket_.native_handle(), read_buffer_.data(), read_buffer_.size(),
                                                   MSG_DONTWAIT | MSG_TRUNC, sender);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return wait_readable();
      return fail(lost);
    }
    // Zero means that the other end has closed. Even an empty dictionary is sent as "{}", so no
    // message from send_message() reads as zero.
    if (n == 0) return fail(lost);
    size_t size = static_cast<size_t>(n);
    if (size > max_message_size) {
      log_error("[XPC] refused a received message of %zu bytes, more than the packet limit of %zu bytes\n", size,
                max_message_size);
      // Only this packet is lost: the next receive starts at the next packet, so the link can go
      // on.
      continue;
    }
    std::optional<dictionary> message = dictionary::parse(std::string_view(read_buffer_.data(), size));
    if (!message) {
      log_error("[XPC] refused a received packet that is not a dictionary\n");
      continue;
    }
    event e;
    e.type = event::kind::message;
    e.message = std::move(*message);
    e.sender = sender;
    deliver(e);
    if (finished_) return;
  }
}

// While writing_ is set, a wait for room is pending and new messages just join the queue, which
// keeps their order and avoids a second wait.
void connection::flush() {
  if (!linked_ || writing_ || finished_) return;
  while (!outgoing_.empty()) {
    const std::string& text = outgoing_.front();
    // A packet goes out whole or not at all, so there is no rest to keep after a success.
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a signal that ends the
    // process.
    ssize_t n = ::send(socket_.native_handle(), text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT | MSG_EOR);
    if (n >= 0) {
      outgoing_.pop_front();
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      writing_ = true;
      socket_.async_wait(socket_type::wait_write, [self = shared_from_this()](const boost::system::error_code& ec) {
        self->writing_ = false;
        if (ec || self->finished_) return;
        self->flush();
      });
      return;
    }
    if (errno == EMSGSIZE) {
      // Logged before the pop, because text refers to the front element.
      log_error("[XPC] a message of %zu bytes does not fit the socket, dropped\n", text.size());
      outgoing_.pop_front();
      continue;
    }
    return fail(accepted_ ? error_connection_invalid : error_connection_interrupted);
  }
}

// Ends the connection with one last event. finished_ is set before the handler hears of it, so a
// send from within the handler is refused. As send_message() on the queue's thread flushes at
// once, this event may arrive before that call returns.
void connection::fail(const char* description) {
  if (finished_) return;
  finished_ = true;
  outgoing_.clear();
  close_socket();
  event e;
  e.type = event::kind::error;
  e.description = description;
  deliver(e);
}

void connection::deliver(const event& e) {
  event_handler handler = handler_;  // the handler may replace itself
  if (!handler) return;
  hvx::util::guarded_call([&] { handler(e); }, "XPC");
}

// Closing also aborts the waits on the socket; their callbacks run with an error and let go of the
// connection.
void connection::close_socket() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

}  // namespace hvx::platform::xpc
