// Temporary binary files with unique names.
#include "hvx/core/scoped_binary_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include "hvx/core/logger.hpp"
#include "platform/files.h"

namespace hvx {
namespace {

std::string NewPath(const std::string& directory) {
  return (boost::filesystem::path(directory) / boost::filesystem::unique_path("%%%%-%%%%-%%%%-%%%%")).string();
}

std::string TempFolder() {
  std::string folder = platform::user_temp_folder().string();
  // Without a safe folder of our own the file would land in the working directory.
  if (folder.empty()) throw std::runtime_error("Cannot create binary file: " + NewPath(folder));
  return folder;
}

}  // namespace

ScopedBinaryFile::ScopedBinaryFile(const std::uint8_t* data, std::size_t length)
    : ScopedBinaryFile(TempFolder(), data, length) {}

ScopedBinaryFile::ScopedBinaryFile(const std::string& directory, const std::uint8_t* data, std::size_t length)
    : path_(NewPath(directory)) {
  int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("Cannot create binary file: " + path_);
  bool written = platform::write_all(fd, {reinterpret_cast<const char*>(data), length}) == 0;
  bool closed = ::close(fd) == 0;
  // A cut file would look like the caller's data to whoever reads the path.
  if (!written || !closed) {
    ::unlink(path_.c_str());
    throw std::runtime_error("Cannot create binary file: " + path_);
  }
}

ScopedBinaryFile::~ScopedBinaryFile() {
  if (std::remove(path_.c_str()) != 0) {
    logger::MessageLogger::Get().error.Fmt(HVX_LOG_CONTEXT, "Unable to delete temporary file: {}", path_);
  }
}

}  // namespace hvx
