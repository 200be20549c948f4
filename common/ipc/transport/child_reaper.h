// Waits for the children that no one waits for any more (stopped or dropped
// subprocesses), so that no ended child is left behind as a zombie.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/util/thread_retry.h"

namespace hvx::ipc {

class child_reaper {
 public:
  static child_reaper& instance();
  // False once the process's static objects are being destroyed and the
  // reaper has gone; the exiting process's children are then left to init.
  static bool available();

  // Takes the child over: it is waited for, by its pid only, once it ends.
  void adopt(pid_t pid);

  ~child_reaper();
  child_reaper(const child_reaper&) = delete;
  child_reaper& operator=(const child_reaper&) = delete;

 private:
  struct child {
    pid_t pid;
    int pidfd;  // -1 where the kernel has no pidfd: then the reaper polls
  };

  child_reaper();
  void loop();
  void wake();
  void reap_ended();

  std::mutex mutex_;
  std::vector<child> children_;
  bool stopping_ = false;
  int wake_read_ = -1;
  int wake_write_ = -1;
  std::thread thread_;
  std::unique_ptr<hvx::util::thread_start_retry> start_;
};

}  // namespace hvx::ipc
