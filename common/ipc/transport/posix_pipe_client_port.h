// The child's side of the two pipes its parent started it with: a client port
// that reads the one descriptor on a thread of its own and writes the other.
// The descriptors come as texts from the command line.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/ipc/transport/client_port.h"
#include "common/ipc/transport/pipe_channel.h"
#include "common/util/thread_retry.h"

namespace hvx::ipc {

class posix_pipe_client_port : public client_port {
 public:
  // Each text must begin with a decimal number (blanks and a sign before it
  // allowed, anything after it ignored). Nothing, with the error line "wrong
  // file descriptors [<read>][<write>]", when one does not. The reader is not
  // started yet.
  static std::unique_ptr<posix_pipe_client_port> create(const std::string& read_text, const std::string& write_text);
  // Disconnects, then closes both descriptors.
  ~posix_pipe_client_port() override;

  // Starts the reader, which reports on_connected, every chunk read, and
  // on_disconnected when the pipe ends or the port is disconnected. A second
  // call while a reader exists does nothing. A reader the system refuses (a
  // task limit reached) is asked for again on the jobs' timer; never throws.
  void connect(client_port_observer& observer) override;
  // Stops and joins the reader; not from the reader itself.
  void disconnect() override;
  // Writes the whole text while a reader exists; nothing otherwise.
  void send(const std::string& text) override { write(text); }
  // The same, with the channel's answer: false when nothing could be written.
  bool write(const std::string& text);

  int read_fd() const { return channel_->read_fd(); }
  int write_fd() const { return channel_->write_fd(); }

 private:
  explicit posix_pipe_client_port(std::unique_ptr<pipe_channel> channel) : channel_(std::move(channel)) {}
  void loop(client_port_observer& observer);

  std::unique_ptr<pipe_channel> channel_;
  std::mutex mutex_;  // over the reader, its start and the stop
  std::thread reader_;
  bool stopping_ = false;
  std::unique_ptr<hvx::util::thread_start_retry> start_;  // while the system refuses the reader
  std::atomic<bool> has_reader_{false};
};

// The decimal number at the start of a text, as strtol reads it; false when
// there is none.
bool parse_descriptor(const std::string& text, int& fd);

}  // namespace hvx::ipc
