// A Unix-domain socket name that one process at a time listens under, and a
// socket that takes it only once it listens.
//
// The name is held by a lock on "<name>.lock" beside it for as long as the
// process serves it; a process that finds a live listener under the name
// leaves the name to that one, and one that finds the lock held while no one
// listens (a process that is ending) waits a while for the lock. The socket is bound under a name
// of its own beside it ("<name>.<pid>.new"), given its mode, listening, then
// renamed into place over whatever stood there (an earlier listener's file,
// which refuses every client): a client that finds the name is never refused
// between the bind and the listen, as it would be by a socket bound under the
// name itself.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace hvx::platform {

// The longest name a socket address holds (its path field, less the closing zero).
inline constexpr std::size_t longest_socket_name = sizeof(sockaddr_un::sun_path) - 1;

// Fills `address` with `path`; false when the path is empty or longer than an address holds.
bool fill_socket_address(sockaddr_un& address, const std::string& path);

// How long a start that finds the name's lock held, while no one listens under the name, waits
// for it: a process that has stopped serving the name holds it until its teardown has ended.
inline constexpr std::chrono::milliseconds name_lock_wait = std::chrono::seconds(10);

// Why a socket's name is not this process's.
enum class name_refusal {
  none,
  too_long,               // longer than a socket address holds
  served_by_another,      // a live listener answers under the name
  held_without_listener,  // another process held the lock all through the wait, and no one listened
  unsafe_lock,            // the lock file is another user's, or no regular file (the detail says which)
  failed,                 // the lock beside the name could not be taken (the error says why)
  stopped,                // the wait for a held lock was ended by the process's stop
};

// Whether the refusal leaves the name to another process, which a program that would serve it
// ends for, before it does anything: the name is another process's, served or held.
bool left_to_another(name_refusal refusal);

struct hold_result;

// Takes `path` for a listener of `socket_type` (SOCK_STREAM, SOCK_SEQPACKET) of
// this process. A name served by a live listener (one that answers a
// connection) is refused at once. A lock held by another process while no one
// listens is waited for, up to `wait` (name_lock_wait): taken, the name is this
// process's; a listener that answers meanwhile keeps it. A lock file that is
// another user's or no regular file is refused. A name that is this process's
// has the beside names a killed listener left ("<name>.<pid>.new" of a process
// that is gone) removed. The folder must exist. `stopped`, when given, is asked at each look of
// the wait: once it answers true the wait ends at once and the name is refused as stopped.
hold_result hold_name(const std::string& path, int socket_type, std::chrono::milliseconds wait = name_lock_wait,
                      const std::function<bool()>& stopped = {});

// This process's hold on a socket's name, while it lives. Holds of one name
// within one process share one lock: the name is the process's until the last
// goes. Remove the socket's file before its hold goes, so that the next
// holder's file is never the one removed.
class name_hold {
 public:
  name_hold() = default;
  ~name_hold() { release(); }
  name_hold(name_hold&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  name_hold& operator=(name_hold&& other) noexcept;
  name_hold(const name_hold&) = delete;
  name_hold& operator=(const name_hold&) = delete;

  bool held() const { return !path_.empty(); }
  void release();

 private:
  friend hold_result hold_name(const std::string& path, int socket_type, std::chrono::milliseconds wait,
                               const std::function<bool()>& stopped);
  explicit name_hold(std::string path) : path_(std::move(path)) {}

  std::string path_;
};

struct hold_result {
  name_hold hold;  // held when refusal is none
  name_refusal refusal = name_refusal::none;
  int error = 0;   // the errno of a failure
  std::string path;
  std::string detail;  // what the lock file is, for unsafe_lock
  // The line that tells why the name is not this process's; empty when it is.
  std::string text() const;
};

// "<path>.lock", whose lock holds the name. Its last holder removes it while it still holds it.
std::string name_lock_file(const std::string& path);

struct listening_result {
  int error = 0;               // the errno of the step that failed, 0 when it listens under its name
  // "name" (too long), "taken" (another process serves or holds it), "lock", "bind", "chmod",
  // "listen" or "rename" when one failed
  const char* step = nullptr;
  ino_t inode = 0;             // of the socket's file, to remove only its own at the end
  name_hold hold;              // keeps the name this process's while the socket listens
  name_refusal refusal = name_refusal::none;  // why the name was not taken ("name", "taken", "lock")
  std::string why;             // the line that tells it (hold_result::text), when refused
};

// Makes `fd`, an unbound AF_UNIX socket, listen under `path` with `mode` and
// `backlog`, holding the name (hold_name) for as long as the result's hold
// lives. A failure leaves nothing beside the name and `path` as it was.
listening_result listen_under_name(int fd, const std::string& path, mode_t mode, int backlog);

}  // namespace hvx::platform
