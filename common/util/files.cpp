// File helpers; see files.h.
#include "common/util/files.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/util/log.h"
#include "platform/files.h"

namespace hvx::util {

// Reads, writes, copies and removes files, and turns failures into a log line plus a return value
// that callers test. The stdio readers and writers go through open_file, which keeps errno intact
// across its own logging so that bin_read can print it. bin_write truncates the target and fills
// it in place, while file::write hands the replacement to the platform layer. The fs functions
// call the throwing std::filesystem forms and catch filesystem_error, either through guarded or in
// their own try block where the log line needs other arguments.
FILE* open_file(const std::filesystem::path& path, const char* mode) {
  FILE* file = std::fopen(path.c_str(), mode);
  if (file == nullptr) {
    int error = errno;
    log_info("Could not open file \"%s\" with mode \"%s\", err=%d\n", path.c_str(), mode, error);
    errno = error;  // callers report it too
  }
  return file;
}

std::string bin_read(const std::filesystem::path& path) {
  FILE* file = open_file(path, "rb");
  if (file == nullptr) {
    log_warn("Failed to bin_read '%s': file not found or inaccessible. errno: %d\n", path.c_str(), errno);
    return {};
  }
  // The size starts at -1, so a failed seek and a failed ftell end in the same branch below.
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  if (size < 0) {
    log_warn("Failed to bin_read '%s': cannot determine file size.\n", path.c_str());
    std::fclose(file);
    return {};
  }
  std::rewind(file);
  std::string result(static_cast<size_t>(size), '\0');
  size_t got = std::fread(result.data(), 1, result.size(), file);
  // A short read gives nothing rather than a part: if 10 bytes were expected and 7 came, the
  // result is cleared. An empty file passes this check with 0 == 0, so it returns the same empty
  // string as a failure, but logs nothing.
  if (got != result.size()) {
    log_warn("Failed to bin_read '%s': size was %ld, but only read %ld\n", path.c_str(), size, static_cast<long>(got));
    result.clear();
  }
  std::fclose(file);
  return result;
}

bool bin_write(const std::filesystem::path& path, const std::string& bytes) {
  std::error_code ec;
  // The error code is not looked at: if the folder could not be made, opening the file fails next
  // and reports it.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  FILE* file = open_file(path, "wb");
  if (file == nullptr) {
    log_warn("Failed to bin_write '%s'\n", path.c_str());
    return false;
  }
  size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file);
  // The file is closed before either check, so no path leaves it open.
  bool closed = std::fclose(file) == 0;  // a full disk may only show when the buffer is flushed
  if (written != bytes.size()) {
    log_warn("Failed to bin_write '%s': tried write %d bytes, but only %d written.\n", path.c_str(),
             static_cast<int>(bytes.size()), static_cast<int>(written));
    return false;
  }
  if (!closed) {
    log_warn("Failed to bin_write '%s'\n", path.c_str());
    return false;
  }
  return true;
}

bool file::write(const std::filesystem::path& path, const std::string& bytes) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  // The result is 0 or an error number, which strerror turns into text for the log.
  int rc = platform::replace_file(path, bytes);
  if (rc != 0) {
    log_error("Failed to util::file::write '%s'. Error: %s\n", path.c_str(), std::strerror(rc));
    return false;
  }
  return true;
}

namespace fs {
namespace {

// Runs one std::filesystem call in its throwing form; a failure is logged with
// the path and the error's text and gives the failure value.
template <class R, class F>
R guarded(const char* log_text, const std::filesystem::path& path, R failure, F&& call) {
  try {
    return call();
  } catch (const std::filesystem::filesystem_error& e) {
    log_error(log_text, path.c_str(), e.what());
    return failure;
  }
}

}  // namespace

// False also when nothing was there to remove; that case is not logged.
bool remove(const std::filesystem::path& path) {
  return guarded("fs::remove failure [%s] [%s]\n", path, false, [&] { return std::filesystem::remove(path); });
}

bool remove_all(const std::filesystem::path& path) {
  return guarded("fs::remove_all failure [%s] [%s]\n", path, false, [&] {
    // The count of removed entries is dropped, so a path that did not exist still gives true.
    std::filesystem::remove_all(path);
    return true;
  });
}

// True only when a folder was created; one that already exists gives false without a log line.
bool create_directories(const std::filesystem::path& path) {
  return guarded("fs::create_directories failure [%s] [%s]\n", path, false,
                 [&] { return std::filesystem::create_directories(path); });
}

bool copy(const std::filesystem::path& source, const std::filesystem::path& destination) {
  try {
    // This form throws, so a folder that cannot be made ends in the catch and nothing is copied.
    if (destination.has_parent_path()) std::filesystem::create_directories(destination.parent_path());
    return std::filesystem::copy_file(source, destination, std::filesystem::copy_options::overwrite_existing);
  } catch (const std::filesystem::filesystem_error& e) {
    log_error("fs::copy failure [%s] [%s] [%s]\n", source.c_str(), destination.c_str(), e.what());
    return false;
  }
}

bool rename(const std::filesystem::path& source, const std::filesystem::path& destination, bool overwrite) {
  try {
    if (destination.has_parent_path()) std::filesystem::create_directories(destination.parent_path());
    if (hvx::util::fs::exists(destination)) {
      if (!overwrite) {
        log_error("fs::copy rename [%s] [%s] [%s]\n", source.c_str(), destination.c_str(),
                  "destination file already exists");
        return false;
      }
      // rename(2) replaces a file in one step; removing it first would leave a
      // moment without any file. Only a folder has to go first.
      if (hvx::util::fs::is_directory(destination)) hvx::util::fs::remove(destination);
    }
    std::filesystem::rename(source, destination);
    return true;
  } catch (const std::filesystem::filesystem_error& e) {
    log_error("fs::copy rename [%s] [%s] [%s]\n", source.c_str(), destination.c_str(), e.what());
    return false;
  }
}

bool exists(const std::filesystem::path& path) {
  return guarded("fs::exists failure [%s] [%s]\n", path, false, [&] { return std::filesystem::exists(path); });
}

std::uintmax_t size(const std::filesystem::path& path) {
  // The cast makes R the full unsigned width; a plain -1 would make it int and cut large sizes
  // short.
  return guarded("fs::size failure [%s] [%s]\n", path, static_cast<std::uintmax_t>(-1),
                 [&] { return std::filesystem::file_size(path); });
}

bool is_regular_file(const std::filesystem::path& path) {
  return guarded("fs::is_regular_file failure [%s] [%s]\n", path, false,
                 [&] { return std::filesystem::is_regular_file(path); });
}

bool is_directory(const std::filesystem::path& path) {
  return guarded("fs::is_directory failure [%s] [%s]\n", path, false,
                 [&] { return std::filesystem::is_directory(path); });
}

bool permissions(const std::filesystem::path& path, std::filesystem::perms permissions,
                 std::filesystem::perm_options options) {
  try {
    std::filesystem::permissions(path, permissions, options);
    return true;
  } catch (const std::filesystem::filesystem_error& e) {
    // The mode is logged in hexadecimal, so octal 0644 appears as 1a4.
    log_error("fs::permissions failure [%s] [%x] [%s]\n", path.c_str(),
              static_cast<unsigned>(static_cast<uint16_t>(permissions)), e.what());
    return false;
  }
}

}  // namespace fs
}  // namespace hvx::util
