// File-backed key store; see key_store.h.
#include "platform/key_store.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/files.h"
#include "platform/folders.h"

namespace hvx::platform::key_store {
namespace {

// Outside CADRO_ROOT the suite's users share the key through this group.
constexpr const char* users_group = "cadro";

// Returns -1 under cadro_root() and also when the lookup finds no such group; callers take -1 as
// "no sharing" and choose owner-only modes.
gid_t shared_group() {
  if (cadro_root()) return static_cast<gid_t>(-1);
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (getgrnam_r(users_group, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->gr_gid;
  }
  return static_cast<gid_t>(-1);
}

int ensure_folder(const std::filesystem::path& folder, gid_t group) {
  std::error_code ec;
  // The error is dropped because a missing parent makes the mkdir below fail with its own errno.
  std::filesystem::create_directories(folder.parent_path(), ec);
  // With a group, its members may enter and list the folder but not add or remove keys.
  mode_t mode = group == static_cast<gid_t>(-1) ? 0700 : 0750;
  if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) return errno;
  if (group != static_cast<gid_t>(-1) && ::chown(folder.c_str(), 0, group) != 0) return errno;
  return 0;
}

}  // namespace

std::filesystem::path key_file(std::string_view name) { return key_store_folder() / (std::string(name) + ".pem"); }

read_result read(std::string_view name) {
  read_result result;
  // O_NOFOLLOW makes the open fail when the key's name is itself a symbolic link.
  int fd = ::open(key_file(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    result.error = errno;
    return result;
  }
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      result.error = errno;
      // Drops the chunks already read, so a failed read never returns part of a key.
      result.pem.clear();
      break;
    }
    if (n == 0) break;
    result.pem.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return result;
}

int create(std::string_view name, std::string_view pem) {
  gid_t group = shared_group();
  std::filesystem::path folder = key_store_folder();
  if (int rc = ensure_folder(folder, group)) return rc;
  mode_t mode = group == static_cast<gid_t>(-1) ? 0600 : 0640;
  // Made in the key's own folder, since a hard link cannot cross file systems.
  exclusive_file temp = create_exclusive_file(folder, "." + std::string(name) + ".new-", mode);
  if (temp.fd < 0) return temp.error;
  int rc = write_all(temp.fd, pem);
  // Group and contents are settled before publishing, so the key never appears under its name with
  // either unfinished.
  if (rc == 0 && group != static_cast<gid_t>(-1) && ::fchown(temp.fd, 0, group) != 0) rc = errno;
  if (rc == 0 && ::fsync(temp.fd) != 0) rc = errno;
  // Closed on every path, but an earlier error is the one kept.
  if (::close(temp.fd) != 0 && rc == 0) rc = errno;
  if (rc != 0) {
    ::unlink(temp.path.c_str());
    return rc;
  }
  return publish_file(temp.path, key_file(name));
}

int remove(std::string_view name) { return ::unlink(key_file(name).c_str()) == 0 ? 0 : errno; }

}  // namespace hvx::platform::key_store
