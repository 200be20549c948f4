// The extraction front over the tar records: a scan that lists the entries with where their
// headers stand, then a pass that goes to each listed entry and writes its folder or file below
// the destination.
#include "hvx/tar/untar.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "hvx/core/errors.hpp"
#include "hvx/core/logger.hpp"
#include "hvx/core/utility.hpp"
#include "microtar.h"
#include "platform/files.h"

namespace hvx::tar {
namespace {

constexpr std::uint64_t kRecord = 512;
// The part of an entry's data read and written at a time.
constexpr std::uint32_t kPiece = 64 * 1024;

// A name that would leave the destination: absolute, or with a ".." component.
bool LeavesDestination(const std::string& name) {
  if (!name.empty() && name.front() == '/') return true;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

// How the walk to an output's folder ended.
enum class Way { Open, Link, Missing, NotFolder, Failed };

// A descriptor that closes itself.
struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  explicit Descriptor(int f) : fd(f) {}
  Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd, other.fd);
    return *this;
  }
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The outcome of a failed openat on the name in folder: a link stands there, nothing does, or
// something that is not a folder.
Way Refusal(int folder, const std::string& name, int error) {
  struct stat info {};
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) return Way::Link;
  if (error == ENOENT) return Way::Missing;
  if (error == ENOTDIR || error == EEXIST) return Way::NotFolder;
  return Way::Failed;
}

[[noreturn]] void ThrowFileSystemError(const char* what, const std::string& path, int error) {
  throw boost::filesystem::filesystem_error(what, boost::filesystem::path(path),
                                            boost::system::error_code(error, boost::system::system_category()));
}

// The output below the destination: the destination is a prefix, so its own folder is the part
// up to its last "/", and what follows (the rest of the prefix, then the entry's name) is
// walked one component at a time.
struct OutputPath {
  std::string base;
  std::vector<std::string> parts;

  OutputPath(const std::string& destination, const std::string& name) {
    const std::size_t slash = destination.rfind('/');
    base = slash == std::string::npos ? "." : destination.substr(0, slash + 1);
    const std::string rest = (slash == std::string::npos ? destination : destination.substr(slash + 1)) + name;
    std::size_t start = 0;
    while (start <= rest.size()) {
      std::size_t end = rest.find('/', start);
      if (end == std::string::npos) end = rest.size();
      if (end > start) parts.push_back(rest.substr(start, end - start));
      start = end + 1;
    }
  }

  // Opens the folder of the first `count` parts without following a link on the way; missing
  // folders are made when `make` is set. Way::Open with the descriptor, else how it ended.
  std::pair<Way, Descriptor> Folder(std::size_t count, bool make) const {
    Descriptor folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.fd < 0) return {errno == ENOENT ? Way::Missing : Way::Failed, Descriptor()};
    for (std::size_t i = 0; i < count; ++i) {
      const char* part = parts[i].c_str();
      int next = ::openat(folder.fd, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0 && errno == ENOENT && make && (::mkdirat(folder.fd, part, 0777) == 0 || errno == EEXIST)) {
        next = ::openat(folder.fd, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
      if (next < 0) return {Refusal(folder.fd, parts[i], errno), Descriptor()};
      folder = Descriptor(next);
    }
    return {Way::Open, std::move(folder)};
  }
};

// A sound header whose entry the 32-bit positions cannot carry: a size field past 32 bits or in
// GNU tar's base-256 form (mtar_read_header fails with MTAR_EFAILURE), or an end past 4 GiB
// (mtar_next's seek fails), from a file or from memory alike.
[[noreturn]] void ThrowPastReach(std::uint32_t header) {
  throw RuntimeErrorWithStackTrace("Failed to read header from archive: the entry at byte " + std::to_string(header) +
                                   " does not fit in 4 GiB");
}

}  // namespace

struct Untar::Impl {
  mtar_t tar{};
  mtar_memory_t memory{};
  std::string archive_path;
  std::string destination;
  // The archive's length: no entry can hold more than what follows its header.
  std::uint64_t archive_size = 0;
  // The names to write, each once, from its first entry: writing the first entry again for each
  // repeat made 4,000 empty repeats of a 2 MiB entry write 8 GiB.
  std::vector<std::string> names;
  // Where the header of each listed entry stands, beside `names`: the write pass goes there at
  // once, where a lookup from the start for every name made it quadratic.
  std::vector<std::uint32_t> headers;
  std::string last_folder;
  // One piece of an entry's data on its way from the archive to the file.
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kPiece);
  std::string current_file;

  void OpenTarFile(const std::string& path) {
    archive_path = path;
    // Opening reads the first header: a sound one whose size the reader cannot take fails as the
    // scan fails on it from memory, where it was once "Failed to open tar descriptor" from a file
    // alone. (A seek that fails here is the file's own fault: nothing is computed yet.)
    const int status = mtar_open(&tar, path.c_str(), "r");
    if (status == MTAR_EFAILURE) ThrowPastReach(tar.pos);
    if (status != MTAR_ESUCCESS) throw RuntimeErrorWithStackTrace("Failed to open tar descriptor");
    struct stat info {};
    archive_size = ::fstat(::fileno(static_cast<std::FILE*>(tar.stream)), &info) == 0
                       ? static_cast<std::uint64_t>(info.st_size)
                       : 0;
  }

  void InitTarMemoryBuffer(std::span<const std::uint8_t> archive) {
    memory = {archive.data(), archive.size()};
    mtar_open_memory(&tar, &memory);
    archive_size = archive.size();
  }

  void SetDestinationDir(const std::string& prefix) { destination = prefix; }

  void ReadHeaders() {
    names.clear();
    headers.clear();
    // A repeated name takes its first entry, as a lookup by name finds it.
    std::unordered_set<std::string> seen;
    mtar_header_t h;
    int status = mtar_read_header(&tar, &h);
    while (status == MTAR_ESUCCESS) {
      std::string name = h.name;
      HVX_LOG_TRACE() << "Tar header name:" << name;
      if (seen.insert(name).second) {
        names.push_back(std::move(name));
        headers.push_back(tar.pos);
      } else {
        HVX_LOG_TRACE() << "Tar entry of a name written before skipped:" << name;
      }
      status = mtar_next(&tar);
      if (status == MTAR_ESUCCESS) status = mtar_read_header(&tar, &h);
    }
    // The null record ends the archive, and a header that cannot be read or fails its checksum
    // ends the scan with what came before it. A header that is sound but whose size the 32-bit
    // positions cannot carry (a size field past 32 bits, its base-256 form, or an end past
    // 4 GiB) is an entry the reader cannot take: the archive is refused whole, where the scan
    // once ended there and the extraction reported success without it.
    if (status == MTAR_EFAILURE || status == MTAR_ESEEKFAIL) ThrowPastReach(tar.pos);
  }

  // The header of the entry at `position`, as mtar_find leaves it: the position at the header
  // and no entry's data begun.
  int ReadHeaderAt(std::uint32_t position, mtar_header_t* h) {
    tar.remaining_data = 0;
    int err = mtar_seek(&tar, position);
    return err != MTAR_ESUCCESS ? err : mtar_read_header(&tar, h);
  }

  void WriteFiles() {
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string& name = names[i];
      mtar_header_t h;
      if (ReadHeaderAt(headers[i], &h) != MTAR_ESUCCESS || name != h.name) {
        HVX_LOG_TRACE() << "Failed to find header:" << name << "in list of headers";
        continue;
      }
      if (LeavesDestination(name)) {
        HVX_LOG_WARNING() << "Tar entry outside the destination skipped:" << name;
        continue;
      }
      if (h.type == MTAR_TDIR && !WriteFolder(name)) continue;
      WriteFile(h);
    }
  }

  // A folder entry: made with its missing parents unless something stands there already. A link
  // on the way, or in its place, is not followed: the entry is skipped (false).
  bool WriteFolder(const std::string& name) {
    last_folder = destination + name;
    const OutputPath output(destination, name);
    if (output.parts.empty()) return true;
    auto [way, parent] = output.Folder(output.parts.size() - 1, true);
    if (way == Way::Open) {
      const std::string& last = output.parts.back();
      struct stat info {};
      if (::fstatat(parent.fd, last.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISLNK(info.st_mode)) return true;
        way = Way::Link;
      } else if (::mkdirat(parent.fd, last.c_str(), 0777) != 0) {
        if (errno != EEXIST) ThrowFileSystemError("Failed to create directory", last_folder, errno);
        HVX_LOG_DEBUG() << "Failed to create directory:" << last_folder;
        return true;
      } else {
        return true;
      }
    }
    if (way == Way::Link) {
      HVX_LOG_WARNING() << "Tar entry through a link skipped:" << name;
      return false;
    }
    ThrowFileSystemError("Failed to create directory", last_folder, way == Way::NotFolder ? ENOTDIR : ENOENT);
  }

  void WriteFile(const mtar_header_t& h) {
    if (h.type != MTAR_TREG) {
      HVX_LOG_DEBUG() << "Inappropriate header type:" << h.type;
      return;
    }
    // A forged size or a cut archive is refused before anything is opened: nothing larger than
    // the rest of the archive can be read.
    std::uint64_t data_start = static_cast<std::uint64_t>(tar.pos) + kRecord;
    if (data_start > archive_size || h.size > archive_size - data_start) {
      throw RuntimeErrorWithStackTrace("Failed to read data from archive");
    }
    current_file = destination + h.name;
    const OutputPath output(destination, h.name);
    if (output.parts.empty()) throw RuntimeErrorWithStackTrace("Failed to write file: " + current_file);
    // The folders on the way and the file itself are opened without following a link: a link
    // that stands there is never written through, the entry is skipped. A missing parent folder
    // is the file-system library's error; nothing that did not open is touched.
    auto [way, parent] = output.Folder(output.parts.size() - 1, false);
    const std::string& last = output.parts.back();
    Descriptor out;
    if (way == Way::Open) {
      out = Descriptor(::openat(parent.fd, last.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
      if (out.fd < 0) way = Refusal(parent.fd, last, errno) == Way::Link ? Way::Link : Way::Failed;
    }
    // A hard link there leads elsewhere as well: only a regular file of one name is written.
    struct stat info {};
    if (out.fd >= 0 && (::fstat(out.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1)) {
      way = S_ISREG(info.st_mode) && info.st_nlink > 1 ? Way::Link : Way::Failed;
    }
    if (way == Way::Link) {
      HVX_LOG_WARNING() << "Tar entry through a link skipped:" << h.name;
      return;
    }
    if (way == Way::Missing || way == Way::NotFolder) {
      ThrowFileSystemError("Failed to write file", current_file, way == Way::NotFolder ? ENOTDIR : ENOENT);
    }
    if (way != Way::Open) throw RuntimeErrorWithStackTrace("Failed to write file: " + current_file);
    // The mode goes to what was opened, never to whatever the name leads to.
    const auto mode = static_cast<mode_t>(h.mode & 07777);
    if (::fchmod(out.fd, mode) != 0) ThrowFileSystemError("Failed to set permissions", current_file, errno);
    // Emptied only when it holds something: on ext4 a truncation to nothing makes the close
    // write the new data out at once, which costs thousands of small files seconds.
    bool written = info.st_size == 0 || ::ftruncate(out.fd, 0) == 0;
    // The data go out piece by piece as they are read, so that an entry of any size costs one
    // piece of memory: reading it whole first took a 512 MiB entry to 565 MB.
    bool read = true;
    for (std::uint32_t left = h.size; written && read && left > 0;) {
      const std::uint32_t piece = std::min<std::uint32_t>(left, kPiece);
      read = mtar_read_data(&tar, buffer.data(), piece) == MTAR_ESUCCESS;
      if (read) {
        written = platform::write_all(out.fd, {reinterpret_cast<const char*>(buffer.data()), piece}) == 0;
      }
      left -= piece;
    }
    // A write by an unprivileged user clears set-id bits: they are set again once the data are in.
    if (read && written && (mode & (S_ISUID | S_ISGID)) != 0) written = ::fchmod(out.fd, mode) == 0;
    written = ::close(std::exchange(out.fd, -1)) == 0 && written;
    if (!read || !written) {
      // Never a file cut short.
      ::unlinkat(parent.fd, last.c_str(), 0);
      throw RuntimeErrorWithStackTrace(!read ? "Failed to read data from archive" : "Failed to write file: " + current_file);
    }
    HVX_LOG_TRACE() << "File:" << current_file << "successfully unarchived";
  }

  void CloseTarFile() {
    if (mtar_close(&tar) != MTAR_ESUCCESS) throw RuntimeErrorWithStackTrace("Failed to close tar descriptor");
  }

  void Unarchive() {
    ReadHeaders();
    WriteFiles();
  }
};

Untar::Untar() : impl_(std::make_unique<Impl>()) {}
Untar::~Untar() = default;

void Untar::Extract(const std::string& archive_path, const std::string& destination) {
  impl_->OpenTarFile(archive_path);
  // Closes the file when an error leaves the extraction; the normal end closes it below and
  // reports a failing close.
  bool open = true;
  auto close = Finally([this, &open] {
    if (open) mtar_close(&impl_->tar);
  });
  impl_->SetDestinationDir(destination);
  impl_->Unarchive();
  open = false;
  impl_->CloseTarFile();
}

void Untar::Extract(std::span<const std::uint8_t> archive, const std::string& destination) {
  impl_->InitTarMemoryBuffer(archive);
  impl_->SetDestinationDir(destination);
  impl_->Unarchive();
}

}  // namespace hvx::tar
