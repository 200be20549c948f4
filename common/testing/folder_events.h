// Test support: what happened in a folder (inotify), event by event, so that a test can wait for
// a process's step on a file (a create, a rename, a close) or check the order of its steps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace hvx::testing {

class folder_events {
 public:
  // Records the events of `mask` (IN_CREATE, IN_CLOSE_NOWRITE, ...) from now on.
  folder_events(const std::filesystem::path& folder, std::uint32_t mask);
  ~folder_events();
  folder_events(const folder_events&) = delete;
  folder_events& operator=(const folder_events&) = delete;

  // Every event so far, in order, as the entry's name and the event's mask (the kernel queues
  // them as the calls are made, so a call that has returned has its events here).
  const std::vector<std::pair<std::string, std::uint32_t>>& events();
  // How many of them are of `name` with any bit of `mask`.
  std::size_t count(const std::string& name, std::uint32_t mask);

 private:
  int fd_ = -1;
  std::vector<std::pair<std::string, std::uint32_t>> events_;
};

}  // namespace hvx::testing
