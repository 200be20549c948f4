// See log_redirection.h.
#include "fwupdaters/framework/log_redirection.h"

#include <fcntl.h>
#include <stdio_ext.h>

#include <cstring>

#include "fwupdaters/framework/ipc_pipe.h"
#include "fwupdaters/framework/updater.h"

namespace hvx {

namespace {

// At most this many characters per piece: a longer line arrives in several.
constexpr int line_buffer_size = 1023;

// How many bytes at the end of `piece` begin a UTF-8 sequence that the next piece may still
// complete (0 to 3).
std::size_t incomplete_utf8_tail(const char* piece, std::size_t length) {
  for (std::size_t back = 1; back <= 3 && back <= length; ++back) {
    const auto byte = static_cast<unsigned char>(piece[length - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    std::size_t needed = 0;
    if (byte >= 0xC2 && byte <= 0xDF) needed = 2;
    else if (byte >= 0xE0 && byte <= 0xEF) needed = 3;
    else if (byte >= 0xF0 && byte <= 0xF4) needed = 4;
    return needed > back ? back : 0;
  }
  return 0;
}

}  // namespace

redirected_stream::redirected_stream(FILE* stream, line_callback callback)
    : m_stream(stream), m_callback(std::move(callback)) {
  if (stream == nullptr) throw updater_exception("no stream to redirect");
  // What was printed before goes to the first destination.
  std::fflush(stream);
  m_fd = posix_fileno(stream);
  m_saved_fd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 3);
  int ends[2];
  if (posix_pipe(ends) != 0) {
    const std::string error = errno_to_string();
    if (m_saved_fd >= 0) posix_close(m_saved_fd);
    throw updater_exception("posix_pipe: " + error);
  }
  if (posix_dup2(ends[1], m_fd) < 0) {
    const std::string error = errno_to_string();
    posix_close(ends[0]);
    posix_close(ends[1]);
    if (m_saved_fd >= 0) posix_close(m_saved_fd);
    throw updater_exception("posix_dup2: " + error);
  }
  if (posix_close(ends[1]) != 0) {
    const std::string error = errno_to_string();
    posix_dup2(m_saved_fd, m_fd);
    posix_close(ends[0]);
    if (m_saved_fd >= 0) posix_close(m_saved_fd);
    throw updater_exception("posix_close: " + error);
  }
  m_reader = posix_fdopen(ends[0], "r");
  if (m_reader == nullptr) {
    const std::string error = errno_to_string();
    posix_dup2(m_saved_fd, m_fd);
    posix_close(ends[0]);
    if (m_saved_fd >= 0) posix_close(m_saved_fd);
    throw updater_exception("posix_fdopen: " + error);
  }
  // A pipe makes standard output block-buffered: each line leaves at its line feed instead.
  if (stream == stdout) {
    m_was_line_buffered = __flbf(stream) != 0;
    ::setvbuf(stream, nullptr, _IOLBF, BUFSIZ);
  }
  const auto refused = start_framework_thread(m_thread, [this] { reading_loop(); },
                                              stream == stdout ? "the capture of standard output"
                                                               : "the capture of standard error");
  if (refused.empty()) return;
  // Without its reader the diversion is undone first, so that what the stream takes (the
  // exception's own line among it) still goes out.
  posix_dup2(m_saved_fd, m_fd);
  posix_close(m_saved_fd);
  std::fclose(m_reader);
  if (stream == stdout && !m_was_line_buffered) ::setvbuf(stream, nullptr, _IOFBF, BUFSIZ);
  throw no_thread_exception(refused);
}

redirected_stream::~redirected_stream() {
  if (!m_thread.joinable()) return;
  std::fflush(stdout);
  std::fflush(stderr);
  posix_dup2(m_saved_fd, m_fd);
  posix_close(m_saved_fd);
  m_thread.join();
  std::fclose(m_reader);
  if (m_stream == stdout && !m_was_line_buffered) ::setvbuf(m_stream, nullptr, _IOFBF, BUFSIZ);
}

void redirected_stream::reading_loop() {
  char buffer[line_buffer_size];
  std::size_t carried = 0;
  for (;;) {
    if (std::fgets(buffer + carried, line_buffer_size - static_cast<int>(carried), m_reader) == nullptr) break;
    std::size_t length = carried + std::strlen(buffer + carried);
    carried = 0;
    // A piece cut inside a character leaves the character's first bytes to the next piece.
    if (length == line_buffer_size - 1 && buffer[length - 1] != '\n') {
      carried = incomplete_utf8_tail(buffer, length);
      length -= carried;
    }
    std::string line;
    line.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
      if (buffer[i] != '\n' && buffer[i] != '\r') line.push_back(buffer[i]);
    }
    if (carried > 0) std::memmove(buffer, buffer + length, carried);
    try {
      if (m_callback) m_callback(line);
    } catch (...) {
      // The parent's pipe failed: the lines still go somewhere, so writers never block.
    }
  }
  if (carried > 0) {
    try {
      if (m_callback) m_callback(std::string(buffer, carried));
    } catch (...) {
    }
  }
}

log_redirection::log_redirection(redirected_stream::line_callback on_stdout,
                                 redirected_stream::line_callback on_stderr)
    : m_stdout(stdout, std::move(on_stdout)), m_stderr(stderr, std::move(on_stderr)) {}

// Members go in reverse order: standard error first, then standard output.
log_redirection::~log_redirection() = default;

}  // namespace hvx
