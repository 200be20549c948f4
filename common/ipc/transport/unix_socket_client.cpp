// See unix_socket_client.h.
#include "common/ipc/transport/unix_socket_client.h"

#include <sys/socket.h>

#include <boost/asio/write.hpp>

#include "common/util/guarded_call.h"
#include "common/util/log.h"

namespace hvx::ipc {
namespace {

using hvx::util::guarded_call;
using hvx::util::log_error;

// Keeps a client link to a socket path alive from one thread, that of the serial queue made in
// connect. An attempt leads either to reading or to a timed retry, and a lost connection goes back
// to the retry. Sends from other threads are posted to that thread, so the socket, the timer and
// the outgoing texts need no lock. disconnect takes the queue away first and then ends the work on
// its thread.
constexpr std::size_t read_size = 65536;

}  // namespace

unix_socket_client_osx::unix_socket_client_osx(std::string path, std::chrono::milliseconds retry_period,
                                               server_check check)
    : path_(std::move(path)), retry_period_(retry_period), check_(std::move(check)), buffer_(read_size) {}

unix_socket_client_osx::~unix_socket_client_osx() { disconnect(); }

void unix_socket_client_osx::connect(client_port_observer& observer) {
  std::lock_guard<std::mutex> control(control_mutex_);
  {
    std::lock_guard<std::mutex> state(state_mutex_);
    if (queue_) return;
  }
  // The client thread does not exist yet, so the fields it will own can be set without a lock.
  observer_ = &observer;
  stopping_ = false;
  auto queue = std::make_unique<serial_queue>("socket_client");
  context_ = &queue->context();
  queue->post([this] { attempt(); });
  std::lock_guard<std::mutex> state(state_mutex_);
  queue_ = std::move(queue);
}

void unix_socket_client_osx::attempt() {
  if (stopping_) return;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    log_error("[Socket client] CFSocketCreateWithNative failure\n");
    return schedule_retry();
  }
  boost::system::error_code ec;
  socket_.emplace(*context_);
  socket_->assign(boost::asio::local::stream_protocol(), fd, ec);
  // A failed assign leaves the descriptor with the caller, so it is closed by hand; after a
  // successful one socket_ owns it.
  if (ec) {
    log_error("[Socket client] CFSocketCreateWithNative failure\n");
    ::close(fd);
    socket_.reset();
    return schedule_retry();
  }
  socket_->async_connect(boost::asio::local::stream_protocol::endpoint(path_),
                         [this](const boost::system::error_code& error) {
                           if (stopping_ || !socket_) return;
                           if (error) {
                             socket_.reset();
                             return schedule_retry();
                           }
                           // Checked before connected_ is set, so a refused listener is never
                           // reported and gets none of the queued texts.
                           if (check_ && !server_admitted()) {
                             socket_.reset();
                             return schedule_retry();
                           }
                           connected_ = true;
                           guarded_call([&] { observer_->on_connected(); }, "Socket client");
                           if (connected_) read_more();
                         });
}

bool unix_socket_client_osx::server_admitted() {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  // On the connecting side these are the credentials of the listener as it was when it called
  // listen. Failing to read them counts as a refusal.
  if (::getsockopt(socket_->native_handle(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    log_error("[Socket client] cannot read the credentials of [%s]\n", path_.c_str());
    return false;
  }
  if (check_(credentials.uid)) return true;
  log_error("[Socket client] refused the listener of [%s]: user %u\n", path_.c_str(),
            static_cast<unsigned>(credentials.uid));
  return false;
}

void unix_socket_client_osx::schedule_retry() {
  if (stopping_) return;
  retry_timer_.emplace(*context_, retry_period_);
  retry_timer_->async_wait([this](const boost::system::error_code& ec) {
    if (ec || stopping_) return;
    retry_timer_.reset();
    attempt();
  });
}

void unix_socket_client_osx::read_more() {
  socket_->async_read_some(boost::asio::buffer(buffer_), [this](const boost::system::error_code& ec, std::size_t n) {
    if (stopping_ || !connected_) return;
    if (ec || n == 0) {
      lose_connection();
      return schedule_retry();
    }
    // The stream has no message borders: 100000 bytes arrive in at least two calls, as one read
    // takes 65536 at most.
    std::string text(buffer_.data(), n);
    guarded_call([&] { observer_->on_data(text); }, "Socket client");
    if (connected_) read_more();
  });
}

void unix_socket_client_osx::send(std::string const& text) {
  std::lock_guard<std::mutex> state(state_mutex_);
  if (!queue_) return;
  // Whether a connection exists is judged when the task runs, so a text sent right after connect
  // may still be dropped.
  queue_->post([this, text] {
    if (stopping_ || !connected_) return;
    outgoing_.push_back(text);
    // Size 1 means no write is under way. With "a" and "b" sent in a row, "a" starts the writing
    // and its completion pops it and writes "b".
    if (outgoing_.size() == 1) write_next();
  });
}

void unix_socket_client_osx::write_next() {
  // Sends carry MSG_NOSIGNAL: a server that has gone is a failed write.
  boost::asio::async_write(*socket_, boost::asio::buffer(outgoing_.front()),
                           [this](const boost::system::error_code& ec, std::size_t) {
                             if (stopping_ || !connected_) return;
                             if (ec) {
                               log_error("[Socket client] failed on write\n");
                               // The connection is not ended here; a pending read that fails does
                               // that and starts the retry.
                               outgoing_.clear();
                               return;
                             }
                             outgoing_.pop_front();
                             if (!outgoing_.empty()) write_next();
                           });
}

void unix_socket_client_osx::lose_connection() {
  // Remembered so that on_disconnected follows an on_connected exactly once, even when a failed
  // read and disconnect both come here.
  bool was_connected = connected_;
  connected_ = false;
  outgoing_.clear();
  if (socket_) {
    boost::system::error_code ignored;
    socket_->close(ignored);
    socket_.reset();
  }
  if (was_connected) guarded_call([&] { observer_->on_disconnected(); }, "Socket client");
}

void unix_socket_client_osx::disconnect() {
  std::lock_guard<std::mutex> control(control_mutex_);
  std::unique_ptr<serial_queue> queue;
  {
    std::lock_guard<std::mutex> state(state_mutex_);
    // With queue_ gone, a send made during the closing reports returns at once. The lock is
    // released before run_sync, since such a send on the client thread would otherwise wait for it
    // forever.
    queue = std::move(queue_);
  }
  if (!queue) return;
  queue->run_sync([this] {
    // Set first, so that handlers still to run with an aborted operation return without retrying.
    stopping_ = true;
    if (retry_timer_) {
      retry_timer_->cancel();
      retry_timer_.reset();
    }
    lose_connection();
  });
  queue.reset();
  context_ = nullptr;
}

}  // namespace hvx::ipc
