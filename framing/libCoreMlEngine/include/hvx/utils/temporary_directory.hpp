// Temporary folders below the user's caches folder in which models are unpacked: one manager
// folder per identifier, one locked folder per user, and the file locks that order their
// creation and removal between processes. A folder counts as in use while its process holds the
// lockf lock on its ".lock" file; folders whose lock is free belong to dead processes and are
// removed when a manager is made.
#pragma once

#include <boost/uuid/uuid.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "hvx/core/export.hpp"

namespace hvx::utils {

// The lockf lock that marks a folder as in use for as long as its process lives.
class HVX_API ProcessFileLocker {
 public:
  // Opens the file write-only, creating it (0666 less the mask) when missing. Throws
  // std::runtime_error "Failed to open lock file: <path>: <reason>".
  explicit ProcessFileLocker(const std::string& path);
  explicit ProcessFileLocker(const char* path);
  ProcessFileLocker(ProcessFileLocker&& other) noexcept;
  ProcessFileLocker& operator=(ProcessFileLocker&& other) noexcept;
  ProcessFileLocker(const ProcessFileLocker&) = delete;
  ProcessFileLocker& operator=(const ProcessFileLocker&) = delete;
  ~ProcessFileLocker();

  // Waits for the lock. Throws std::logic_error without a file, std::runtime_error "File already
  // locked" and "Failed to lock file: <errno>".
  void lock();
  // Without waiting; true when held (also when it was held already).
  bool tryLock();
  void unlock();
  bool locked() const { return locked_; }

 private:
  int descriptor_ = -1;
  bool locked_ = false;
};

// An exclusive flock on a file for the object's life, waited for a while when busy.
class HVX_API UniqueFileLock {
 public:
  // Opens the file read-only (creating it 0644) and takes the lock, trying again every 400 to
  // 499 ms while it is busy and the wait limit has not passed. Throws std::runtime_error
  // "Failed to open lock file: ..." or "Failed to lock file: <path>: <reason>".
  explicit UniqueFileLock(const std::string& path);
  ~UniqueFileLock();
  UniqueFileLock(const UniqueFileLock&) = delete;
  UniqueFileLock& operator=(const UniqueFileLock&) = delete;

  // Just under 10 s unless a test sets it shorter.
  static void SetWaitLimit(std::chrono::nanoseconds limit);
  static std::chrono::nanoseconds WaitLimit();

 private:
  int descriptor_ = -1;
};

// One locked folder of a manager, removed with everything in it when the object goes.
class HVX_API TemporaryDirectory {
 public:
  // Makes the first folder (initNewDirectory).
  TemporaryDirectory(std::string manager_folder, std::string manager_lock);
  TemporaryDirectory(TemporaryDirectory&& other) noexcept;
  TemporaryDirectory& operator=(TemporaryDirectory&& other) noexcept;
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  ~TemporaryDirectory();

  // Removes the current folder and makes a fresh one under the manager's lock. Throws
  // std::runtime_error.
  void initNewDirectory();
  // The current folder, ending in "/".
  const std::optional<std::string>& path() const { return current_; }

 private:
  void Release() noexcept;

  std::string manager_folder_;
  std::optional<std::string> current_;
  std::string manager_lock_;
  std::optional<ProcessFileLocker> locker_;
};

class HVX_API TemporaryDirectoryManager {
 public:
  // The process's manager for the identifier, made (and its stale folders removed) on first use,
  // its folder checked on every later use.
  static TemporaryDirectoryManager& managerWithId(const std::string& id);
  // The identifier's manager UUID: the low 32 bits of the string hashes of the identifier and of
  // it without its first one, two and three characters (0 where too short), little-endian each.
  static boost::uuids::uuid ManagerUuid(const std::string& id);

  // Throws std::runtime_error "Failed to get current Cache directory", "Failed to create
  // temporary directory" and the errors of ensureExist and the clean-up.
  explicit TemporaryDirectoryManager(const boost::uuids::uuid& id);

  // The manager's folder is a folder of this user, mode 0700 (judged without following links).
  void ensureExist();
  void cleanOrphanedTempDirectories();
  TemporaryDirectory createTempDirectory();

  // Ends in "/".
  const std::string& folder() const { return folder_; }
  const std::string& lock_path() const { return lock_path_; }

 private:
  std::string folder_;
  std::string lock_path_;
};

// The upper-case 36-character text of a UUID.
HVX_API std::string UpperCaseText(const boost::uuids::uuid& id);

}  // namespace hvx::utils
