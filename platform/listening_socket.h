// A Unix-domain socket that takes its name only once it listens: bound under a
// name of its own beside it, given its mode, listening, then renamed into
// place over whatever stood there (an earlier listener's file, which refuses
// every client). A client that finds the name is never refused between the
// bind and the listen, as it would be by a socket bound under the name itself.
#pragma once

#include <sys/types.h>

#include <string>

namespace hvx::platform {

struct listening_result {
  int error = 0;               // the errno of the step that failed, 0 when it listens under its name
  const char* step = nullptr;  // "name", "bind", "chmod", "listen" or "rename" when one failed
  ino_t inode = 0;             // of the socket's file, to remove only its own at the end
};

// Makes `fd`, an unbound AF_UNIX socket, listen under `path` with `mode` and
// `backlog`. A failure leaves nothing beside the name and `path` as it was.
listening_result listen_under_name(int fd, const std::string& path, mode_t mode, int backlog);

}  // namespace hvx::platform
