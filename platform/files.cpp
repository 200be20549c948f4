// POSIX file primitives; see files.h.
#include "platform/files.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/folders.h"
#include "platform/owned_folder.h"

namespace hvx::platform {
namespace {

// Creates, replaces, locks and reads files, and judges by owner and mode bits whether a file or a
// folder on its way could be changed by someone else. Replacement goes through a new, randomly
// named sibling that is filled, flushed and then renamed over the target. Checked reads take an
// O_PATH descriptor first, judge its status and reopen that same descriptor for reading, so the
// file judged is the file read. Where a function has a twin ending in _at, the twin does the work
// relative to a folder descriptor, and the path form opens the folder or passes AT_FDCWD.
constexpr int max_name_attempts = 100;
constexpr size_t random_suffix_bytes = 8;
constexpr size_t random_suffix_length = 2 * random_suffix_bytes;  // in hex digits

// Each byte becomes two digits, high half first: 0xa7 gives "a7", so the result has 16 characters
// from 0-9 and a-f. remove_stale_replacements_at recognises leftovers by exactly this length and
// alphabet, so the two must change together.
std::string random_suffix() {
  unsigned char bytes[random_suffix_bytes];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // getrandom only fails before the kernel pool is ready; fall back to a weak
    // but unique-enough source, O_EXCL keeps creation safe anyway.
    unsigned long long v = static_cast<unsigned long long>(getpid()) * 2654435761ULL ^
                           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&bytes));
    std::memcpy(bytes, &v, sizeof bytes);
  }
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The name stem of replace_file's temporary siblings: hidden, and telling
// whose replacement they were.
std::string replacement_prefix(const std::filesystem::path& target) {
  // For config.json this gives ".config.json.tmp-", to which the random digits are added. Writer
  // and sweep both build the prefix here; if they differed, leftovers would no longer be found.
  return "." + target.filename().string() + ".tmp-";
}

}  // namespace

int sync_folder(const std::filesystem::path& folder) {
  // The parent_path of a bare file name is empty, which stands for the current folder.
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int rc = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return rc;
}

exclusive_file create_exclusive_file(const std::filesystem::path& folder, std::string_view prefix, mode_t mode) {
  return create_exclusive_file_at(AT_FDCWD, folder, prefix, mode);
}

// The caller owns the descriptor in the result. The mode goes through openat, so the process umask
// may still take bits away from it.
exclusive_file create_exclusive_file_at(int folder_fd, const std::filesystem::path& shown, std::string_view prefix,
                                        mode_t mode) {
  exclusive_file result;
  for (int attempt = 0; attempt < max_name_attempts; ++attempt) {
    std::string const name = std::string(prefix) + random_suffix();
    std::filesystem::path candidate = shown / name;
    // Relative to the folder's descriptor; for AT_FDCWD the shown folder is the path.
    std::string const opened = folder_fd == AT_FDCWD ? candidate.string() : name;
    // O_EXCL makes the kernel refuse a name that already exists, even as a dangling link, so an
    // existing file is never opened or cut short here.
    int fd = ::openat(folder_fd, opened.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      result.fd = fd;
      result.path = std::move(candidate);
      return result;
    }
    // Only a name already taken is worth another try with new digits; a full disk or a missing
    // folder would fail the same way again.
    if (errno != EEXIST) {
      result.error = errno;
      return result;
    }
  }
  result.error = EEXIST;
  return result;
}

// A write may take only part of the bytes: if 4 of 10 are taken, the next round offers the
// remaining 6. On an error the bytes already written stay in the file, so callers have to discard
// it themselves, as replace_file_at does.
int write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

int read_all(int fd, std::string& out) { return read_at_most(fd, std::string::npos, out); }

// The bound counts what out already holds, not only what this call reads. With a bound of 100000
// and 65536 bytes in out, the next read asks for 34464. Reaching the bound returns 0 just as the
// end of the file does, so the caller tells them apart by the size. After an error, out keeps what
// was read before it.
int read_at_most(int fd, std::size_t bound, std::string& out) {
  char buffer[65536];
  while (out.size() < bound) {
    ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, bound - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    out.append(buffer, static_cast<size_t>(n));
  }
  return 0;
}

int replace_file(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  int const folder_fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return errno;
  // The new file stands once this returns 0, the folder flushed too: a power cut cannot bring the
  // old one back.
  int const rc = replace_file_at(folder_fd, folder, target.filename().string(), bytes, mode);
  ::close(folder_fd);
  return rc;
}

// The target becomes a new inode: its owner and mode are those of the temporary file, not of the
// file replaced, and other hard links to the old file keep the old content.
int replace_file_at(int folder_fd, const std::filesystem::path& shown, const std::string& name, std::string_view bytes,
                    mode_t mode) {
  exclusive_file temp = create_exclusive_file_at(folder_fd, shown, replacement_prefix(name), mode);
  if (temp.fd < 0) return temp.error;
  std::string const temp_name = temp.path.filename().string();
  int rc = write_all(temp.fd, bytes);
  // The content is flushed before the rename. In the other order a power cut could leave the
  // target's name on a file whose bytes never reached the disk.
  if (rc == 0 && ::fsync(temp.fd) != 0) rc = errno;
  // The descriptor is closed on every path, but a close error counts only when nothing failed
  // earlier, so the first cause is the one returned.
  if (::close(temp.fd) != 0 && rc == 0) rc = errno;
  // Both names are relative to the same descriptor, so the rename stays within one folder even if
  // that folder's path is renamed meanwhile.
  if (rc == 0 && ::renameat(folder_fd, temp_name.c_str(), folder_fd, name.c_str()) != 0) rc = errno;
  if (rc != 0) {
    ::unlinkat(folder_fd, temp_name.c_str(), 0);
    return rc;
  }
  // An O_PATH descriptor cannot be flushed: the folder is opened through it for that.
  char reopened[40];
  std::snprintf(reopened, sizeof reopened, "/proc/self/fd/%d", folder_fd);
  int const folder = ::open(reopened, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return errno;
  rc = ::fsync(folder) == 0 ? 0 : errno;
  ::close(folder);
  return rc;
}

int remove_stale_replacements(const std::filesystem::path& target, std::chrono::seconds min_age) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  int const folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened counts as nothing removed; the caller gets no error.
  if (folder_fd < 0) return 0;
  int const removed = remove_stale_replacements_at(folder_fd, target.filename().string(), min_age);
  ::close(folder_fd);
  return removed;
}

int remove_stale_replacements_at(int folder_fd, const std::string& name, std::chrono::seconds min_age) {
  const std::string prefix = replacement_prefix(name);
  // Files last written at this time or earlier may go. At time 10000 with a min_age of 3600 the
  // limit is 6400: an mtime of 6400 is removed, 6401 is kept.
  const std::time_t newest = std::time(nullptr) - static_cast<std::time_t>(min_age.count());
  int unread = 0;
  int removed = 0;
  for (auto const& found : entry_names_at(folder_fd, unread)) {
    // The whole name must fit: prefix, then exactly 16 hex digits. For config.json that is 17 + 16
    // = 33 characters, so ".config.json.tmp-old" is left alone. The length is tested first, which
    // keeps the later positions within the string.
    if (found.size() != prefix.size() + random_suffix_length || found.compare(0, prefix.size(), prefix) != 0 ||
        found.find_first_not_of("0123456789abcdef", prefix.size()) != std::string::npos) {
      continue;
    }
    struct stat st {};
    if (::fstatat(folder_fd, found.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_mtime > newest) {
      continue;
    }
    // Only successful removals count; an entry that another process removed first is passed over.
    if (::unlinkat(folder_fd, found.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

int publish_file(const std::filesystem::path& written, const std::filesystem::path& target) {
  // link fails with EEXIST when the target exists, where rename would silently replace it. That
  // makes the first publisher win. The written name goes in either case, and the return value
  // tells about the link alone.
  int rc = ::link(written.c_str(), target.c_str()) == 0 ? 0 : errno;
  ::unlink(written.c_str());
  if (rc == 0) sync_folder(target.parent_path());
  return rc;
}

file_lock::file_lock(const std::filesystem::path& path) {
  // Read access is enough for flock, so users can lock a file that root created.
  int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    error_ = errno;
    return;
  }
  // A signal can interrupt the wait for the lock, which is no failure, so the wait starts again.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    error_ = errno;
    ::close(fd);
    return;
  }
  // Set only once the lock is held, so locked() is true for no descriptor that is merely open.
  fd_ = fd;
}

// The source gives up its descriptor; otherwise its destructor would close it and release the lock
// the new object now holds.
file_lock::file_lock(file_lock&& other) noexcept : fd_(other.fd_), error_(other.error_) { other.fd_ = -1; }

file_lock& file_lock::operator=(file_lock&& other) noexcept {
  // Without this test a self-assignment would close the descriptor it is about to keep. A lock
  // held before the assignment is released first.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    error_ = other.error_;
    other.fd_ = -1;
  }
  return *this;
}

file_lock::~file_lock() {
  if (fd_ >= 0) ::close(fd_);  // closing the only descriptor releases the flock
}

std::filesystem::path user_temp_folder(int* error) {
  int dummy = 0;
  int& err = error != nullptr ? *error : dummy;
  err = 0;
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::filesystem::path folder = base / ("cadro-" + std::to_string(geteuid()));
  // An existing entry is accepted here whatever it is; the checks below decide whether it can be
  // used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    err = errno;
    return {};
  }
  struct stat st {};
  // lstat looks at the entry itself, so a link planted under this name shows up as a link and
  // fails the folder test, even if it points to a folder of this user.
  if (::lstat(folder.c_str(), &st) != 0) {
    err = errno;
    return {};
  }
  // Someone else's folder or a link in a shared /tmp would let them see or swap our files.
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    err = EPERM;
    return {};
  }
  // Brings back the exact mode of an older folder, such as 0755, or of a new one that the umask
  // narrowed. It comes after the owner check, so only a folder of this user is changed.
  if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    err = errno;
    return {};
  }
  return folder;
}

exclusive_file create_temp_file(std::string_view prefix) {
  int err = 0;
  std::filesystem::path folder = user_temp_folder(&err);
  if (folder.empty()) {
    exclusive_file failed;
    failed.error = err;
    return failed;
  }
  return create_exclusive_file(folder, prefix, 0600);
}

namespace {

// Root's file with mode 0644 passes, with 0664 it fails because the group may write. The running
// user's own files count only while cadro_root() has a value. not_the_machines_why applies the
// same rule in words, so a change here belongs there too.
bool trusted_status(const struct stat& st) {
  bool owner_ok = st.st_uid == 0 || (cadro_root().has_value() && st.st_uid == geteuid());
  return owner_ok && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

// stat follows links, so the status judged is that of the file a link leads to. The answer holds
// for the moment of the call; open_trusted_file binds the check to the descriptor it returns.
int check_trusted_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  return trusted_status(st) ? 0 : EPERM;
}

// The tests run from kind to owner to mode, and the first that applies gives the reason. With
// on_the_way set, a root-owned folder of mode 1777 passes and one of mode 0777 is refused; without
// it both are refused.
std::string changeable_by_others(const struct stat& st, bool on_the_way) {
  if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
  uid_t const running = geteuid();
  if (st.st_uid != 0 && st.st_uid != running) {
    return "it belongs to uid " + std::to_string(st.st_uid) + ", not to uid " + std::to_string(running) +
           (running == 0 ? "" : " or 0");
  }
  bool const sticky_folder = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !(on_the_way && sticky_folder)) return "others may write it";
  return {};
}

// For /srv/app/x.conf this looks at /srv/app, /srv and /, and stops at the first one refused. The
// file itself is not looked at.
int check_trusted_folders(const std::filesystem::path& path, trust_refusal* refused) {
  std::filesystem::path folder = path.parent_path();
  auto const refuse = [&](int error, std::string why) {
    if (refused) *refused = trust_refusal{folder.empty() ? std::filesystem::path(".") : folder, std::move(why)};
    return error;
  };
  for (;;) {
    struct stat st {};
    if (::lstat(folder.empty() ? "." : folder.c_str(), &st) != 0) {
      // errno is saved at once, since building the strings below may change it.
      int const error = errno;
      return refuse(error, std::string("it cannot be looked at: ") + std::strerror(error));
    }
    if (auto why = changeable_by_others(st, true); !why.empty()) return refuse(EPERM, std::move(why));
    if (!S_ISDIR(st.st_mode)) return refuse(EPERM, "it is no folder");
    if (folder.empty() || folder == folder.root_path() || !folder.has_parent_path()) return 0;
    folder = folder.parent_path();
  }
}

int open_regular_file_checked(const std::filesystem::path& path,
                              const std::function<bool(const struct stat&)>& accept, struct stat& st,
                              int* error) {
  return open_regular_file_at(AT_FDCWD, path.string(), accept, st, error);
}

// On success the caller owns the descriptor. st is filled as soon as the look succeeds, so after
// an EPERM from the check it still tells what stood there; read_checked_file_at uses that for its
// message.
int open_regular_file_at(int folder_fd, const std::string& name,
                         const std::function<bool(const struct stat&)>& accept, struct stat& st, int* error) {
  auto fail = [error](int code) {
    if (error) *error = code;
    return -1;
  };
  // With O_PATH and O_NOFOLLOW a link is opened as itself rather than followed. It is then refused
  // below as not a regular file, with EPERM.
  int handle = ::openat(folder_fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (handle < 0) return fail(errno);
  if (::fstat(handle, &st) != 0) {
    int code = errno;
    ::close(handle);
    return fail(code);
  }
  if (!S_ISREG(st.st_mode) || (accept && !accept(st))) {
    ::close(handle);
    return fail(EPERM);
  }
  char reopened[40];
  std::snprintf(reopened, sizeof reopened, "/proc/self/fd/%d", handle);
  // Opening through /proc/self/fd reaches the inode already held, not whatever the name means now;
  // this needs /proc to be mounted.
  int fd = ::open(reopened, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // Saved before close, which may overwrite errno.
  int code = errno;
  ::close(handle);
  if (fd < 0) return fail(code);
  // Device and inode together identify a file, so a mismatch means that the descriptor for reading
  // is not the file that was judged.
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
    ::close(fd);
    return fail(EPERM);
  }
  if (error) *error = 0;
  return fd;
}

int open_trusted_file(const std::filesystem::path& path, int* error) {
  struct stat st {};
  return open_regular_file_checked(path, trusted_status, st, error);
}

const char* kind_of_entry(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a link";
  return "a file";
}

// Empty means the file passes. The uid in the text follows the rule in force: "0" alone, or for
// instance "1000 or 0" while cadro_root() has a value and the process does not run as root.
std::string not_the_machines_why(const struct stat& st) {
  bool const under_root = cadro_root().has_value();
  if (st.st_uid != 0 && !(under_root && st.st_uid == geteuid())) {
    return "it belongs to uid " + std::to_string(st.st_uid) + ", not to uid " +
           (under_root && geteuid() != 0 ? std::to_string(geteuid()) + " or 0" : std::string("0"));
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "others may write it";
  return {};
}

int open_trusted_folder(const std::filesystem::path& folder, trust_refusal* refused, int* error) {
  auto fail = [&](int code, const std::filesystem::path& at, std::string why) {
    if (refused) *refused = trust_refusal{at, std::move(why)};
    if (error) *error = code;
    return -1;
  };
  std::error_code ec;
  // Links are resolved once, here. The walk below then expects plain folders only, which is why it
  // can refuse every link it meets.
  auto const resolved = std::filesystem::canonical(folder, ec);
  if (ec) return fail(ec.value(), folder, "it cannot be looked at: " + ec.message());
  int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(errno, "/", std::string("it cannot be looked at: ") + std::strerror(errno));
  std::filesystem::path at = "/";
  auto check = [&](int opened) {
    struct stat st {};
    if (::fstat(opened, &st) != 0) return std::string("it cannot be looked at: ") + std::strerror(errno);
    if (auto why = changeable_by_others(st, true); !why.empty()) return why;
    return S_ISDIR(st.st_mode) ? std::string() : std::string("it is no folder");
  };
  if (auto why = check(fd); !why.empty()) {
    ::close(fd);
    return fail(EPERM, at, std::move(why));
  }
  // For /srv/app this opens "srv" inside "/", then "app" inside the descriptor of "srv", checking
  // each before going further down. For "/" itself the loop has no parts and the descriptor of the
  // root is returned.
  for (auto const& part : resolved.relative_path()) {
    at /= part;
    // A link put in place of a folder since it was resolved is no folder of the way checked.
    int const next = ::openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int const code = errno;
    ::close(fd);
    // ENOTDIR and ELOOP mean that something other than a folder now stands at this name. That is a
    // refusal, so it becomes EPERM; other errors keep their own code.
    if (next < 0) return fail(code == ENOTDIR || code == ELOOP ? EPERM : code, at,
                              code == ENOTDIR || code == ELOOP ? std::string("it is no folder")
                                                               : std::string("it cannot be looked at: ") +
                                                                     std::strerror(code));
    fd = next;
    if (auto why = check(fd); !why.empty()) {
      ::close(fd);
      return fail(EPERM, at, std::move(why));
    }
  }
  if (error) *error = 0;
  return fd;
}

checked_read read_checked_file_at(int folder_fd, const std::string& name, std::size_t bound,
                                  const std::function<std::string(const struct stat&)>& refusal, std::string& out) {
  checked_read result;
  std::string refused;
  // Keeps the reason in refused, because open_regular_file_at passes on only yes or no. The size
  // is compared after the caller's check, so the caller's reason comes first.
  auto const accept = [&](const struct stat& st) {
    if (refusal) refused = refusal(st);
    if (refused.empty() && static_cast<std::uintmax_t>(st.st_size) > bound) {
      refused = "it holds more than " + std::to_string(bound) + " bytes";
    }
    return refused.empty();
  };
  struct stat st {};
  int error = 0;
  int const fd = open_regular_file_at(folder_fd, name, accept, st, &error);
  if (fd < 0) {
    result.error = error;
    // An empty reason leaves two cases: the entry was no regular file and is named by its kind, or
    // it was one and the reopening did not match.
    if (error == EPERM) {
      // A refusal the caller's check gave, or the kind of what stands there.
      result.refused = !refused.empty() ? refused : S_ISREG(st.st_mode) ? "it changed while it was opened"
                                                                        : std::string("it is ") + kind_of_entry(st.st_mode);
    }
    return result;
  }
  std::string bytes;
  // One byte past the bound: a file that grew since it was looked at is refused too.
  error = read_at_most(fd, bound == std::string::npos ? bound : bound + 1, bytes);
  ::close(fd);
  if (error != 0) {
    result.error = error;
    return result;
  }
  // With a bound of 4096 up to 4097 bytes are read, and the extra byte shows that the file is too
  // large.
  if (bytes.size() > bound) {
    result.error = EPERM;
    result.refused = "it holds more than " + std::to_string(bound) + " bytes";
    return result;
  }
  // out is replaced only on success; after any failure it still holds what the caller had in it.
  out = std::move(bytes);
  return result;
}

checked_read read_machines_file(const std::filesystem::path& file, std::size_t bound, std::string& out) {
  trust_refusal loose;
  int error = 0;
  int const folder = open_trusted_folder(file.parent_path(), &loose, &error);
  if (folder < 0) {
    checked_read result;
    // A missing folder is reported like a missing file, with no refusal text. Any other failure on
    // the way becomes EPERM, with the reason kept in words.
    result.error = error == ENOENT ? ENOENT : EPERM;
    result.refused = "the folder " + loose.path.string() + " on its way: " + loose.why;
    if (error == ENOENT) result.refused.clear();
    return result;
  }
  auto const result = read_checked_file_at(folder, file.filename().string(), bound, not_the_machines_why, out);
  ::close(folder);
  return result;
}

void set_current_thread_name(std::string_view name) {
  char buffer[16];
  // Linux allows 16 bytes with the final zero and refuses a longer name outright, so without the
  // cut the thread would keep its old name.
  size_t n = name.size() < 15 ? name.size() : 15;
  std::memcpy(buffer, name.data(), n);
  buffer[n] = '\0';
  pthread_setname_np(pthread_self(), buffer);
}

namespace {

// gettid is a system call, dear next to a log call; the id is kept per thread
// and taken again in a forked child, whose thread has a new id.
std::atomic<unsigned> fork_generation{0};
// Registered once while the program's globals are initialised. The handler runs in the child after
// each fork and only raises the counter, which makes the cached id out of date.
const bool fork_handler_installed = [] {
  pthread_atfork(nullptr, nullptr, [] { fork_generation.fetch_add(1); });
  return true;
}();

}  // namespace

unsigned long long current_thread_id() {
  // The counter starts at 0, so this value forces the system call on a thread's first use. After a
  // fork the child sees 1 where its copied cache says 0, and asks again.
  thread_local unsigned cached_generation = ~0u;
  thread_local unsigned long long cached_id = 0;
  unsigned generation = fork_generation.load(std::memory_order_relaxed);
  if (cached_generation != generation) {
    cached_id = static_cast<unsigned long long>(::syscall(SYS_gettid));
    cached_generation = generation;
  }
  return cached_id;
}

}  // namespace hvx::platform
