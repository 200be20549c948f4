// See socket_peer_check.h.
#include "common/ipc/transport/socket_peer_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/util/log.h"

namespace hvx::ipc {

using hvx::util::log_error;
using hvx::util::log_info;

socket_peer_check::sender_cache& socket_peer_check::sender_cache::operator=(sender_cache&& other) noexcept {
  if (this != &other) {
    for (const sender& known : senders_) ::close(known.process_folder);
    senders_ = std::move(other.senders_);
    other.senders_.clear();
  }
  return *this;
}

socket_peer_check::sender_cache::~sender_cache() {
  for (const sender& known : senders_) ::close(known.process_folder);
}

bool socket_peer_check::sender_cache::still_runs(const sender& known) {
  // The process's folder was opened when it passed: if that process has
  // ended, a new one under the same pid finds no "exe" there.
  struct stat image {};
  return ::fstatat(known.process_folder, "exe", &image, 0) == 0 && image.st_dev == known.image_device &&
         image.st_ino == known.image_inode;
}

void socket_peer_check::sender_cache::add(pid_t pid, uid_t uid, dev_t image_device, ino_t image_inode) {
  const std::string folder = "/proc/" + std::to_string(pid);
  const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // it has gone: nothing to keep
  if (senders_.size() >= capacity) {
    ::close(senders_.front().process_folder);
    senders_.erase(senders_.begin());
  }
  senders_.push_back(sender{pid, uid, image_device, image_inode, fd});
}

socket_peer_check::socket_peer_check(std::optional<std::vector<platform::peer_identity::requirement>> requirements,
                                     platform::peer_identity::credential_source credentials)
    : requirements_(std::move(requirements)), credentials_(std::move(credentials)) {}

bool socket_peer_check::admit(int fd, sender_cache& senders) const {
  std::optional<platform::peer_identity::credentials> peer = credentials_ ? credentials_(fd) : std::nullopt;
  if (!peer) {
    log_error("[Socket security] getsockopt failure\n");
    return false;
  }
  return admit_process(*peer, senders);
}

bool socket_peer_check::admit_sender(sender_cache& senders,
                                     const std::optional<platform::peer_identity::credentials>& sender) const {
  if (!sender) {
    log_error("[Socket security] data without its sender's credentials refused\n");
    return false;
  }
  // Without identities only the user is compared, which costs nothing.
  if (requirements_) {
    for (auto it = senders.senders_.begin(); it != senders.senders_.end(); ++it) {
      if (it->pid != sender->pid || it->uid != sender->uid) continue;
      if (sender_cache::still_runs(*it)) return true;
      // Another image, or another process under that pid: checked anew below.
      ::close(it->process_folder);
      senders.senders_.erase(it);
      break;
    }
  }
  return admit_process(*sender, senders);
}

bool socket_peer_check::admit_process(const platform::peer_identity::credentials& peer, sender_cache& senders) const {
  // The socket's file mode already keeps other users out; this holds even
  // when the folder or the file has been opened up.
  uid_t own = ::geteuid();
  if (peer.uid != own) {
    log_error("[Socket security] peer of user [%u] refused, the agent runs as user [%u]\n",
              static_cast<unsigned>(peer.uid), static_cast<unsigned>(own));
    return false;
  }
  if (!requirements_) return true;
  std::vector<std::string> unmet;  // "[requirement]: reason", in list order
  for (const auto& required : *requirements_) {
    platform::peer_identity::verdict result = platform::peer_identity::check(required, peer.pid);
    if (result.passed()) {
      for (const auto& why : unmet) {
        log_info("[Socket security] process [%d] does not satisfy %s\n", static_cast<int>(peer.pid), why.c_str());
      }
      if (result.image_known) senders.add(peer.pid, peer.uid, result.image_device, result.image_inode);
      return true;
    }
    unmet.push_back("[" + required.text() + "]: " + result.reason);
  }
  // A refused peer gets one line, led by the first identity (the user interface's own program,
  // the one an administrator names in the program table to let a client in), the others after.
  if (!unmet.empty()) {
    std::string line = unmet.front();
    for (std::size_t i = 1; i < unmet.size(); ++i) line += " (nor " + unmet[i] + ")";
    log_info("[Socket security] process [%d] does not satisfy %s\n", static_cast<int>(peer.pid), line.c_str());
  }
  log_error("[Socket security] client signature invalid\n");
  return false;
}

}  // namespace hvx::ipc
