// Temporary model folders, their manager and the two kinds of file lock.
#include "hvx/utils/temporary_directory.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/filesystem.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>

#include "hvx/core/logger.hpp"
#include "platform/folders.h"

namespace hvx::utils {
namespace {

// Orders every flock call of the process.
std::mutex globalFLockMutex;
// Just under ten seconds. Atomic because one thread may change the limit while others read it in
// their retry loops.
std::atomic<std::int64_t> wait_limit_ns{9'999'999'999};

std::string SystemText(int error) { return std::strerror(error); }

// "/a/b//" becomes "/a/b", while "/" stays as it is. The callers need the bare name: with a
// trailing slash, lstat would follow a link instead of reporting it.
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Removes the path with everything in it; failures are only logged.
void removeFileItem(const std::string& path) noexcept {
  // The error code covers the file system's failures, but building the path or the log line can
  // still throw, and an exception leaving a noexcept function would end the program.
  try {
    boost::system::error_code error;
    boost::filesystem::remove_all(boost::filesystem::path(path), error);
    if (error) HVX_LOG_DEBUG() << "Failed to remove" << path << ":" << error.message();
  } catch (...) {
  }
}

// std::hash is fixed only within one standard library implementation, so the folder names built
// from it agree between processes that use the same one.
std::uint32_t LowHash(const std::string& text) {
  return static_cast<std::uint32_t>(std::hash<std::string>{}(text) & 0xFFFFFFFFu);
}

}  // namespace

std::string UpperCaseText(const boost::uuids::uuid& id) {
  std::string text = boost::uuids::to_string(id);
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

ProcessFileLocker::ProcessFileLocker(const std::string& path) : ProcessFileLocker(path.c_str()) {}

ProcessFileLocker::ProcessFileLocker(const char* path) {
  // lockf needs a descriptor open for writing. The file is created when absent, so a folder that
  // never had a lock file can be tested too.
  descriptor_ = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (descriptor_ < 0) {
    throw std::runtime_error("Failed to open lock file: " + std::string(path) + ": " + SystemText(errno));
  }
}

// The source is left with -1 and unlocked, so its destructor neither unlocks nor closes what now
// belongs to this object.
ProcessFileLocker::ProcessFileLocker(ProcessFileLocker&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), locked_(std::exchange(other.locked_, false)) {}

ProcessFileLocker& ProcessFileLocker::operator=(ProcessFileLocker&& other) noexcept {
  // Without this test a self-move would close the descriptor it is meant to keep.
  if (this != &other) {
    unlock();
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
    locked_ = std::exchange(other.locked_, false);
  }
  return *this;
}

ProcessFileLocker::~ProcessFileLocker() {
  unlock();
  if (descriptor_ >= 0) ::close(descriptor_);
}

// Waits without limit for a lock held by another process. A second call on a locked object throws,
// whereas tryLock answers true in that state.
void ProcessFileLocker::lock() {
  if (descriptor_ < 0) throw std::logic_error("ProcessFileLocker is not initialized by filename");
  if (locked_) throw std::runtime_error("File already locked");
  // lockf locks from the current offset; the whole file is meant.
  ::lseek(descriptor_, 0, SEEK_SET);
  // Length 0 means up to the end of the file however far it grows, so an empty lock file can be
  // locked as well.
  if (::lockf(descriptor_, F_LOCK, 0) != 0) throw std::runtime_error("Failed to lock file: " + std::to_string(errno));
  locked_ = true;
}

bool ProcessFileLocker::tryLock() {
  if (descriptor_ < 0) return false;
  if (locked_) return true;
  ::lseek(descriptor_, 0, SEEK_SET);
  // Every failure counts as "held elsewhere", not just a busy lock, so the cleanup keeps a folder
  // it cannot decide about.
  if (::lockf(descriptor_, F_TLOCK, 0) != 0) return false;
  locked_ = true;
  return true;
}

void ProcessFileLocker::unlock() {
  if (descriptor_ < 0 || !locked_) return;
  ::lseek(descriptor_, 0, SEEK_SET);
  ::lockf(descriptor_, F_ULOCK, 0);
  locked_ = false;
}

void UniqueFileLock::SetWaitLimit(std::chrono::nanoseconds limit) { wait_limit_ns = limit.count(); }
std::chrono::nanoseconds UniqueFileLock::WaitLimit() { return std::chrono::nanoseconds(wait_limit_ns.load()); }

UniqueFileLock::UniqueFileLock(const std::string& path) {
  // Reading access is enough for flock. The lock belongs to the open file, so without O_CLOEXEC a
  // program started from here would inherit it and could keep it held after this process ended.
  descriptor_ = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  if (descriptor_ < 0) throw std::runtime_error("Failed to open lock file: " + path + ": " + SystemText(errno));
  const auto start = std::chrono::steady_clock::now();
  // Seeded from thread and process, so waiters that collided once are unlikely to go on retrying
  // at the same moments.
  static thread_local std::minstd_rand jitter(static_cast<unsigned>(
      std::hash<std::thread::id>{}(std::this_thread::get_id()) ^ static_cast<unsigned>(::getpid())));
  for (;;) {
    int error = 0;
    {
      // Held for the single non-blocking attempt only. Sleeping with it would stop the other
      // threads, including the one whose destructor has to release the lock.
      std::lock_guard lock(globalFLockMutex);
      if (::flock(descriptor_, LOCK_EX | LOCK_NB) == 0) return;
      error = errno;
    }
    // Only a busy lock is worth retrying; other errors throw at once. The time is checked before a
    // sleep of 400 to 499 ms, so the wait can pass the limit by about one sleep.
    if (error == EWOULDBLOCK && std::chrono::steady_clock::now() - start <= WaitLimit()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(400 + jitter() % 100));
      continue;
    }
    ::close(descriptor_);
    // A constructor that throws gets no destructor call, so the descriptor has to be closed here.
    descriptor_ = -1;
    throw std::runtime_error("Failed to lock file: " + path + ": " + SystemText(error));
  }
}

UniqueFileLock::~UniqueFileLock() {
  std::lock_guard lock(globalFLockMutex);
  if (descriptor_ >= 0) {
    ::flock(descriptor_, LOCK_UN);
    ::close(descriptor_);
  }
}

TemporaryDirectory::TemporaryDirectory(std::string manager_folder, std::string manager_lock)
    : manager_folder_(std::move(manager_folder)), manager_lock_(std::move(manager_lock)) {
  initNewDirectory();
}

// A moved-from optional still holds a value, hence the exchange with nullopt: otherwise the
// source's destructor would delete the folder that has just changed hands.
TemporaryDirectory::TemporaryDirectory(TemporaryDirectory&& other) noexcept
    : manager_folder_(std::move(other.manager_folder_)),
      current_(std::exchange(other.current_, std::nullopt)),
      manager_lock_(std::move(other.manager_lock_)),
      locker_(std::exchange(other.locker_, std::nullopt)) {}

TemporaryDirectory& TemporaryDirectory::operator=(TemporaryDirectory&& other) noexcept {
  if (this != &other) {
    // The folder owned so far is removed before its path is overwritten; afterwards nothing would
    // know of it.
    Release();
    manager_folder_ = std::move(other.manager_folder_);
    current_ = std::exchange(other.current_, std::nullopt);
    manager_lock_ = std::move(other.manager_lock_);
    locker_ = std::exchange(other.locker_, std::nullopt);
  }
  return *this;
}

TemporaryDirectory::~TemporaryDirectory() { Release(); }

void TemporaryDirectory::Release() noexcept {
  // Removed while the lock is still held, so no other process can take the folder for an abandoned
  // one halfway through. The lock file lies inside and goes with it.
  if (current_) removeFileItem(*current_);
  current_.reset();
  locker_.reset();
}

void TemporaryDirectory::initNewDirectory() {
  // Covers the moment between creating the folder and locking it, when it looks just like one left
  // by a dead process. The cleanup takes the same lock and so cannot run in between.
  UniqueFileLock lock(manager_lock_);
  Release();
  std::string path = manager_folder_ + "/" + UpperCaseText(boost::uuids::random_generator()()) + "/";
  boost::system::error_code error;
  boost::filesystem::create_directories(boost::filesystem::path(WithoutTrailingSlash(path)), error);
  if (error) throw std::runtime_error("Failed to create temporary directory: " + path + ": " + error.message());
  ProcessFileLocker locker(path + ".lock");
  locker.lock();
  // Set only once the folder exists and is locked. If an earlier step throws, the object owns no
  // folder, the former one having been released above.
  current_ = path;
  locker_ = std::move(locker);
}

boost::uuids::uuid TemporaryDirectoryManager::ManagerUuid(const std::string& id) {
  // Each word hashes the identifier with one more leading character dropped, and is 0 once nothing
  // is left: "ab" gives the hashes of "ab" and "b", then 0 and 0.
  std::uint32_t words[4] = {
      id.empty() ? 0 : LowHash(id),
      id.size() < 2 ? 0 : LowHash(id.substr(1)),
      id.size() < 3 ? 0 : LowHash(id.substr(2)),
      id.size() < 4 ? 0 : LowHash(id.substr(3)),
  };
  boost::uuids::uuid uuid{};
  for (int w = 0; w < 4; ++w) {
    // Lowest byte first whatever the machine's byte order: 0x11223344 is stored as 44 33 22 11.
    for (int b = 0; b < 4; ++b) uuid.data[w * 4 + b] = static_cast<std::uint8_t>(words[w] >> (8 * b));
  }
  return uuid;
}

TemporaryDirectoryManager& TemporaryDirectoryManager::managerWithId(const std::string& id) {
  // Models may be built on several threads at once; the registry is the one thing they share.
  // A manager serves the caches folder it was made for: one for each folder the user's caches
  // have been (another XDG_CACHE_HOME or CADRO_ROOT), so that a caller holding an earlier
  // manager keeps it while the next caller gets the caches folder of the moment.
  static std::mutex registry_mutex;
  static std::map<std::pair<std::string, std::string>, std::unique_ptr<TemporaryDirectoryManager>> registry;
  std::lock_guard lock(registry_mutex);
  const std::pair<std::string, std::string> key{platform::user_caches_folder().string(), id};
  auto found = registry.find(key);
  if (found != registry.end()) {
    // The folder may have been deleted since the manager was made, so it is put back before use.
    found->second->ensureExist();
    return *found->second;
  }
  // Built under the registry's mutex, so each key is constructed, and its folder cleaned, once per
  // process. If the constructor throws, nothing is registered and the next call tries again.
  auto manager = std::make_unique<TemporaryDirectoryManager>(ManagerUuid(id));
  TemporaryDirectoryManager& result = *manager;
  registry.emplace(key, std::move(manager));
  result.ensureExist();
  return result;
}

TemporaryDirectoryManager::TemporaryDirectoryManager(const boost::uuids::uuid& id) {
  // The user's own caches folder only: the manager's name is predictable, so a folder that
  // others can write to would let them prepare it.
  std::filesystem::path caches = platform::user_caches_folder();
  if (caches.empty()) throw std::runtime_error("Failed to get current Cache directory");
  std::error_code ignored;
  if (!std::filesystem::exists(caches, ignored)) {
    std::filesystem::create_directories(caches, ignored);
    ::chmod(caches.c_str(), 0700);
  }
  if (::access(caches.c_str(), W_OK) != 0) {
    HVX_LOG_TRACE() << "Can't access path:" << caches.string() << "due permission restrictions";
    throw std::runtime_error("Failed to create temporary directory");
  }
  // The lock file lies inside the folder, so ensureExist has to run before the cleanup can open
  // it.
  folder_ = caches.string() + "/" + UpperCaseText(id) + "/";
  lock_path_ = folder_ + ".lock";
  ensureExist();
  cleanOrphanedTempDirectories();
}

void TemporaryDirectoryManager::ensureExist() {
  const std::string path = WithoutTrailingSlash(folder_);
  struct stat info {};
  // lstat looks at a link itself, so a link to a folder fails the S_ISDIR test and is replaced,
  // not followed.
  if (::lstat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()) {
      if ((info.st_mode & 07777) != 0700) ::chmod(path.c_str(), 0700);
      return;
    }
    // A file, a link or somebody else's folder where ours belongs.
    boost::system::error_code error;
    boost::filesystem::remove_all(boost::filesystem::path(path), error);
    if (error) {
      throw std::runtime_error("Non-directory " + path + " exists and cannot be removed: " + error.message());
    }
  }
  boost::system::error_code error;
  boost::filesystem::create_directories(boost::filesystem::path(path).parent_path(), error);
  // EEXIST is accepted because another process may have created the folder since the lstat.
  if (!error && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    error = boost::system::error_code(errno, boost::system::generic_category());
  }
  if (error) throw std::runtime_error("Failed to create directory: " + path + ": " + error.message());
  ::chmod(path.c_str(), 0700);
}

void TemporaryDirectoryManager::cleanOrphanedTempDirectories() {
  UniqueFileLock lock(lock_path_);
  boost::system::error_code error;
  boost::filesystem::directory_iterator entries(boost::filesystem::path(folder_), error);
  if (error) return;
  std::vector<std::string> names;
  for (const auto& entry : entries) {
    boost::system::error_code status_error;
    // symlink_status keeps links out of the list, and plain files, the manager's own .lock among
    // them, are passed over too.
    if (boost::filesystem::is_directory(entry.symlink_status(status_error))) {
      names.push_back(entry.path().filename().string());
    }
  }
  // Names are gathered first so that the folder is not changed while it is being iterated.
  for (const std::string& name : names) {
    bool stale = false;
    {
      ProcessFileLocker locker(folder_ + name + "/.lock");
      // lockf locks belong to a process, so success means that no other process holds the folder;
      // it says nothing about this one. The constructor calls this before its manager has handed
      // out any folder.
      stale = locker.tryLock();
    }  // released and closed before the folder goes
    if (stale) removeFileItem(folder_ + name);
  }
}

TemporaryDirectory TemporaryDirectoryManager::createTempDirectory() { return TemporaryDirectory(folder_, lock_path_); }

}  // namespace hvx::utils
