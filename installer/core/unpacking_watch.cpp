// The folder the progress measures; see unpacking_watch.h.
#include "installer/core/unpacking_watch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "installer/core/logging.h"

namespace hvx::installer {

namespace {

bool is_folder(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

unpacking_watch::unpacking_watch(const std::filesystem::path& staging, const std::filesystem::path& target)
    : staging_(staging), target_(target) {
  auto const applications = target.parent_path();
  staging_stood_ = is_folder(staging_);
  target_stood_ = is_folder(target_);
  fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  // The staging folder is made (mkdir), the new bundle comes in a rename:
  // entries of the Applications folder itself, a handful in a run.
  if (fd_ >= 0 && ::inotify_add_watch(fd_, applications.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR) >= 0) return;
  int const error = errno;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // A folder that is not there holds nothing from before: no harm done.
  if (error != ENOENT) {
    KLOG_ERROR("InstallingViewController failed to watch the Applications folder [%d]\n", error);
  }
}

unpacking_watch::~unpacking_watch() {
  if (fd_ >= 0) ::close(fd_);
}

void unpacking_watch::advance(stage to) {
  if (to <= stage_) return;
  stage_ = to;
  // The page's own knowledge of what it measures, each in one line as it comes.
  if (stage_ == stage::unpacking) {
    KLOG_INFO("InstallingViewController this installation's staging folder stands [%s]: the progress measures the "
              "bundle unpacked into it\n",
              staging_.c_str());
  } else {
    KLOG_INFO("InstallingViewController the new bundle stands in its place [%s]: the progress measures it there\n",
              target_.c_str());
  }
}

std::uint64_t unpacking_watch::measure(const std::function<std::uint64_t(const std::filesystem::path&)>& size_of) {
  for (;;) {
    auto const at = take_events();
    auto const place = measured();
    std::uint64_t const size = place ? size_of(*place) : 0;
    if (take_events() == at) return size;
  }
}

unpacking_watch::stage unpacking_watch::take_events() {
  if (fd_ < 0) {
    if (!target_stood_ && is_folder(target_)) {
      advance(stage::placed);
    } else if (!staging_stood_ && is_folder(staging_)) {
      advance(stage::unpacking);
    }
    return stage_;
  }
  auto const staging_name = staging_.filename().string();
  auto const target_name = target_.filename().string();
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    ssize_t const n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      auto const* e = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if (e->len == 0 || !(e->mask & IN_ISDIR)) continue;
      std::string const name = e->name;
      if (name == staging_name && stage_ == stage::waiting) {
        advance(stage::unpacking);
      } else if (name == target_name && (e->mask & IN_MOVED_TO) && stage_ == stage::unpacking) {
        // Exchanged for the installed suite, or renamed where none stood.
        advance(stage::placed);
      }
    }
  }
  return stage_;
}

std::optional<std::filesystem::path> unpacking_watch::measured() const {
  switch (stage_) {
    case stage::waiting:
      return std::nullopt;
    case stage::unpacking:
      return staging_ / target_.filename();
    case stage::placed:
      return target_;
  }
  return std::nullopt;
}

}  // namespace hvx::installer
