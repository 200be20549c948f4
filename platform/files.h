// POSIX file primitives the foundation builds on: exclusive creation, atomic
// replacement, advisory locks, the per-user temporary folder and the trust
// check of deployment files. Errors come back as errno values; callers log.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace hvx::platform {

// A file made with O_CREAT|O_EXCL|O_NOFOLLOW under a fresh random name.
struct exclusive_file {
  int fd = -1;                  // open for writing; the caller closes it
  std::filesystem::path path;   // empty on failure
  int error = 0;                // errno of the failure, 0 on success
};

// Creates "<folder>/<prefix><random>" with the given mode.
exclusive_file create_exclusive_file(const std::filesystem::path& folder, std::string_view prefix,
                                     mode_t mode = 0600);

// The same in the folder open at folder_fd (openat); path is `shown` joined with the name.
exclusive_file create_exclusive_file_at(int folder_fd, const std::filesystem::path& shown, std::string_view prefix,
                                        mode_t mode = 0600);

// Writes all bytes to fd, retrying short writes; 0 or errno.
int write_all(int fd, std::string_view bytes);

// Reads fd to its end, appending to out; 0 or errno.
int read_all(int fd, std::string& out);

// The same, up to `bound` bytes of out at the most: what comes past them is not read. A caller
// that refuses what is larger than a bound reads one byte past it to tell. 0 or errno.
int read_at_most(int fd, std::size_t bound, std::string& out);

// Flushes the folder's own entries to disk, so that a file made, renamed or
// removed in it stays so after a power cut. 0 or errno.
int sync_folder(const std::filesystem::path& folder);

// Replaces target with exactly the given bytes so that a reader sees either the
// old or the new file, never a partial or missing one: a unique sibling file is
// written and flushed to disk, then renamed over the target, and the folder is
// flushed. 0 or errno; an error of the folder's flush comes after the rename,
// with the new file in place but not yet sure to stay so.
int replace_file(const std::filesystem::path& target, std::string_view bytes, mode_t mode = 0644);

// The same for the entry `name` of the folder open at folder_fd (read-only or O_PATH): the
// sibling is made, renamed and the folder flushed through that descriptor; shown names the folder
// in paths. 0 or errno.
int replace_file_at(int folder_fd, const std::filesystem::path& shown, const std::string& name, std::string_view bytes,
                    mode_t mode = 0644);

// Removes the sibling files of target that replace_file's writers left behind
// when they died mid-write, if last written at least min_age ago. Only safe
// while the caller holds a lock that every writer of target takes; the age
// spares a writer that wrote without it. The number of files removed.
int remove_stale_replacements(const std::filesystem::path& target, std::chrono::seconds min_age);

// The same for the entry `name` of the folder open at folder_fd: looked at and removed relative to
// that descriptor, no link followed.
int remove_stale_replacements_at(int folder_fd, const std::string& name, std::chrono::seconds min_age);

// Links a fully written file into place under a name that must not exist yet;
// EEXIST when another process published first. The source name is removed.
int publish_file(const std::filesystem::path& written, const std::filesystem::path& target);

// An exclusive flock held on a lock file for the object's life.
class file_lock {
 public:
  file_lock() = default;
  // Blocks until the lock on path (created when missing) is held.
  explicit file_lock(const std::filesystem::path& path);
  file_lock(file_lock&& other) noexcept;
  file_lock& operator=(file_lock&& other) noexcept;
  file_lock(const file_lock&) = delete;
  file_lock& operator=(const file_lock&) = delete;
  ~file_lock();

  bool locked() const { return fd_ >= 0; }
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

// The per-user folder for temporary files (mode 0700, owned by the user):
// "<system temp>/cadro-<uid>". Empty with error set when it cannot be made safe.
std::filesystem::path user_temp_folder(int* error = nullptr);

// A new temporary file in the per-user folder, opened with O_EXCL|O_NOFOLLOW.
exclusive_file create_temp_file(std::string_view prefix);

// Whether a deployment file may be trusted: owned by root (under CADRO_ROOT
// also by the running user) and writable by no one else. 0, or EPERM/errno.
int check_trusted_file(const std::filesystem::path& path);

// Whether every folder from the file's own up to "/" may be changed only by
// root or the running user, so that nobody else can swap the file or a folder
// on its way. A folder that everyone may write counts only when it is sticky
// and theirs (as /tmp is): there nobody may replace an entry of another.
// Symbolic links on the way are not followed: call it on a resolved path.
// 0, or EPERM/errno; then, when given, `refused` names the folder and why
// (as changeable_by_others says it, or "it cannot be looked at: ...").
struct trust_refusal {
  std::filesystem::path path;
  std::string why;
};
int check_trusted_folders(const std::filesystem::path& path, trust_refusal* refused = nullptr);

// Why someone other than root and the running user could change the entry
// of this status (lstat's, links not followed): "it is a symbolic link" (what
// it names is not looked at), "it belongs to uid 65534, not to uid 1000 or 0",
// "others may write it"; empty when only they can. A folder on the way to
// something else passes where others may write it when it is sticky (as /tmp
// is), since there nobody may move or remove an entry of another.
std::string changeable_by_others(const struct stat& st, bool on_the_way = false);

// Opens a file that is to be run or read as trusted: read-only, close-on-exec,
// not through a symbolic link, and only when the opened file is a regular file
// that passes the trust check, so that what was checked is what is used. The
// descriptor, or -1 with error set (EPERM when the file is not trusted).
int open_trusted_file(const std::filesystem::path& path, int* error);

// Opens for reading a regular file that another party named, on its behalf:
// the path is first opened without access to the content (O_PATH, no link
// followed) and looked at; only a regular file that accept takes is opened
// for reading, through that very descriptor, so a device, FIFO, folder or
// link is never opened for reading and a name swapped meanwhile changes
// nothing. The descriptor (read-only, close-on-exec; st holds what was
// looked at), or -1 with error set: EPERM when refused, else the errno of
// the look.
int open_regular_file_checked(const std::filesystem::path& path,
                              const std::function<bool(const struct stat&)>& accept, struct stat& st,
                              int* error);

// The same for the entry `name` of the folder open at folder_fd (AT_FDCWD: a path), looked at
// and opened relative to that descriptor: a folder checked once stays the one its files come from,
// whatever is renamed meanwhile.
int open_regular_file_at(int folder_fd, const std::string& name,
                         const std::function<bool(const struct stat&)>& accept, struct stat& st, int* error);

// What an entry of this mode is, for a line: "a FIFO", "a device", "a socket", "a folder", "a
// link", "a file".
const char* kind_of_entry(mode_t mode);

// Why a file of this status is not the machine's own: of root (under CADRO_ROOT also of the
// running user) and writable by no one else. "it belongs to uid 65534, not to uid 0", "others may
// write it"; empty when it is.
std::string not_the_machines_why(const struct stat& st);

// Opens a folder whose files are read as trusted: every folder from "/" down to it, resolved
// once, must be changeable by root or the running user alone (as check_trusted_folders has it),
// and each is opened relative to the one above it without following a link, so that what was
// checked is the folder the descriptor holds (O_PATH, close-on-exec). -1 with error set (EPERM
// when refused, `refused` then naming the folder and why).
int open_trusted_folder(const std::filesystem::path& folder, trust_refusal* refused, int* error);

// One read of a file that a program trusts or that another party named: the entry of the folder
// (openat at folder_fd, AT_FDCWD for a path) looked at without following a link and opened for
// reading, never blocking, only when it is a regular file that `refusal` takes (it answers why
// not, empty when it takes it); a FIFO, a device, a folder or a link is never opened for reading.
// At most `bound` bytes are read: one more refuses the file. error: 0, ENOENT when nothing
// stands there, EPERM when refused (why in refused: "it is a FIFO", what `refusal` said, "it
// holds more than 4096 bytes"), else the errno of the look or the read.
struct checked_read {
  int error = 0;
  std::string refused;
};
checked_read read_checked_file_at(int folder_fd, const std::string& name, std::size_t bound,
                                  const std::function<std::string(const struct stat&)>& refusal, std::string& out);

// A file of the machine's (not_the_machines_why) in a trusted folder (open_trusted_folder), read
// so; a refusal of the folder comes back as "the folder <path> on its way: <why>".
checked_read read_machines_file(const std::filesystem::path& file, std::size_t bound, std::string& out);

// Names the calling thread; Linux keeps 15 bytes, so longer names are cut.
void set_current_thread_name(std::string_view name);

// The calling thread's system-wide id (gettid).
unsigned long long current_thread_id();

}  // namespace hvx::platform
