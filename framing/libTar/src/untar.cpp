// The extraction front over the tar records: a scan that lists the entries, then one lookup per
// listed entry that writes its folder or file below the destination.
#include "hvx/tar/untar.hpp"

#include <sys/stat.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "hvx/core/errors.hpp"
#include "hvx/core/logger.hpp"
#include "hvx/core/utility.hpp"
#include "microtar.h"

namespace hvx::tar {
namespace {

constexpr std::uint64_t kRecord = 512;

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

}  // namespace

struct Untar::Impl {
  mtar_t tar{};
  mtar_memory_t memory{};
  std::string archive_path;
  std::string destination;
  // The archive's length: no entry can hold more than what follows its header.
  std::uint64_t archive_size = 0;
  std::vector<std::string> names;
  std::string last_folder;
  std::vector<std::uint8_t> buffer;
  std::string current_file;

  void OpenTarFile(const std::string& path) {
    archive_path = path;
    if (mtar_open(&tar, path.c_str(), "r") != MTAR_ESUCCESS) {
      throw RuntimeErrorWithStackTrace("Failed to open tar descriptor");
    }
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
    mtar_header_t h;
    if (mtar_read_header(&tar, &h) != MTAR_ESUCCESS) return;
    do {
      names.emplace_back(h.name);
      HVX_LOG_TRACE() << "Tar header name:" << names.back();
      if (mtar_next(&tar) != MTAR_ESUCCESS) break;
    } while (mtar_read_header(&tar, &h) == MTAR_ESUCCESS);
  }

  void WriteFiles() {
    for (const std::string& name : names) {
      mtar_header_t h;
      if (mtar_find(&tar, name.c_str(), &h) != MTAR_ESUCCESS) {
        HVX_LOG_TRACE() << "Failed to find header:" << name << "in list of headers";
        continue;
      }
      if (LeavesDestination(name)) {
        HVX_LOG_WARNING() << "Tar entry outside the destination skipped:" << name;
        continue;
      }
      if (h.type == MTAR_TDIR) {
        last_folder = destination + name;
        boost::filesystem::path folder(last_folder);
        if (!boost::filesystem::exists(boost::filesystem::status(folder))) {
          if (!boost::filesystem::create_directories(folder)) {
            HVX_LOG_DEBUG() << "Failed to create directory:" << last_folder;
          }
        }
      }
      WriteFile(h);
    }
  }

  void WriteFile(const mtar_header_t& h) {
    if (h.type != MTAR_TREG) {
      HVX_LOG_DEBUG() << "Inappropriate header type:" << h.type;
      return;
    }
    // A forged size would otherwise size the buffer first: nothing larger than the rest of the
    // archive can be read.
    std::uint64_t data_start = static_cast<std::uint64_t>(tar.pos) + kRecord;
    if (data_start > archive_size || h.size > archive_size - data_start) {
      throw RuntimeErrorWithStackTrace("Failed to read data from archive");
    }
    buffer.resize(h.size);
    if (mtar_read_data(&tar, buffer.data(), h.size) != MTAR_ESUCCESS) {
      throw RuntimeErrorWithStackTrace("Failed to read data from archive");
    }
    current_file = destination + h.name;
    boost::filesystem::path path(current_file);
    std::FILE* out = std::fopen(current_file.c_str(), "wb");
    if (out == nullptr) {
      // A missing parent folder is the file-system library's error; nothing that did not open
      // is touched.
      boost::filesystem::path parent = path.parent_path();
      if (parent.empty()) parent = ".";
      const boost::filesystem::file_status folder = boost::filesystem::status(parent);
      if (!boost::filesystem::is_directory(folder)) {
        const int error = boost::filesystem::exists(folder) ? ENOTDIR : ENOENT;
        throw boost::filesystem::filesystem_error("Failed to write file", path,
                                                  boost::system::error_code(error, boost::system::system_category()));
      }
      throw RuntimeErrorWithStackTrace("Failed to write file: " + current_file);
    }
    // The mode goes to what was opened, never to whatever the name leads to.
    const auto mode = static_cast<mode_t>(h.mode & 07777);
    if (::fchmod(::fileno(out), mode) != 0) {
      const int error = errno;
      std::fclose(out);
      throw boost::filesystem::filesystem_error("Failed to set permissions", path,
                                                boost::system::error_code(error, boost::system::system_category()));
    }
    bool written = std::fwrite(buffer.data(), 1, buffer.size(), out) == buffer.size();
    written = std::fflush(out) == 0 && written;
    // A write by an unprivileged user clears set-id bits: they are set again once the data are in.
    if (written && (mode & (S_ISUID | S_ISGID)) != 0) written = ::fchmod(::fileno(out), mode) == 0;
    written = std::fclose(out) == 0 && written;
    if (!written) {
      boost::system::error_code ignored;
      boost::filesystem::remove(path, ignored);
      throw RuntimeErrorWithStackTrace("Failed to write file: " + current_file);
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
