// Who may use the API socket: a process of the agent's own user, and, when
// signing identities are configured, one that runs one of those programs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/peer_identity/peer_identity.h"

namespace hvx::ipc {

class socket_peer_check {
 public:
  // Without requirements only the user is checked; an empty list refuses every peer.
  socket_peer_check(std::optional<std::vector<platform::peer_identity::requirement>> requirements,
                    platform::peer_identity::credential_source credentials);

  // Whether the peer of the accepted socket is admitted; refusals are logged.
  // This checks who connected, which says nothing of who writes later.
  bool admit(int fd) const;
  // Whether bytes with these sender credentials (from the kernel, for those
  // very bytes) may be taken; missing credentials never pass. Refusals are logged.
  // The sender that last passed passes again without the full check for a
  // second while it is the same process running the same image: another
  // process (a child handed the socket) or another image (after an exec)
  // is checked in full at once.
  bool admit_sender(const std::optional<platform::peer_identity::credentials>& sender) const;

  static constexpr std::chrono::milliseconds sender_verdict_lifetime{1000};

 private:
  bool admit_process(const platform::peer_identity::credentials& peer) const;

  // The process that last passed the full check, and its running image.
  struct admitted_sender {
    pid_t pid = 0;
    uid_t uid = 0;
    dev_t image_device = 0;
    ino_t image_inode = 0;
    std::chrono::steady_clock::time_point checked;
  };

  std::optional<std::vector<platform::peer_identity::requirement>> requirements_;
  platform::peer_identity::credential_source credentials_;
  struct admitted_state {
    std::mutex mutex;
    std::optional<admitted_sender> sender;
  };
  std::unique_ptr<admitted_state> admitted_ = std::make_unique<admitted_state>();
};

}  // namespace hvx::ipc
