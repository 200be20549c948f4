// Who is at the other end of a local socket, and whether that process runs the
// program a signing requirement names: our stand-in for code signatures. The
// suite's program table maps signing identifiers to installed executables.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/peer_identity/program_table.h"

namespace hvx::platform::peer_identity {

// The process at the other end of a connected AF_UNIX socket, as the kernel
// recorded it when the connection was made.
struct credentials {
  pid_t pid = 0;
  uid_t uid = 0;  // effective user id
  gid_t gid = 0;
};

// SO_PEERCRED of a connected socket; nothing (and *error = errno) on failure.
// These are the credentials of the process that connected, when it connected:
// whoever holds the socket afterwards (a child it forked) may write to it.
std::optional<credentials> socket_peer(int fd, int* error = nullptr);

// Asks the kernel to attach to every read of the socket the credentials of
// the process that wrote those bytes (SO_PASSCRED); sockets accepted from a
// listener inherit it. 0 or errno.
int pass_sender_credentials(int fd);

// recv into the buffer (flags as recv) through recvmsg, with the sender's
// credentials that the kernel attached to the bytes read; nothing when none
// came. The kernel never joins the bytes of two writers in one read. The
// result as recv's: the length read (with MSG_TRUNC the whole packet's), 0 at
// the end of the stream, -1 with errno set.
ssize_t receive_from_sender(int fd, void* buffer, std::size_t size, int flags, std::optional<credentials>& sender);

// Where a server takes the credentials of an accepted socket from; tests
// plug in a source that reports another user.
using credential_source = std::function<std::optional<credentials>(int fd)>;

// One signing requirement: a signing identifier and the maker's team
// identifier. The team identifier stands for the trust in the program table.
class requirement {
 public:
  // Nothing, with *status = EINVAL, when either part could not stand in a
  // requirement (empty, or characters outside the identifier alphabet).
  static std::optional<requirement> create(const std::string& identifier, const std::string& team_id,
                                           int* status = nullptr);

  const std::string& identifier() const { return identifier_; }
  const std::string& team_id() const { return team_id_; }
  // The requirement in the system's own notation, for log lines.
  const std::string& text() const { return text_; }

 private:
  requirement(std::string identifier, std::string team_id);

  std::string identifier_;
  std::string team_id_;
  std::string text_;
};

// The outcome of a check: status 0 passes; otherwise an errno value
// (ESRCH: the process cannot be inspected; ENOENT: no table or no entry;
// EPERM: the table or the executable is not trusted; EINVAL: a malformed
// table; EACCES: the process runs another executable or the hash differs)
// and a reason for the log.
struct verdict {
  int status = 0;
  std::string reason;
  // A passing check of a process whose running image could be inspected:
  // the device and inode of that image (an exec changes them).
  bool image_known = false;
  dev_t image_device = 0;
  ino_t image_inode = 0;
  bool passed() const { return status == 0; }
};

// "programs.json" in the suite's shared data folder.
std::filesystem::path program_table_file();

// Whether process pid runs the executable that the program table names for
// the requirement's identifier (and, when the table gives one, with that
// SHA-256). The table is read anew on every check.
verdict check(const requirement& required, pid_t pid);

// The same for a peer whose credentials the kernel gave (at connection time,
// or, better, for the very bytes received). A process of
// another user may not open the running image of a root process, so a
// root peer that cannot be inspected passes when the table's entry for the
// identifier is trusted and the process's name is that program's file name:
// a root process could stand in for any program anyway.
verdict check(const requirement& required, const credentials& peer);

// Whether the file an entry of the table names is the program it vouches for:
// a regular file, opened without following a link at its name, that passes
// the trust check (root's, under CADRO_ROOT also the running user's, and
// writable by no one else) and, when the entry gives one, has its SHA-256.
verdict check_program_file(const program_entry& program);

}  // namespace hvx::platform::peer_identity
