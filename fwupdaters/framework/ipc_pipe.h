// The parent's two pipes: the one the updater reports on and the one it watches, the watchdog
// that ends the process when the parent goes away, and the thin system-call wrappers and error
// text the framework shares.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <stdio.h>

namespace hvx {

std::string errno_to_string();
int posix_fileno(FILE* stream);
int posix_pipe(int fds[2]);  // both ends close-on-exec
int posix_dup(int fd);
int posix_dup2(int fd, int target);
int posix_close(int fd);
FILE* posix_fdopen(int fd, const char* mode);

class ipc_pipe {
 public:
  // The descriptor as decimal text (leading blanks, a sign, trailing characters allowed);
  // throws "wrong file descriptor <text>" when no number starts it.
  explicit ipc_pipe(const std::string& descriptor);
  ~ipc_pipe();
  ipc_pipe(const ipc_pipe&) = delete;
  ipc_pipe& operator=(const ipc_pipe&) = delete;
  ipc_pipe(ipc_pipe&& other) noexcept;

  int get_fd() const { return m_fd; }
  // Throws "pipe close <error>" and keeps the descriptor when the close fails.
  void close();

 protected:
  int m_fd = -1;
};

class ipc_write_pipe : public ipc_pipe {
 public:
  using ipc_pipe::ipc_pipe;
  // Writes all of `text`; throws "pipe write <error>".
  std::size_t write(const std::string& text);
  // Moves the descriptor to a close-on-exec duplicate numbered 3 or above, so that diverting
  // standard output or error (-o 1, -o 2) never diverts the channel itself. A descriptor that
  // is not open stays as it is (its first write fails).
  void move_off_standard_streams();
};

class ipc_read_pipe : public ipc_pipe {
 public:
  using ipc_pipe::ipc_pipe;
  // One read: the count, -1 at end of file; throws "pipe read <error>".
  int read(char* buffer, int size);
  // False once the other end hung up or the descriptor is not open; data waiting is no
  // hang-up. Throws "pipe available <error>".
  bool available() const;
};

// Watches the parent's pipe from a thread of its own, five times a second, and ends the
// process with exit status 1 once it hangs up. Destroying it stops the thread at once.
class ipc_watchdog {
 public:
  explicit ipc_watchdog(const std::string& descriptor);
  ~ipc_watchdog();
  ipc_watchdog(const ipc_watchdog&) = delete;
  ipc_watchdog& operator=(const ipc_watchdog&) = delete;

 private:
  void loop(ipc_read_pipe pipe);

  bool m_stop = false;
  std::mutex m_mutex;
  std::condition_variable m_condition;
  std::thread m_thread;
};

// Runs on the watchdog's thread just before it ends the process, while other threads may still
// be logging: the adapter's logger flushes its open file here under its own lock and takes no
// write after it (a line written between the hook and the end could leave half a line in the
// file when it fills the buffer). The process then ends with _exit(1), running no exit handlers
// or static destructors under the threads still using them. An empty hook clears it; a hook is
// never cleared while it runs.
void set_watchdog_flush_hook(std::function<void()> hook);

// Ends the process as the watchdog does: the flush hook, then _exit(1).
[[noreturn]] void end_process_after_parent_left();

}  // namespace hvx
