// Test support: a process out of descriptors, for as long as the object lives. The soft
// RLIMIT_NOFILE is lowered to just above the highest descriptor open, and every free number below
// it is taken, so that the next open, socket or pipe of any thread fails with EMFILE as it does
// in a process that has run out of them. What was open before stays usable.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace hvx::testing {

class descriptors_used_up {
 public:
  descriptors_used_up() {
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    }
    rlimit tight{static_cast<rlim_t>(highest) + 1, saved_.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &tight) != 0) return;
    lowered_ = true;
    for (int fd = ::dup(2); fd >= 0; fd = ::dup(2)) fillers_.push_back(fd);
  }
  ~descriptors_used_up() { release(); }
  descriptors_used_up(const descriptors_used_up&) = delete;
  descriptors_used_up& operator=(const descriptors_used_up&) = delete;

  // Whether the limit holds: false when it could not be lowered.
  bool holding() const { return lowered_; }

  // Gives the descriptors back and restores the limit.
  void release() {
    for (int fd : fillers_) ::close(fd);
    fillers_.clear();
    if (lowered_) ::setrlimit(RLIMIT_NOFILE, &saved_);
    lowered_ = false;
  }

 private:
  rlimit saved_{};
  bool lowered_ = false;
  std::vector<int> fillers_;
};

}  // namespace hvx::testing
