// Who may use the API socket: a process of the agent's own user, and, when
// signing identities are configured, one that runs one of those programs.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <vector>

#include "platform/peer_identity/peer_identity.h"

namespace hvx::ipc {

class socket_peer_check {
 public:
  // The senders that passed the full check on one connection, each with the
  // image it ran then. Server thread only; closes what it holds when it goes.
  class sender_cache {
   public:
    sender_cache() = default;
    sender_cache(const sender_cache&) = delete;
    sender_cache& operator=(const sender_cache&) = delete;
    sender_cache(sender_cache&& other) noexcept : senders_(std::move(other.senders_)) { other.senders_.clear(); }
    sender_cache& operator=(sender_cache&& other) noexcept;
    ~sender_cache();

    // A connection meets a few writers at most (the client and a helper it
    // hands the socket to); an older one beyond these is checked anew.
    static constexpr std::size_t capacity = 4;

   private:
    friend class socket_peer_check;
    struct sender {
      pid_t pid = 0;
      uid_t uid = 0;
      dev_t image_device = 0;
      ino_t image_inode = 0;
      int process_folder = -1;  // /proc/<pid>, opened when it passed
    };
    // Whether the process still runs the image it passed with.
    static bool still_runs(const sender& known);
    void add(pid_t pid, uid_t uid, dev_t image_device, ino_t image_inode);
    std::vector<sender> senders_;
  };

  // Without requirements only the user is checked; an empty list refuses every peer.
  socket_peer_check(std::optional<std::vector<platform::peer_identity::requirement>> requirements,
                    platform::peer_identity::credential_source credentials);

  // Whether the peer of the accepted socket is admitted; refusals are logged.
  // This checks who connected, which says nothing of who writes later; the
  // connecting process goes into the connection's cache.
  bool admit(int fd, sender_cache& senders) const;
  // Whether bytes with these sender credentials (from the kernel, for those
  // very bytes) may be taken; missing credentials never pass. Refusals are
  // logged. A sender of the connection's cache passes on one look at its
  // running image while that is the image it passed with; another process (a
  // child handed the socket) or another image (after an exec) is checked in
  // full at once. So a process passes the full check, and logs what it
  // logs, once per connection for each image it runs.
  bool admit_sender(sender_cache& senders, const std::optional<platform::peer_identity::credentials>& sender) const;

 private:
  bool admit_process(const platform::peer_identity::credentials& peer, sender_cache& senders) const;

  std::optional<std::vector<platform::peer_identity::requirement>> requirements_;
  platform::peer_identity::credential_source credentials_;
};

}  // namespace hvx::ipc
