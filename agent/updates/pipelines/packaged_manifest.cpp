// Packaged manifests and protected-folder moves; see packaged_manifest.h.
#include "agent/updates/pipelines/packaged_manifest.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "agent/updates/manifest/manifest.h"
#include "agent/updates/zip/zip.h"
#include "common/ipc/router.h"
#include "common/util/crypto.h"
#include "common/util/files.h"
#include "common/util/log.h"
#include "common/util/paths.h"
#include "common/util/strings.h"
#include "common/util/update_source.h"
#include "platform/files.h"
#include "proto/hvx/protocol/util.pb.h"

namespace hvx::pipeline {

namespace {

// The whole package is held in memory. Both callers call this inside their try blocks, so running
// out of memory there is logged as a failed unzip.
std::string unscrambled_package(const std::string& package) {
  return hvx::util::crypto::scramble(hvx::util::bin_read(package), hvx::util::crypto::scramble_seed());
}

// Writes a new private file at path (which must not exist): no other user can
// have placed or linked anything there.
bool write_private_file(const std::filesystem::path& path, const std::string& bytes) {
  // O_EXCL makes the open fail when anything, even a dangling link, has this name. Mode 0600 keeps
  // other users out, and O_CLOEXEC keeps the descriptor from programs the agent starts.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    hvx::util::log_error("Cannot create %s: %s\n", path.c_str(), hvx::util::errno_text().c_str());
    return false;
  }
  int error = hvx::platform::write_all(fd, bytes);
  // The close runs even after a failed write, so the descriptor is not leaked. Its error is taken
  // only when the write had none, so the first failure is the one logged.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    hvx::util::log_error("Cannot write %s: error %d\n", path.c_str(), error);
    // A partly written file stays on disk here; extract_packaged_binaries removes it at its end.
    return false;
  }
  return true;
}

}  // namespace

std::string package_path(const std::string& product, bool default_package) {
  std::string path = (hvx::util::paths::administration_folder() / product).string();
  if (default_package) path += default_package_extension;
  return path;
}

bool default_package_wins(bool user_usable, const std::string& user_version, bool default_usable,
                          const std::string& default_version) {
  static const std::string none = "0.0.0";
  // The version of an unusable package is ignored even if it was parsed: an unusable user package
  // saying 9.0.0 counts as 0.0.0 and loses to a default of 1.3.0.
  return hvx::util::is_version_less(user_usable ? user_version : none, default_usable ? default_version : none);
}

bool load_packaged_manifest(const std::string& package, memory_download& out) {
  if (!hvx::util::fs::exists(package)) return false;
  // Written before the package is opened, so out may be partly filled when the result is false.
  // Callers have to look at the result first.
  out.code = std::filesystem::path(package).extension() == default_package_extension ? default_package_code : 200;
  try {
    auto reader = zip_reader::open(unscrambled_package(package));
    bool have_manifest = false;
    bool have_signature = false;
    for (const auto& name : reader->file_names()) {
      if (name == manifest_member) {
        out.content = reader->extract(name, max_packaged_manifest_size);
        have_manifest = true;
      } else if (name == signature_member) {
        // The bare signature is given the form of a response header, so parse_manifest reads a
        // package just as it reads a download.
        out.headers = std::string("X-Hvx-Sig: ") + reader->extract(name, max_packaged_signature_size);
        have_signature = true;
      }
      // The two members may come in either order, and reading stops once both are there.
      if (have_manifest && have_signature) return true;
    }
  } catch (const std::exception& e) {
    // The reader's own errors, and memory that could not be had.
    hvx::util::log_error("Manifest unzip exception [%s]\n", e.what());
  }
  return false;
}

bool extract_packaged_binaries(const std::string& package, const memory_download& manifest,
                               const std::vector<std::string>& members) {
  // What the manifest says each member holds; it was checked before its images are asked for.
  hvx::updates::manifest_info entries;
  if (!members.empty() && !hvx::updates::parse_manifest(manifest.headers, manifest.content, entries)) {
    hvx::util::log_error("Binary unzip exception [%s]\n", "the package's manifest is not readable");
    return false;
  }
  int folder_error = 0;
  const auto folder = hvx::platform::user_temp_folder(&folder_error);
  if (folder.empty()) {
    hvx::util::log_error("No private temporary folder: error %d\n", folder_error);
    return false;
  }
  // A random name keeps extractions that run at the same time apart, as write_private_file refuses
  // a name already in use.
  const auto temporary = folder / ("extract-" + hvx::util::random_uuid());
  bool moved = true;
  try {
    auto reader = zip_reader::open(unscrambled_package(package));
    for (const auto& name : members) {
      if (!reader->contains(name)) {
        hvx::util::log_error("Missing component [%s]\n", name.c_str());
        moved = false;
        break;
      }
      const auto entry = hvx::updates::find_manifest_entry(entries, name);
      // The size bounds the extraction. A negative one cast to size_t would become a huge bound,
      // so anything not above zero counts as 0.
      const std::size_t size = entry && entry->size > 0 ? static_cast<std::size_t>(entry->size) : 0;
      // One temporary name serves all members because move_to_protected_folder removes the file
      // each time; otherwise the exclusive create would fail at the second member.
      if (!write_private_file(temporary, reader->extract(name, size)) ||
          !move_to_protected_folder(temporary.string(), name, manifest.headers, manifest.content)) {
        moved = false;
        break;
      }
    }
  } catch (const std::exception& e) {
    // The reader's own errors, and memory that could not be had.
    hvx::util::log_error("Binary unzip exception [%s]\n", e.what());
    moved = false;
  }
  std::error_code ignored;
  // A file is left to remove after a failed write. After a move it is already gone, which is no
  // error, and the error_code overload does not throw on others.
  std::filesystem::remove(temporary, ignored);
  return moved;
}

bool move_to_protected_folder(const std::string& source, const std::string& component,
                              const std::string& manifest_headers, const std::string& manifest_body) {
  hvx::protocol::util::Transfer transfer;
  transfer.set_source_path(source);
  transfer.set_component_name(component);
  transfer.set_manifest_headers(manifest_headers);
  transfer.set_manifest_body(manifest_body);
  hvx::util::log_info("Moving [%s] to a protected directory\n", source.c_str());
  auto request = hvx::router::set(copy_file_path, transfer);
  // Blocks the calling thread until the answer comes; for online packs that is the downloader's
  // worker. A request that could not be made counts as a failed move.
  const bool moved = request && request->wait();
  if (moved) {
    hvx::util::log_info("File moved successfully\n");
  } else {
    hvx::util::log_error("File move failure\n");
  }
  // Comes after the wait because the request carries the file's path, not its bytes, and the
  // updater has to find the file there.
  hvx::util::fs::remove(source);
  return moved;
}

}  // namespace hvx::pipeline
