// One anonymous pipe with a second "stop" pipe: a blocking read loop that a
// write to the stop pipe ends, and a write that completes partial transfers.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "common/util/non_copyable.h"

namespace hvx::ipc {

class pipe_channel : private hvx::util::non_copyable {
 public:
  using text_function = std::function<void(std::string const&)>;

  // A new data pipe and stop pipe, all close-on-exec; nothing on failure (logged).
  static std::unique_ptr<pipe_channel> create();
  // Adopts the data descriptors (made close-on-exec) and adds a stop pipe;
  // nothing when the stop pipe cannot be made. The child side of a
  // subprocess uses it with the descriptors from its command line.
  static std::unique_ptr<pipe_channel> create_from_fds(int read_fd, int write_fd);

  ~pipe_channel();

  // Hands every read (at most 65536 bytes) to the function as it comes;
  // returns when stopped, at end of stream or on a read failure.
  void read_loop(const text_function& on_text);
  // Writes the whole text; false (logged) on failure, a closed pipe included.
  bool write(std::string const& text);
  // Ends a running read_loop from another thread.
  void stop();

  void close();
  void close_read();
  void close_write();

  // -1 once closed.
  int read_fd() const { return read_fd_; }
  int write_fd() const { return write_fd_; }

  static constexpr std::size_t read_size = 65536;

 private:
  pipe_channel(int read_fd, int write_fd, int stop_read_fd, int stop_write_fd);
  static void close_fd(std::atomic<int>& fd);

  std::atomic<int> read_fd_;
  std::atomic<int> write_fd_;
  std::atomic<int> stop_read_fd_;
  std::atomic<int> stop_write_fd_;
};

}  // namespace hvx::ipc
