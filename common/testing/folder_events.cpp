// See folder_events.h.
#include "common/testing/folder_events.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace hvx::testing {

// Watches one folder through a non-blocking inotify descriptor and collects its events in a list
// that only grows. Reading happens on demand: count() goes through events(), which first drains
// the kernel's queue, so both see what was queued up to the call.
folder_events::folder_events(const std::filesystem::path& folder, std::uint32_t mask)
    : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  EXPECT_GE(fd_, 0) << std::strerror(errno);
  EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), mask), 0) << folder << ": " << std::strerror(errno);
}

folder_events::~folder_events() {
  if (fd_ >= 0) ::close(fd_);
}

const std::vector<std::pair<std::string, std::uint32_t>>& folder_events::events() {
  alignas(inotify_event) char buffer[4096];
  ssize_t got;
  // An empty queue makes the read fail with EAGAIN instead of waiting, which ends the loop.
  while (fd_ >= 0 && (got = ::read(fd_, buffer, sizeof buffer)) > 0) {
    for (char* at = buffer; at < buffer + got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      events_.emplace_back(event->len > 0 ? event->name : "", event->mask);
      // Records vary in size: len covers the name with its padding, and is 0 for an event on the
      // folder itself.
      at += sizeof(inotify_event) + event->len;
    }
  }
  return events_;
}

std::size_t folder_events::count(const std::string& name, std::uint32_t mask) {
  const auto& all = events();
  return static_cast<std::size_t>(
      std::count_if(all.begin(), all.end(), [&](const auto& e) { return e.first == name && (e.second & mask) != 0; }));
}

}  // namespace hvx::testing
