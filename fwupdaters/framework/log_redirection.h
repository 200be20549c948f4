// The capture of everything the process prints: a standard stream diverted at descriptor level
// into a pipe, read back line by line on a thread of its own and handed to a callback.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include <stdio.h>

namespace hvx {

class redirected_stream {
 public:
  using line_callback = std::function<void(const std::string&)>;

  // Throws updater_exception ("no stream to redirect", "posix_pipe: ", "posix_dup2: ",
  // "posix_close: ", "posix_fdopen: ") when the diversion cannot be made, and
  // no_thread_exception, with the stream as it was, when its reader gets no thread.
  redirected_stream(FILE* stream, line_callback callback);
  // Flushes the stream, restores its first destination and passes on every line still in
  // the pipe before it returns.
  ~redirected_stream();
  redirected_stream(const redirected_stream&) = delete;
  redirected_stream& operator=(const redirected_stream&) = delete;

 private:
  void reading_loop();

  FILE* m_stream = nullptr;
  int m_fd = -1;
  int m_saved_fd = -1;
  FILE* m_reader = nullptr;
  line_callback m_callback;
  bool m_was_line_buffered = false;
  std::thread m_thread;
};

class log_redirection {
 public:
  log_redirection(redirected_stream::line_callback on_stdout, redirected_stream::line_callback on_stderr);
  // Standard error's diversion ends first, then standard output's.
  ~log_redirection();

 private:
  redirected_stream m_stdout;
  redirected_stream m_stderr;
};

}  // namespace hvx
