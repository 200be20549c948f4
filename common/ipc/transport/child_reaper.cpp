// See child_reaper.h.
#include "common/ipc/transport/child_reaper.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "common/util/log.h"
#include "common/util/thread_start.h"
#include "platform/files.h"

namespace hvx::ipc {
namespace {

// How often children without a pidfd are looked at.
constexpr int poll_period_ms = 100;

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  return -1;
#endif
}

// Constant-initialised, so it outlives every static object.
std::atomic<bool> reaper_gone{false};

}  // namespace

bool child_reaper::available() { return !reaper_gone.load(); }

child_reaper& child_reaper::instance() {
  static child_reaper reaper;
  return reaper;
}

child_reaper::child_reaper() {
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
    wake_read_ = wake[0];
    wake_write_ = wake[1];
  }
  // While the system refuses the thread, the children adopted wait to be reaped.
  using outcome = hvx::util::thread_start_retry::outcome;
  start_ = std::make_unique<hvx::util::thread_start_retry>(
      "the child reaper", "the ended children", [this](std::string& refusal) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return outcome::unwanted;
        return hvx::util::try_start_thread(thread_, [this] { loop(); }, &refusal) ? outcome::started
                                                                                   : outcome::refused;
      });
}

child_reaper::~child_reaper() {
  reaper_gone = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  start_.reset();
  wake();
  if (thread_.joinable()) thread_.join();
  for (const child& c : children_) {
    if (c.pidfd >= 0) ::close(c.pidfd);
  }
  if (wake_read_ >= 0) ::close(wake_read_);
  if (wake_write_ >= 0) ::close(wake_write_);
}

void child_reaper::adopt(pid_t pid) {
  if (pid <= 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    children_.push_back({pid, open_pidfd(pid)});
  }
  wake();
}

void child_reaper::wake() {
  if (wake_write_ >= 0) (void)!::write(wake_write_, "w", 1);
}

void child_reaper::loop() {
  platform::set_current_thread_name("child_reaper");
  for (;;) {
    std::vector<pollfd> watched;
    watched.push_back({wake_read_, POLLIN, 0});
    bool polling = wake_read_ < 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      for (const child& c : children_) {
        if (c.pidfd >= 0) {
          watched.push_back({c.pidfd, POLLIN, 0});
        } else {
          polling = true;
        }
      }
    }
    ::poll(watched.data(), watched.size(), polling ? poll_period_ms : -1);
    char drain[64];
    while (wake_read_ >= 0 && ::read(wake_read_, drain, sizeof drain) > 0) {
    }
    reap_ended();
  }
}

void child_reaper::reap_ended() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = children_.begin(); it != children_.end();) {
    int status = 0;
    pid_t result = ::waitpid(it->pid, &status, WNOHANG);
    if (result == 0) {
      ++it;
      continue;
    }
    if (result == it->pid) {
      if (WIFEXITED(status)) {
        hvx::util::log_info("subprocess [%d] exited with status %d\n", it->pid, WEXITSTATUS(status));
      } else if (WIFSIGNALED(status)) {
        hvx::util::log_info("subprocess [%d] ended by signal %d\n", it->pid, WTERMSIG(status));
      }
    }
    // Reaped now, or already by someone else (ECHILD): either way it is gone.
    if (it->pidfd >= 0) ::close(it->pidfd);
    it = children_.erase(it);
  }
}

}  // namespace hvx::ipc
