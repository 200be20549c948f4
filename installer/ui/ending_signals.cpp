// The signals that end the installer; see ending_signals.h.
#include "installer/ui/ending_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <system_error>
#include <thread>

namespace hvx::installer::ui {

namespace {

constexpr int ending[] = {SIGINT, SIGTERM, SIGHUP};

// The pipe's ends: the handler writes, the main thread reads.
int pipe_ends[2] = {-1, -1};

// What watch() was given; only the main thread touches it.
std::function<void(int)>& watcher() {
  static auto* on_signal = new std::function<void(int)>();
  return *on_signal;
}

// The first signal's number waiting in the pipe, else 0.
int take_signal() {
  unsigned char number = 0;
  ssize_t n = 0;
  do {
    n = ::read(pipe_ends[0], &number, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1 ? number : 0;
}

// Only write(2), which is async-signal-safe; errno as it was. A full pipe
// drops the byte: one that waits is enough.
void on_ending_signal(int signal) {
  int const saved = errno;
  unsigned char const number = static_cast<unsigned char>(signal);
  [[maybe_unused]] ssize_t const written = ::write(pipe_ends[1], &number, 1);
  errno = saved;
}

}  // namespace

void ending_signals::catch_them() {
  if (pipe_ends[0] >= 0 || ::pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = on_ending_signal;
  sigemptyset(&action.sa_mask);
  // The other threads' calls go on where they were.
  action.sa_flags = SA_RESTART;
  for (int signal : ending) {
    // One ignored by whoever started the installer (nohup's SIGHUP) stays so.
    struct sigaction inherited {};
    if (::sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

void ending_signals::watch(std::function<void(int)> on_signal) {
  if (pipe_ends[0] < 0) return;
  watcher() = std::move(on_signal);
  auto* notifier = new QSocketNotifier(pipe_ends[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
    int const number = take_signal();
    // Each one, as it comes: the first may leave the run to end later (an
    // install script's end), and a second then ends it at once.
    if (number != 0) watcher()(number);
  });
}

void ending_signals::while_working(const std::function<void()>& work) {
  int done[2] = {-1, -1};
  if (pipe_ends[0] < 0 || !watcher() || ::pipe2(done, O_CLOEXEC) != 0) {
    work();
    return;
  }
  // What the work throws comes out here, on the main thread, as it would without the thread.
  std::exception_ptr thrown;
  std::thread worker;
  try {
    worker = std::thread([&work, &thrown, end = done[1]] {
      try {
        work();
      } catch (...) {
        thrown = std::current_exception();
      }
      ::close(end);
    });
  } catch (const std::system_error&) {
    // No thread to be had: the work runs here, as it did before the signals could end it.
    ::close(done[0]);
    ::close(done[1]);
    work();
    return;
  }
  for (;;) {
    pollfd waits[2] = {{pipe_ends[0], POLLIN, 0}, {done[0], POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (waits[0].revents & POLLIN) {
      // It ends the process: the work ends with it, wherever it is.
      if (int const number = take_signal(); number != 0) watcher()(number);
    }
    if (waits[1].revents != 0) break;
  }
  worker.join();
  ::close(done[0]);
  if (thrown) std::rethrow_exception(thrown);
}

void ending_signals::end_by(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

}  // namespace hvx::installer::ui
