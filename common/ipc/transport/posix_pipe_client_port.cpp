// See posix_pipe_client_port.h.
#include "common/ipc/transport/posix_pipe_client_port.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "common/util/guarded_call.h"
#include "common/util/log.h"
#include "common/util/thread_retry.h"
#include "common/util/thread_start.h"
#include "platform/files.h"

namespace hvx::ipc {

// Parses two descriptor texts, opens a channel over them and runs one reader thread that hands
// each chunk read to an observer. The order is create, connect, disconnect: connect either starts
// the reader or leaves a retry in start_, and disconnect withdraws that retry before it stops and
// joins the reader. mutex_ covers the reader, the retry and the stop flag, while has_reader_ is
// atomic so that write can test it without the lock.
bool parse_descriptor(const std::string& text, int& fd) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtol does not clear errno on success, so a stale ERANGE would make a good number look out of
  // range.
  errno = 0;
  long value = std::strtol(begin, &end, 10);
  // Where long has 64 bits, 3000000000 parses without ERANGE and only the INT_MAX test refuses it.
  // A refused text leaves fd as it was.
  if (end == begin || errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
  fd = static_cast<int>(value);
  return true;
}

std::unique_ptr<posix_pipe_client_port> posix_pipe_client_port::create(const std::string& read_text,
                                                                       const std::string& write_text) {
  int read_fd = -1;
  int write_fd = -1;
  if (!parse_descriptor(read_text, read_fd) || !parse_descriptor(write_text, write_fd)) {
    hvx::util::log_error("wrong file descriptors [%s][%s]\n", read_text.c_str(), write_text.c_str());
    return nullptr;
  }
  auto channel = pipe_channel::create_from_fds(read_fd, write_fd);
  if (!channel) return nullptr;
  return std::unique_ptr<posix_pipe_client_port>(new posix_pipe_client_port(std::move(channel)));
}

posix_pipe_client_port::~posix_pipe_client_port() {
  // The reader thread uses channel_, so it is joined before the descriptors are closed.
  disconnect();
  channel_->close();
}

void posix_pipe_client_port::connect(client_port_observer& observer) {
  std::lock_guard lock(mutex_);
  if (reader_.joinable() || start_) return;
  // Set before the thread starts, so that an observer answering from on_connected can already
  // write.
  has_reader_.store(true);
  stopping_ = false;
  auto body = [this, &observer] {
    platform::set_current_thread_name("pipe_reader");
    hvx::util::guarded_call([&] { loop(observer); }, "pipe_reader");
  };
  std::string refusal;
  if (hvx::util::try_start_thread(reader_, body, &refusal)) return;
  // A reader the system refuses (a task limit reached) is asked for again on the jobs' timer;
  // what the parent writes meanwhile waits in the pipe.
  start_ = std::make_unique<hvx::util::thread_start_retry>(
      "the pipe's reader", "the parent's requests", refusal,
      hvx::util::thread_start_retry::start_of(mutex_, stopping_, reader_, std::move(body)));
}

void posix_pipe_client_port::loop(client_port_observer& observer) {
  observer.on_connected();
  channel_->read_loop([&](const std::string& text) {
    hvx::util::guarded_call([&] { observer.on_data(text); }, "pipe_reader");
  });
  observer.on_disconnected();
}

void posix_pipe_client_port::disconnect() {
  // Joined outside the lock: the reader may be sending an answer meanwhile.
  std::thread reader;
  std::unique_ptr<hvx::util::thread_start_retry> start;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    start = std::move(start_);
  }
  // Outside the lock, which a try under way takes.
  start.reset();
  {
    // Locked a second time because a try under way when start_ was moved out may have filled
    // reader_ since then.
    std::lock_guard lock(mutex_);
    has_reader_.store(false);
    if (!reader_.joinable()) return;
    reader = std::move(reader_);
  }
  // Stopping the channel ends read_loop; without it the join would last until the parent closed
  // its end.
  channel_->stop();
  reader.join();
}

bool posix_pipe_client_port::write(const std::string& text) {
  if (!has_reader_.load()) return false;
  return channel_->write(text);
}

}  // namespace hvx::ipc
