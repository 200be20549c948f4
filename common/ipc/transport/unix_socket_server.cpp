// See unix_socket_server.h.
#include "common/ipc/transport/unix_socket_server.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "common/util/crypto.h"
#include "common/util/guarded_call.h"
#include "common/util/log.h"
#include "platform/listening_socket.h"

namespace hvx::ipc {
namespace {

using hvx::util::guarded_call;
using hvx::util::log_error;
using hvx::util::log_info;

// Serves one client at a time on a Unix-domain socket kept in a private folder. start makes a
// serial queue whose thread listens, accepts and reads; a newly admitted client replaces the
// served one. Incoming bytes are checked by sender before the observer sees them. Outgoing text is
// tried on the calling thread first, and what the socket does not take is queued for the queue's
// thread. out_mutex_ guards that output, state_mutex_ guards queue_ and listening_, and
// control_mutex_ keeps start and stop apart.
constexpr mode_t socket_mode = 0600;
constexpr mode_t folder_mode = 0700;

// The socket's folder must be ours and private: made 0700 when missing, set
// to 0700 when it is ours but open to others, refused when it is someone else's.
bool prepare_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  // The error is not looked at: if the parents are missing, the mkdir below fails and is logged.
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), folder_mode) != 0 && errno != EEXIST) {
    log_error("[Socket server] cannot create the socket folder [%s] [%s]\n", folder.c_str(),
              hvx::util::errno_text().c_str());
    return false;
  }
  struct stat st {};
  // lstat does not follow a symbolic link, so a link in the folder's place fails the directory
  // test, even one that points to a folder of ours. The owner is checked before the chmod below.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    log_error("[Socket server] unsafe socket folder [%s]\n", folder.c_str());
    return false;
  }
  // The mask keeps the set-id and sticky bits in the comparison: 0755 and 01700 both differ from
  // 0700 and are reset. It also mends a new folder whose mode the umask cut down.
  if ((st.st_mode & 07777) != folder_mode) {
    if (::chmod(folder.c_str(), folder_mode) != 0) {
      log_error("[Socket server] cannot make the socket folder private [%s] [%s]\n", folder.c_str(),
                hvx::util::errno_text().c_str());
      return false;
    }
    log_info("[Socket server] socket folder made private [%s]\n", folder.c_str());
  }
  return true;
}

}  // namespace

// --- connection ---

unix_socket_connection_mac::unix_socket_connection_mac(boost::asio::io_context& context, int fd,
                                                       server_port_observer& observer, closed_function on_closed,
                                                       sender_check check, socket_flow_limits limits)
    : observer_(observer),
      socket_(context),
      on_closed_(std::move(on_closed)),
      check_(std::move(check)),
      limits_(limits),
      stall_timer_(context),
      buffer_(unix_socket_server_mac::read_size) {
  boost::system::error_code ec;
  socket_.assign(boost::asio::local::stream_protocol(), fd, ec);
  // After a failed assign the descriptor still belongs to us. open_ stays false, which turns
  // start, send and close into no-ops.
  if (ec) {
    log_error("[Socket connection] Unable to create socket\n");
    ::close(fd);
    return;
  }
  open_ = true;
}

void unix_socket_connection_mac::start() { update_reading(); }

// The one place that decides between waiting for input and holding it back; it is called again
// after each event that can change the answer. It must run on the queue's thread, as waiting_ and
// stalled_ have no lock.
void unix_socket_connection_mac::update_reading() {
  if (!open_) return;
  if (may_read()) {
    if (stalled_) {
      stalled_ = false;
      stall_timer_.cancel();
    }
    // At most one wait is outstanding; a second would call read_ready twice for the same bytes.
    if (!waiting_) wait_readable();
    return;
  }
  // The timer runs from the start of the hold and is not extended. With a limit of 5000 ms, a
  // repeated hold after 3000 ms still leaves 2000 ms.
  if (stalled_) return;
  stalled_ = true;
  stall_timer_.expires_after(limits_.max_stall);
  stall_timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (ec || !self->open_ || !self->stalled_) return;
    log_error("[Socket connection] reading held back for %lld ms with %zu bytes unsent, closing the connection\n",
              static_cast<long long>(self->limits_.max_stall.count()), self->pending_output_.load());
    self->close();
  });
}

void unix_socket_connection_mac::wait_readable() {
  waiting_ = true;
  // Waits for readiness only and takes no bytes, so a hold can leave them in the socket and the
  // read itself can fetch the sender's credentials along with them.
  socket_.async_wait(boost::asio::socket_base::wait_read,
                     [self = shared_from_this()](const boost::system::error_code& ec) {
                       self->waiting_ = false;
                       if (!self->open_) return;
                       if (ec) return self->close();
                       self->read_ready();
                     });
}

void unix_socket_connection_mac::read_ready() {
  // A hold that came while the wait was outstanding: the bytes stay in the socket.
  if (!may_read()) return update_reading();
  std::optional<platform::peer_identity::credentials> sender;
  ssize_t n;
  do {
    n = platform::peer_identity::receive_from_sender(socket_.native_handle(), buffer_.data(), buffer_.size(),
                                                     MSG_DONTWAIT, sender);
  } while (n < 0 && errno == EINTR);
  // Readiness can turn out to be empty; waiting again is enough.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return update_reading();
  if (n <= 0) return close();  // end of stream or a failure
  // Whoever wrote these bytes must pass, not only whoever connected: the
  // socket may have been handed on to another process since.
  if (!check_ || !check_(sender)) return close();
  // A piece of the stream of at most read_size bytes, not necessarily a whole message.
  std::string text(buffer_.data(), static_cast<std::size_t>(n));
  auto self = shared_from_this();
  // sender->uid is read without a test, so check_ has to refuse an empty sender.
  guarded_call([&] { observer_.on_data_from(self, text, sender->uid); }, "Socket connection");
  // Runs after the observer, which may have closed the connection or held its reading by then.
  update_reading();
}

// May be called from any thread. Texts keep their order because the direct write is tried only
// while outgoing_ is empty, and the lock covers the whole call.
void unix_socket_connection_mac::send(std::string const& text) {
  if (text.empty()) return;
  std::lock_guard<std::mutex> lock(out_mutex_);
  if (!open_) return;
  std::size_t written = 0;
  if (outgoing_.empty()) {
    // Nothing waits before it: the sending thread writes what the socket
    // takes now. Sends carry MSG_NOSIGNAL: a client that has gone is a failed write.
    for (;;) {
      ssize_t n = ::send(socket_.native_handle(), text.data() + written, text.size() - written,
                         MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        written += static_cast<std::size_t>(n);
        if (written == text.size()) return;
        continue;
      }
      // An interrupted call has sent nothing, so the same rest is tried again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      log_error("[Socket connection] failed on write\n");
      // The rest of the text is dropped, but the connection is not closed here.
      return;
    }
  }
  // If the socket takes 6 of 10 bytes and then would block, written is 6 and the last 4 bytes are
  // queued; pending_output_ grows by 4.
  outgoing_.push_back(written == 0 ? text : text.substr(written));
  pending_output_ += outgoing_.back().size();
  // writing_ keeps a single chain of writes going, since two at once could mix their bytes. The
  // chain starts by a post, so that asynchronous work on socket_ begins on the queue's thread.
  if (!writing_) {
    writing_ = true;
    boost::asio::post(socket_.get_executor(), [self = shared_from_this()] { self->write_next(); });
  }
}

void unix_socket_connection_mac::hold_reading(bool hold) {
  // held_ belongs to the queue's thread. On that thread the change takes effect before this
  // returns, from another one only later.
  boost::asio::dispatch(socket_.get_executor(), [self = shared_from_this(), hold] {
    self->held_ = hold;
    self->update_reading();
  });
}

void unix_socket_connection_mac::write_next() {
  // The completion handler takes this lock again, which is possible because Asio does not call a
  // handler from inside async_write.
  std::lock_guard<std::mutex> lock(out_mutex_);
  if (!open_) return;
  if (outgoing_.empty()) {
    // Cleared under the same lock that send takes, so a text queued just before is seen here and
    // one queued just after starts a new chain.
    writing_ = false;
    return;
  }
  // The first text stays in place while it is written; senders queue behind it.
  boost::asio::async_write(socket_, boost::asio::buffer(outgoing_.front()),
                           [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                             {
                               std::lock_guard<std::mutex> lock(self->out_mutex_);
                               if (!self->open_) return;
                               if (ec) {
                                 log_error("[Socket connection] failed on write\n");
                                 self->outgoing_.clear();
                                 self->pending_output_ = 0;
                               } else {
                                 // The front text still has its full size here, so exactly what
                                 // send added is taken off again.
                                 self->pending_output_ -= self->outgoing_.front().size();
                                 self->outgoing_.pop_front();
                               }
                             }
                             // Called after a failure too: the queue is empty then, and this
                             // clears writing_.
                             self->write_next();
                             // Less unsent output may allow reading again and so end a stall.
                             self->update_reading();
                           });
}

// Runs on the queue's thread. The caller must hold a shared pointer to the connection, since
// on_closed_ may drop the server's own and shared_from_this is used after it.
void unix_socket_connection_mac::close() {
  {
    std::lock_guard<std::mutex> lock(out_mutex_);
    // A second close does nothing, so the observer hears of the end once.
    if (!open_) return;
    open_ = false;
    boost::system::error_code ignored;
    stall_timer_.cancel();
    // Closed under the lock, so that send cannot be using the descriptor while its number is freed
    // for another file.
    socket_.close(ignored);
    outgoing_.clear();
    writing_ = false;
    pending_output_ = 0;
  }
  if (on_closed_) on_closed_(this);
  auto self = shared_from_this();
  // Reported with out_mutex_ released: an observer that sends from here finds open_ false instead
  // of waiting on itself.
  guarded_call([&] { observer_.on_connection_closed(self); }, "Socket connection");
}

// --- server ---

std::unique_ptr<unix_socket_server_mac> unix_socket_server_mac::create(
    const std::string& path, const std::vector<std::string>& identifiers, const std::string& team_id,
    platform::peer_identity::credential_source credentials) {
  // Left without a value when there is no team; a team with no identifiers gives an empty list
  // instead, which is a different state.
  std::optional<std::vector<platform::peer_identity::requirement>> requirements;
  if (!team_id.empty()) {
    requirements.emplace();
    for (const std::string& identifier : identifiers) {
      int status = 0;
      auto required = platform::peer_identity::requirement::create(identifier, team_id, &status);
      if (!required) {
        log_error("[Socket security] failed to create signing requirement [%d]\n", status);
        // One requirement that cannot be built means no server at all, rather than one checking a
        // shorter list.
        return nullptr;
      }
      requirements->push_back(std::move(*required));
    }
    log_info("[Socket server] security enabled\n");
  } else {
    log_info("[Socket server] security disabled\n");
  }
  return std::unique_ptr<unix_socket_server_mac>(
      new unix_socket_server_mac(path, socket_peer_check(std::move(requirements), std::move(credentials))));
}

unix_socket_server_mac::unix_socket_server_mac(std::string path, socket_peer_check check)
    : path_(std::move(path)), check_(std::move(check)) {}

unix_socket_server_mac::~unix_socket_server_mac() { stop(); }

void unix_socket_server_mac::start(server_port_observer& observer) {
  std::lock_guard<std::mutex> control(control_mutex_);
  {
    std::lock_guard<std::mutex> state(state_mutex_);
    // Already started. queue_ is also kept when listening fails, so a new try needs a stop first.
    if (queue_) return;
  }
  observer_ = &observer;
  auto queue = std::make_unique<serial_queue>("socket_server");
  bool listening = false;
  // run_sync returns only once the block has run, which makes capturing the locals by reference
  // possible.
  queue->run_sync([&] {
    listening = listen_on_path(queue->context());
    // Before the first accept: a client taken at once is greeted on this
    // thread, whose sends must not find the server not yet listening.
    {
      std::lock_guard<std::mutex> state(state_mutex_);
      listening_ = listening;
    }
    if (listening) accept_next();
  });
  std::lock_guard<std::mutex> state(state_mutex_);
  queue_ = std::move(queue);
}

platform::hold_result unix_socket_server_mac::hold_path(const std::string& path,
                                                      const std::function<bool()>& stopped) {
  // The name's lock lies beside it: the folder is made when missing, as the log's folder makes it,
  // and checked and made private when the socket listens.
  std::error_code ec;
  // The error is not looked at here, as hold_name comes next in any case.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  return platform::hold_name(path, SOCK_STREAM, platform::name_lock_wait, stopped);
}

bool unix_socket_server_mac::listen_on_path(boost::asio::io_context& context) {
  // An empty path is refused with the same message.
  if (path_.empty() || path_.size() > platform::longest_socket_name) {
    log_error("[Socket server] socket path too long [%s]\n", path_.c_str());
    return false;
  }
  // A bare file name has an empty parent path, on which mkdir fails, so the path must name a
  // folder.
  if (!prepare_private_folder(std::filesystem::path(path_).parent_path())) return false;

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    log_error("[Socket server] socket error [%s]\n", hvx::util::errno_text().c_str());
    return false;
  }
  // Accepted sockets inherit it: every read then names the process that wrote it.
  if (int error = platform::peer_identity::pass_sender_credentials(fd); error != 0) {
    log_error("[Socket server] setsockopt error\n");
    ::close(fd);
    return false;
  }
  // The socket takes its name only once it listens, over a stale socket of an earlier run: a
  // client that finds the name is never refused between the bind and the listen.
  auto listening = platform::listen_under_name(fd, path_, socket_mode, listen_backlog);
  // On failure the descriptor is still ours to close, whichever step failed.
  if (listening.error != 0) {
    if (listening.refusal != platform::name_refusal::none) {
      log_error("[Socket server] %s\n", listening.why.c_str());
    } else if (std::strcmp(listening.step, "bind") == 0) {
      log_error("[Socket server] bind error\n");
    } else if (std::strcmp(listening.step, "listen") == 0) {
      log_error("[Socket server] listen error\n");
    } else {
      log_error("[Socket server] %s error [%s]\n", listening.step, std::strerror(listening.error));
    }
    ::close(fd);
    return false;
  }
  // Kept for as long as we listen; remove_own_file lets it go.
  name_ = std::move(listening.hold);
  socket_inode_ = listening.inode;
  boost::system::error_code ec;
  context_ = &context;
  acceptor_.emplace(context);
  acceptor_->assign(boost::asio::local::stream_protocol(), fd, ec);
  // accept_ready calls accept until nothing is left, and a blocking listener would hold the
  // queue's thread at that last call.
  if (!ec) acceptor_->non_blocking(true, ec);
  if (ec) {
    log_error("[Socket server] CFSocketCreateWithNative error\n");
    acceptor_.reset();
    ::close(fd);
    remove_own_file();
    return false;
  }
  return true;
}

void unix_socket_server_mac::remove_own_file() {
  // Only our own file, and before the name is let go: the next holder's stays.
  struct stat st {};
  // The inode tells our file from one that has since taken the same path. Zero means there is no
  // file of ours, so a repeated call unlinks nothing.
  if (socket_inode_ != 0 && ::lstat(path_.c_str(), &st) == 0 && st.st_ino == socket_inode_) {
    ::unlink(path_.c_str());
  }
  socket_inode_ = 0;
  name_.release();
}

void unix_socket_server_mac::accept_next() {
  acceptor_->async_wait(boost::asio::socket_base::wait_read, [this](const boost::system::error_code& ec) {
    // Closing or resetting the acceptor ends the wait with an error, which stops the accepting.
    if (ec || !acceptor_) return;
    accept_ready();
  });
}

void unix_socket_server_mac::accept_ready() {
  // Takes all waiting clients in one go. If two wait and both are admitted, the second replaces
  // the first.
  for (;;) {
    int fd = ::accept4(acceptor_->native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      int error = errno;
      // The interruption, or a client that left before it was accepted, says nothing about the
      // next one in the queue.
      if (error == EINTR || error == ECONNABORTED) continue;
      if (platform::accept_backoff::is_exhaustion(error)) {
        // The client stays queued and the socket readable: pause instead of spinning.
        bool first = false;
        auto pause = backoff_.failed(first);
        if (first) {
          log_error("[Socket server] accept error [%s], trying again in pauses of up to %lld ms\n",
                    std::strerror(error), static_cast<long long>(platform::accept_backoff::longest_pause.count()));
        }
        // Only the timer leads back to accepting; waiting for readability as well would fire at
        // once.
        backoff_timer_.emplace(*context_, pause);
        backoff_timer_->async_wait([this](const boost::system::error_code& ec) {
          if (!ec && acceptor_) accept_ready();
        });
        return;
      }
      if (error == EAGAIN || error == EWOULDBLOCK) {
        backoff_.drained();
      } else {
        log_error("[Socket server] accept error [%s]\n", std::strerror(error));
      }
      // Other errors are logged and end this round, and the next readiness starts a new one.
      break;
    }
    backoff_.succeeded();
    admit(fd);
  }
  accept_next();
}

void unix_socket_server_mac::admit(int fd) {
  // What the accept check learns of the connecting process serves its reads.
  auto senders = std::make_shared<socket_peer_check::sender_cache>();
  // Checked before the served client is touched, so a refused newcomer cannot push it out.
  if (!check_.admit(fd, *senders)) {
    ::close(fd);  // the served client, if any, stays
    return;
  }
  if (current_) {
    // Moved out first: the pointer keeps the old connection alive during close, and its closing
    // callback finds nothing left to reset.
    auto previous = std::move(current_);
    previous->close();
  }
  auto connection = std::make_shared<unix_socket_connection_mac>(
      *context_, fd, *observer_,
      [this](unix_socket_connection_mac* closed) {
        // Compared by address, so that only the connection being served can clear current_.
        if (current_.get() == closed) current_.reset();
      },
      [this, senders](const std::optional<platform::peer_identity::credentials>& sender) {
        return check_.admit_sender(*senders, sender);
      },
      limits_);
  current_ = connection;
  guarded_call([&] { observer_->on_connection_opened(connection, 0); }, "Socket server");
  // Reading begins only after the observer was told of the connection, so no data can come before
  // the opening.
  connection->start();
}

void unix_socket_server_mac::stop() {
  std::lock_guard<std::mutex> control(control_mutex_);
  std::unique_ptr<serial_queue> queue;
  {
    std::lock_guard<std::mutex> state(state_mutex_);
    queue = std::move(queue_);
    // Sends stop here, before the connection is closed, so one made from the closing report is
    // dropped.
    listening_ = false;
  }
  if (!queue) return;
  // state_mutex_ is free again by now: the observer may call send on the queue's thread, which
  // takes that lock.
  queue->run_sync([this] {
    if (current_) {
      auto connection = std::move(current_);
      connection->close();
    }
    // Destroying the timer cancels a pending accept pause.
    backoff_timer_.reset();
    if (acceptor_) {
      boost::system::error_code ignored;
      acceptor_->close(ignored);
      acceptor_.reset();
      // Reached only if we were listening, and after the listener is closed, so the name is given
      // up last.
      remove_own_file();
    }
  });
  // The queue goes after everything that used its context has been closed.
  queue.reset();
}

void unix_socket_server_mac::send(std::weak_ptr<generic_connection> connection, std::string const& text) {
  std::lock_guard<std::mutex> state(state_mutex_);
  if (!listening_) return;
  // The shared pointer keeps the target alive for the call, even if the queue's thread closes it
  // meanwhile; its own send then finds it closed and drops the text.
  if (auto target = connection.lock()) {
    target->send(text);
  } else {
    log_error("[Socket server] Cannot send command as connection handle was terminated\n");
  }
}

}  // namespace hvx::ipc
