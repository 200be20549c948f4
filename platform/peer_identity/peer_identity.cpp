// See peer_identity.h.
#include "platform/peer_identity/peer_identity.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "common/util/crypto.h"
#include "platform/files.h"
#include "common/util/paths.h"
#include "platform/peer_identity/program_table.h"

namespace hvx::platform::peer_identity {
namespace {

// Decides whether the process at the far end of a local socket runs the executable that the
// program table names for a signing identifier. The credentials come from the kernel, once for a
// connection or with each read, and their pid leads through /proc to the running image. That image
// is compared with the table's entry by device and inode, then the named file must pass the trust
// check, then the hash must match if the entry has one. A step that fails ends the check with an
// errno value and a reason. The checks share one cache of hashes, under its own mutex.
constexpr const char* program_table_name = "programs.json";

// Quotes, spaces and slashes are outside the alphabet, so a part that passes cannot end the quoted
// text in the requirement or add a clause to it.
bool is_identifier_text(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

verdict refuse(int status, std::string reason) { return verdict{status, std::move(reason)}; }

// A scoped descriptor.
struct descriptor {
  // -1 stands for nothing held. Keep each descriptor in one local and pass on the bare number: a
  // copy of the struct would close the same number again.
  int fd = -1;
  ~descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The SHA-256 of the open file, as lower-case hex; empty on failure.
std::string sha256_of(int fd) {
  // The path through /proc/self/fd leads to the file already open, so a file renamed over its name
  // meanwhile is not the one hashed.
  std::vector<uint8_t> digest = hvx::util::crypto::sha256_file("/proc/self/fd/" + std::to_string(fd));
  std::string text;
  // Two digits and the closing zero: byte 10 is written "0a", so a digest of 32 bytes gives 64
  // characters.
  char hex[3];
  for (uint8_t byte : digest) {
    std::snprintf(hex, sizeof hex, "%02x", byte);
    text += hex;
  }
  return text;
}

// Every message is checked, and hashing a program takes long: the hashes of
// the programs seen are kept while their files stay as they were. A change of
// the content changes the ctime, which no user can set back.
std::string cached_sha256_of(int fd, const struct stat& file) {
  using stamp = std::array<long long, 7>;
  static std::mutex mutex;
  static std::map<stamp, std::string> hashes;
  // Device and inode tell files apart; size, mtime and ctime tell two states of one file apart. A
  // file that was rewritten finds no entry here and is hashed anew.
  const stamp key{static_cast<long long>(file.st_dev),       static_cast<long long>(file.st_ino),
                  static_cast<long long>(file.st_size),      static_cast<long long>(file.st_mtim.tv_sec),
                  static_cast<long long>(file.st_mtim.tv_nsec), static_cast<long long>(file.st_ctim.tv_sec),
                  static_cast<long long>(file.st_ctim.tv_nsec)};
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = hashes.find(key);
    if (found != hashes.end()) return found->second;
  }
  // Hashed with the mutex released, so that a long read holds up no other check. Two threads that
  // miss the same key both hash the file, and the second just stores its result over the first.
  std::string hash = sha256_of(fd);
  // A failure is not kept, so the next check tries the file again.
  if (hash.empty()) return hash;
  std::lock_guard<std::mutex> lock(mutex);
  if (hashes.size() >= 32) hashes.clear();  // a few programs are checked; never grow without bound
  hashes[key] = hash;
  return hash;
}

std::string running_executable_name(pid_t pid) {
  char target[4096];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  // readlink writes no closing zero, so the string is built from the length returned. The name
  // only serves the reason of a refusal.
  ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return "an unknown executable";
  return std::string(target, static_cast<size_t>(n));
}


// The kernel's short name of a process (at most 15 bytes), from /proc, which
// every user may read.
std::string process_name(pid_t pid) {
  std::string name;
  std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "re");
  if (file == nullptr) return name;
  char buffer[64] = {};
  if (std::fgets(buffer, sizeof buffer, file) != nullptr) name = buffer;
  std::fclose(file);
  // The kernel ends the name with a newline, which would make every comparison with a file name
  // fail.
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// A root peer whose image this user may not open.
verdict check_uninspectable_root(const program_entry& program, pid_t pid) {
  if (int trust = check_trusted_file(program.path); trust != 0) {
    return refuse(EPERM, "program " + program.path.string() + " is not trusted");
  }
  // The kernel cuts a process name at 15 bytes, so the file name is cut likewise:
  // long-running-helper is compared as "long-running-he".
  std::string expected = program.path.filename().string().substr(0, 15);
  std::string actual = process_name(pid);
  if (actual != expected) {
    return refuse(EACCES, "root process " + std::to_string(pid) + " is " + actual + ", not " + expected);
  }
  // image_known stays false, which tells the caller that this pass has no device and inode to
  // compare later.
  return {};
}

// Declared ahead because both public check overloads call it before its definition.
verdict check_process(const requirement& required, pid_t pid, bool root_peer);

}  // namespace

std::optional<credentials> socket_peer(int fd, int* error) {
  struct ucred peer {};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer) {
    // With an answer of another length the call itself succeeded and errno may be 0; EINVAL then
    // keeps the error from reading as success.
    if (error != nullptr) *error = errno != 0 ? errno : EINVAL;
    return std::nullopt;
  }
  return credentials{peer.pid, peer.uid, peer.gid};
}

int pass_sender_credentials(int fd) {
  int on = 1;
  return ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0 ? 0 : errno;
}

ssize_t receive_from_sender(int fd, void* buffer, std::size_t size, int flags, std::optional<credentials>& sender) {
  // Cleared first, so that a caller who reuses the variable never takes the last message's sender
  // for this one's.
  sender.reset();
  iovec vector{buffer, size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(struct ucred))];
  msghdr message{};
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  // Descriptors that come along are marked close-on-exec as they arrive, so a program started by
  // another thread before the loop closes them does not inherit them.
  ssize_t n = ::recvmsg(fd, &message, flags | MSG_CMSG_CLOEXEC);
  if (n <= 0) return n;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS &&
        header->cmsg_len >= CMSG_LEN(sizeof(struct ucred))) {
      struct ucred peer {};
      std::memcpy(&peer, CMSG_DATA(header), sizeof peer);
      sender = credentials{peer.pid, peer.uid, peer.gid};
    } else if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
      // Descriptors a peer slipped in are not wanted: never keep them open.
      std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      // The payload is a row of ints: 8 bytes after the header make a count of 2.
      for (std::size_t i = 0; i < count; ++i) {
        int received = -1;
        std::memcpy(&received, CMSG_DATA(header) + i * sizeof(int), sizeof received);
        if (received >= 0) ::close(received);
      }
    }
  }
  return n;
}

requirement::requirement(std::string identifier, std::string team_id)
    : identifier_(std::move(identifier)), team_id_(std::move(team_id)) {
  // The parts go in without escaping. That holds because the constructor is private and create has
  // checked both.
  text_ = "anchor apple generic and identifier " + identifier_ + " and certificate leaf[subject.OU] = \"" +
          team_id_ + "\"";
}

std::optional<requirement> requirement::create(const std::string& identifier, const std::string& team_id,
                                               int* status) {
  if (!is_identifier_text(identifier) || !is_identifier_text(team_id)) {
    if (status != nullptr) *status = EINVAL;
    return std::nullopt;
  }
  if (status != nullptr) *status = 0;
  return requirement(identifier, team_id);
}

std::filesystem::path program_table_file() {
  return hvx::util::paths::shared_data_folder() / program_table_name;
}

// Nothing vouches here that the peer is root, so an image that cannot be opened is refused with
// ESRCH, never judged by name.
verdict check(const requirement& required, pid_t pid) { return check_process(required, pid, false); }

verdict check_program_file(const program_entry& program) {
  int error = 0;
  descriptor file;
  // Opened once: the fstat and the hash below work on this descriptor, not on the path again.
  file.fd = open_trusted_file(program.path, &error);
  if (file.fd < 0) {
    if (error == EPERM) return refuse(EPERM, "program " + program.path.string() + " is not trusted");
    return refuse(ENOENT, "program " + program.path.string() + " cannot be opened: " + std::strerror(error));
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return refuse(ENOENT, "cannot inspect " + program.path.string());
  if (!program.sha256.empty()) {
    std::string actual = cached_sha256_of(file.fd, st);
    if (actual.empty()) return refuse(ENOENT, "cannot read " + program.path.string());
    if (actual != program.sha256) {
      return refuse(EACCES, "program " + program.path.string() + " has sha256 " + actual + ", not " + program.sha256);
    }
  }
  return {};
}

verdict check(const requirement& required, const credentials& peer) {
  return check_process(required, peer.pid, peer.uid == 0);
}

namespace {

verdict check_process(const requirement& required, pid_t pid, bool root_peer) {
  // The kernel gives pid 0 for a peer outside this process's pid namespace, and no image can be
  // found for it.
  if (pid <= 0) return refuse(ESRCH, "the peer has no process id");
  program_lookup lookup = find_program(program_table_file(), required.identifier());
  if (!lookup.entry) return refuse(lookup.status, lookup.reason);
  const program_entry& program = *lookup.entry;

  // The running image itself, not its name: a renamed or replaced file on
  // disk cannot pass for the program the table names.
  descriptor image;
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  // Holding the image open also keeps its inode number from being given to another file while the
  // two are compared.
  image.fd = ::open(link.c_str(), O_RDONLY | O_CLOEXEC);
  if (image.fd < 0) {
    int error = errno;
    // The check by name needs all three: a peer the kernel calls root, an error of permission, and
    // a caller that is not root. For a peer that has gone, or a caller that is root, the failure
    // is a refusal.
    if (root_peer && (error == EACCES || error == EPERM) && ::geteuid() != 0) {
      return check_uninspectable_root(program, pid);
    }
    return refuse(ESRCH, "cannot open " + link + ": " + std::strerror(error));
  }
  struct stat running {};
  struct stat named {};
  if (::fstat(image.fd, &running) != 0) return refuse(ESRCH, "cannot inspect " + link);
  if (::stat(program.path.c_str(), &named) != 0) {
    return refuse(ENOENT, "program " + program.path.string() + " is missing");
  }
  // Neither number is enough alone, as inode numbers repeat across devices. A copy with the same
  // bytes has its own inode and is refused here.
  if (running.st_dev != named.st_dev || running.st_ino != named.st_ino) {
    return refuse(EACCES, "process " + std::to_string(pid) + " runs " + running_executable_name(pid) +
                              ", not " + program.path.string());
  }
  if (int trust = check_trusted_file(program.path); trust != 0) {
    return refuse(EPERM, "program " + program.path.string() + " is not trusted");
  }
  if (!program.sha256.empty()) {
    // The hash is taken from the running image's descriptor, with the fstat of that descriptor as
    // the cache key.
    std::string actual = cached_sha256_of(image.fd, running);
    if (actual.empty()) return refuse(ESRCH, "cannot read " + link);
    if (actual != program.sha256) {
      return refuse(EACCES, "program " + program.path.string() + " has sha256 " + actual + ", not " +
                                program.sha256);
    }
  }
  verdict passed;
  passed.image_known = true;
  passed.image_device = running.st_dev;
  passed.image_inode = running.st_ino;
  return passed;
}

}  // namespace

}  // namespace hvx::platform::peer_identity
