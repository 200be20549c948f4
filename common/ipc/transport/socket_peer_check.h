// Who may use the API socket: a process of the agent's own user, and, when
// signing identities are configured, one that runs one of those programs.
#pragma once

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
  bool admit_sender(const std::optional<platform::peer_identity::credentials>& sender) const;

 private:
  bool admit_process(const platform::peer_identity::credentials& peer) const;

  std::optional<std::vector<platform::peer_identity::requirement>> requirements_;
  platform::peer_identity::credential_source credentials_;
};

}  // namespace hvx::ipc
