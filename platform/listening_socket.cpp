// See listening_socket.h.
#include "platform/listening_socket.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace hvx::platform {
namespace {

// A name this process holds: the descriptor that holds its lock (-1 while a thread is taking it),
// and how many holds share it.
struct held_name {
  int lock = -1;
  int holds = 0;
};

std::mutex holds_mutex;

// Never destroyed: a hold may go with a static object, after this one would have gone.
std::map<std::string, held_name>& held_names() {
  static auto* names = new std::map<std::string, held_name>;
  return *names;
}

std::string folder_of(const std::string& path) {
  auto const slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string leaf_of(const std::string& path) {
  auto const slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Closes a descriptor when it goes.
struct closing {
  int fd = -1;
  ~closing() {
    if (fd >= 0) ::close(fd);
  }
};

// What one look at the lock beside the name found.
struct lock_look {
  int fd = -1;         // the lock, held by this process
  int error = 0;       // why not (EWOULDBLOCK: another process holds it)
  std::string unsafe;  // what stands there, when it is no lock file of this user's
};

// What a file at the lock's place is when it is no lock of this user's; empty when it is one. A
// folder others may write (a root under the temporary folder) can hold another user's file there,
// held by that user: it is no instance of this process's program.
std::string unsafe_lock(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (!S_ISREG(st.st_mode)) return "no regular file";
  if (st.st_uid != ::geteuid()) return "another user's file (uid " + std::to_string(st.st_uid) + ")";
  return {};
}

// Takes the lock beside the name if no one holds it. Its last holder removes the file while it
// still holds the lock, so a file opened before that removal is no longer the name's: it is let
// go and the file that stands now taken instead.
lock_look look_at_lock(const std::string& path) {
  const std::string file = name_lock_file(path);
  lock_look look;
  for (int tries = 0; tries < 16; ++tries) {
    int fd = -1;
    const int place = ::open(file.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (place < 0) {
      if (errno != ENOENT) {
        look.error = errno;
        return look;
      }
      fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0 && errno == EEXIST) continue;  // made by another process meanwhile: looked at again
      if (fd < 0) {
        look.error = errno;
        return look;
      }
    } else {
      // Judged without opening it, so that a FIFO or a device put there is never opened; the file
      // judged is the one reopened.
      struct stat st {};
      if (::fstat(place, &st) != 0) {
        look.error = errno;
        ::close(place);
        return look;
      }
      look.unsafe = unsafe_lock(st);
      if (!look.unsafe.empty()) {
        ::close(place);
        return look;
      }
      fd = ::open(("/proc/self/fd/" + std::to_string(place)).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
      const int error = errno;
      ::close(place);
      if (fd < 0) {
        look.error = error;
        return look;
      }
    }
    int locked;
    do {
      locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      look.error = errno;
      ::close(fd);
      return look;
    }
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && ::lstat(file.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      look.fd = fd;
      return look;
    }
    ::close(fd);
  }
  look.error = EWOULDBLOCK;  // taken and given up again all along: another process is at it
  return look;
}

void let_go_of_lock(const std::string& path, int fd) {
  ::unlink(name_lock_file(path).c_str());
  ::close(fd);
}

// Whether a listener answers under the name; a full backlog is a listener too.
bool someone_listens(const std::string& path, int socket_type) {
  sockaddr_un address;
  if (!fill_socket_address(address, path)) return false;
  const int probe = ::socket(AF_UNIX, socket_type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (probe < 0) return false;
  const bool answered = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ||
                        errno == EAGAIN || errno == EINPROGRESS;
  ::close(probe);
  return answered;
}

// A beside name of a process that is gone (or of this process id, which a killed process had).
bool left_behind(pid_t pid) { return pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH); }

// Removes the "<name>.<pid>.new" sockets that killed listeners left.
void remove_left_beside_names(const std::string& path) {
  const std::string prefix = leaf_of(path) + ".";
  const std::string suffix = ".new";
  const int folder = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  DIR* dir = ::fdopendir(folder);
  if (dir == nullptr) {
    ::close(folder);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    long long pid = 0;
    for (const char digit : digits) pid = pid * 10 + (digit - '0');
    if (pid <= 0 || pid > INT_MAX || !left_behind(static_cast<pid_t>(pid))) continue;
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode)) {
      ::unlinkat(folder, name.c_str(), 0);
    }
  }
  ::closedir(dir);
}

// How often a start that waits for the name's lock looks again, at the lock and for a listener.
constexpr std::chrono::milliseconds lock_look_period{50};

// Signalled when a thread of this process has taken a name, or given up taking it.
std::condition_variable& name_taken() {
  static auto* taken = new std::condition_variable;
  return *taken;
}

std::string duration_text(std::chrono::milliseconds wait) {
  if (wait.count() % 1000 == 0) return std::to_string(wait.count() / 1000) + " s";
  return std::to_string(wait.count()) + " ms";
}

// The name's lock for this process, or -1 with the refusal in `result`. A process that has
// stopped listening (it is ending) still holds the lock until its teardown has ended: a start then
// waits for it, so that the name is not left to no one; a listener that answers meanwhile (one
// that won the lock, or one of an earlier build, which holds none) keeps the name.
int take_name(const std::string& path, int socket_type, std::chrono::milliseconds wait,
              const std::function<bool()>& stopped, hold_result& result) {
  const auto refuse = [&result](name_refusal refusal, int error) {
    result.refusal = refusal;
    result.error = error;
    return -1;
  };
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto look = look_at_lock(path);
    if (look.fd >= 0) {
      // A listener that holds no lock (a process of an earlier build) serves the name all the
      // same; one that no longer answers left its file, which the new listener replaces.
      if (someone_listens(path, socket_type)) {
        let_go_of_lock(path, look.fd);
        return refuse(name_refusal::served_by_another, EADDRINUSE);
      }
      remove_left_beside_names(path);
      return look.fd;
    }
    if (!look.unsafe.empty()) {
      result.detail = look.unsafe;
      return refuse(name_refusal::unsafe_lock, EPERM);
    }
    if (look.error != EWOULDBLOCK) return refuse(name_refusal::failed, look.error);
    if (someone_listens(path, socket_type)) return refuse(name_refusal::served_by_another, EWOULDBLOCK);
    if (stopped && stopped()) return refuse(name_refusal::stopped, EINTR);
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      result.detail = duration_text(wait);
      return refuse(name_refusal::held_without_listener, EWOULDBLOCK);
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(lock_look_period, deadline - now));
  }
}

}  // namespace

bool fill_socket_address(sockaddr_un& address, const std::string& path) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() > longest_socket_name) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

std::string name_lock_file(const std::string& path) { return path + ".lock"; }

name_hold& name_hold::operator=(name_hold&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

void name_hold::release() {
  if (path_.empty()) return;
  std::lock_guard<std::mutex> lock(holds_mutex);
  auto& names = held_names();
  if (auto it = names.find(path_); it != names.end() && --it->second.holds == 0) {
    let_go_of_lock(path_, it->second.lock);
    names.erase(it);
  }
  path_.clear();
}

bool left_to_another(name_refusal refusal) {
  return refusal == name_refusal::served_by_another || refusal == name_refusal::held_without_listener;
}

hold_result hold_name(const std::string& path, int socket_type, std::chrono::milliseconds wait,
                      const std::function<bool()>& stopped) {
  hold_result result;
  result.path = path;
  if (path.empty() || path.size() > longest_socket_name) {
    result.refusal = name_refusal::too_long;
    result.error = ENAMETOOLONG;
    return result;
  }
  std::unique_lock<std::mutex> lock(holds_mutex);
  auto& names = held_names();
  // Another thread of this process that is taking the name is waited for: its lock is this one's.
  for (auto it = names.find(path); it != names.end(); it = names.find(path)) {
    if (it->second.lock >= 0) {
      ++it->second.holds;
      result.hold = name_hold(path);
      return result;
    }
    name_taken().wait(lock);
  }
  names[path] = held_name{};
  lock.unlock();
  const int fd = take_name(path, socket_type, wait, stopped, result);
  lock.lock();
  if (fd >= 0) {
    names[path] = held_name{fd, 1};
    result.hold = name_hold(path);
  } else {
    names.erase(path);
  }
  name_taken().notify_all();
  return result;
}

std::string hold_result::text() const {
  const std::string lock = name_lock_file(path);
  switch (refusal) {
    case name_refusal::none:
      return {};
    case name_refusal::too_long:
      return "socket name too long (" + std::to_string(path.size()) + " characters, a socket address holds " +
             std::to_string(longest_socket_name) + "): " + path;
    case name_refusal::served_by_another:
      return "another instance serves " + path + ": the name is left to it";
    case name_refusal::held_without_listener:
      return "another instance holds " + lock + " and has not listened under " + path + " for " + detail +
             ": the name is left to it";
    case name_refusal::unsafe_lock:
      return "the lock " + lock + " is refused: " + detail;
    case name_refusal::stopped:
      return "stopped while waiting for " + lock;
    case name_refusal::failed:
      break;
  }
  return "cannot lock " + lock + ": " + std::strerror(error);
}

listening_result listen_under_name(int fd, const std::string& path, mode_t mode, int backlog) {
  listening_result result;
  const auto failed = [&result](const char* step) {
    result.error = errno;
    result.step = step;
    return std::move(result);
  };
  int type = 0;
  socklen_t type_size = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_size) != 0) return failed("bind");
  auto claim = hold_name(path, type);
  if (claim.refusal != name_refusal::none) {
    errno = claim.error;
    result.refusal = claim.refusal;
    result.why = claim.text();
    return failed(claim.refusal == name_refusal::too_long    ? "name"
                  : left_to_another(claim.refusal) ? "taken"
                                                   : "lock");
  }
  // The name beside it is this process's own. Where the folder's path leaves no room for it in
  // an address, the socket is bound through a descriptor of the folder, whose path is short
  // whatever the folder's; where even that is too long, under the name itself, which no other
  // listener holds.
  std::string bound = path + "." + std::to_string(::getpid()) + ".new";
  sockaddr_un address;
  closing folder;
  if (!fill_socket_address(address, bound)) {
    folder.fd = ::open(folder_of(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder.fd < 0 ||
        !fill_socket_address(address, "/proc/self/fd/" + std::to_string(folder.fd) + "/" + leaf_of(bound))) {
      bound = path;
      fill_socket_address(address, bound);
    }
  }
  // Left by a listener of the same process id that was killed, or, bound under the name itself,
  // the file of a listener that no longer answers.
  struct stat st {};
  if (::lstat(bound.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(bound.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return failed("bind");
  const auto failed_after_bind = [&](const char* step) {
    const int error = errno;
    ::unlink(bound.c_str());
    errno = error;
    return failed(step);
  };
  if (::chmod(bound.c_str(), mode) != 0) return failed_after_bind("chmod");
  if (::listen(fd, backlog) != 0) return failed_after_bind("listen");
  if (::lstat(bound.c_str(), &st) != 0) return failed_after_bind("rename");
  if (bound != path && ::rename(bound.c_str(), path.c_str()) != 0) return failed_after_bind("rename");
  result.inode = st.st_ino;
  result.hold = std::move(claim.hold);
  return result;
}

}  // namespace hvx::platform
