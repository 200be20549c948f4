// See socket_peer_check.h.
#include "common/ipc/transport/socket_peer_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "common/util/log.h"

namespace hvx::ipc {

using hvx::util::log_error;
using hvx::util::log_info;

socket_peer_check::socket_peer_check(std::optional<std::vector<platform::peer_identity::requirement>> requirements,
                                     platform::peer_identity::credential_source credentials)
    : requirements_(std::move(requirements)), credentials_(std::move(credentials)) {}

bool socket_peer_check::admit(int fd) const {
  std::optional<platform::peer_identity::credentials> peer = credentials_ ? credentials_(fd) : std::nullopt;
  if (!peer) {
    log_error("[Socket security] getsockopt failure\n");
    return false;
  }
  return admit_process(*peer);
}

bool socket_peer_check::admit_sender(const std::optional<platform::peer_identity::credentials>& sender) const {
  if (!sender) {
    log_error("[Socket security] data without its sender's credentials refused\n");
    return false;
  }
  // Without identities only the user is compared, which costs nothing.
  if (!requirements_) return admit_process(*sender);
  // The image the sender runs now: an exec changes it, a pid of another
  // process has another entry.
  char link[48];
  std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(sender->pid));
  struct stat image {};
  bool const inspected = sender->pid > 0 && ::stat(link, &image) == 0;
  auto const now = std::chrono::steady_clock::now();
  if (inspected) {
    std::lock_guard<std::mutex> lock(admitted_->mutex);
    auto const& last = admitted_->sender;
    if (last && last->pid == sender->pid && last->uid == sender->uid && last->image_device == image.st_dev &&
        last->image_inode == image.st_ino && now - last->checked < sender_verdict_lifetime) {
      return true;
    }
  }
  bool const admitted = admit_process(*sender);
  std::lock_guard<std::mutex> lock(admitted_->mutex);
  if (admitted && inspected) {
    admitted_->sender = admitted_sender{sender->pid, sender->uid, image.st_dev, image.st_ino, now};
  } else {
    admitted_->sender.reset();
  }
  return admitted;
}

bool socket_peer_check::admit_process(const platform::peer_identity::credentials& peer) const {
  // The socket's file mode already keeps other users out; this holds even
  // when the folder or the file has been opened up.
  uid_t own = ::geteuid();
  if (peer.uid != own) {
    log_error("[Socket security] peer of user [%u] refused, the agent runs as user [%u]\n",
              static_cast<unsigned>(peer.uid), static_cast<unsigned>(own));
    return false;
  }
  if (!requirements_) return true;
  for (const auto& required : *requirements_) {
    platform::peer_identity::verdict result = platform::peer_identity::check(required, peer.pid);
    if (result.passed()) return true;
    log_info("[Socket security] process [%d] does not satisfy [%s]: %s\n", static_cast<int>(peer.pid),
             required.text().c_str(), result.reason.c_str());
  }
  log_error("[Socket security] client signature invalid\n");
  return false;
}

}  // namespace hvx::ipc
