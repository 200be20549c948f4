// The verified copy; see verified_copy.h.
#include "updater/verified_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "common/util/crypto.h"
#include "common/util/files.h"
#include "common/util/log.h"
#include "common/util/paths.h"
#include "platform/files.h"
#include "platform/owned_folder.h"
#include "updater/data_folders.h"

namespace hvx::elevated {

namespace {

using hvx::protocol::Result;

struct descriptor {
  int fd = -1;
  ~descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens the user's source for reading only when it is a regular file of that
// user; nothing else is opened for reading. One text for every refusal, so
// the log tells no one what lies at a path they cannot reach.
int open_source(const std::string& source, uid_t user, struct stat& st) {
  int error = 0;
  int fd = hvx::platform::open_regular_file_checked(
      source, [user](const struct stat& s) { return s.st_uid == user; }, st, &error);
  if (fd < 0) {
    hvx::util::log_error("fs::copy failure [%s] [%s] [%s]\n", source.c_str(), "",
                         "not a regular file of the asking user");
  }
  return fd;
}

}  // namespace

bool copy_hashing(int in, int out, std::uintmax_t limit, staged_file& staged) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha512(), nullptr) != 1) return false;
  char buffer[65536];
  while (staged.size < limit) {
    std::size_t const want = static_cast<std::size_t>(std::min<std::uintmax_t>(sizeof buffer, limit - staged.size));
    ssize_t n = ::read(in, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;  // the file shrank: what is left is what is checked
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
    if (EVP_DigestUpdate(ctx.get(), buffer, static_cast<std::size_t>(n)) != 1) return false;
    staged.size += static_cast<std::uintmax_t>(n);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return false;
  return hvx::util::crypto::base64_encode(digest, length, staged.hash) && ::fsync(out) == 0;
}

bool verify_file(const staged_file& staged, const hvx::updates::manifest_fields& entry) {
  if (staged.hash.size() != entry.hash.size() || staged.hash != entry.hash) {
    hvx::util::log_error("verify_file hash mismatch\n");
    return false;
  }
  if (entry.size < 0 || staged.size != static_cast<std::uintmax_t>(entry.size)) {
    hvx::util::log_error("verify_file size mismatch\n");
    return false;
  }
  return true;
}

copy_outcome copy_verified_file(const hvx::protocol::util::Transfer& transfer, uid_t user) {
  hvx::util::log_info("[elevated] file copy [%s][%s]\n", transfer.source_path().c_str(),
                      transfer.component_name().c_str());
  hvx::updates::manifest_info manifest;
  if (!hvx::updates::parse_manifest(transfer.manifest_headers(), transfer.manifest_body(), manifest)) {
    return {Result::FAULTED, copy_texts::parser_failure};
  }
  auto entry = hvx::updates::find_manifest_entry(manifest, transfer.component_name());
  if (!entry) return {Result::FAULTED, copy_texts::component_missing};
  // The destination folders are fixed: the name may not reach out of them,
  // nor name a folder instead of a file.
  const std::filesystem::path name = entry->filename;
  if (name.has_parent_path() || name.empty() || name == "." || name == "..") {
    return {Result::FAULTED, copy_texts::disallowed_file_name};
  }
  namespace steps = hvx::updater::data_folder_steps;
  bool copied = false;
  struct stat st {};
  descriptor source{open_source(transfer.source_path(), user, st)};
  // A source of another size than the signed one cannot be it: refused before
  // a byte is copied, so no source, however large, holds the main loop longer
  // than a copy of the entry itself.
  bool const sized = source.fd >= 0 && entry->size >= 0 && st.st_size == static_cast<off_t>(entry->size);
  if (source.fd >= 0 && !sized) {
    hvx::util::log_error("[elevated] file copy refused: [%s] holds %jd bytes, the entry %jd\n",
                         transfer.source_path().c_str(), static_cast<std::intmax_t>(st.st_size),
                         static_cast<std::intmax_t>(entry->size));
  }
  if (!sized) return {Result::FAULTED, copy_texts::failure};
  // The data folder and the two folders are readied now, each time: whatever stood at their names
  // since the last copy is not taken on trust. Everything below goes through their descriptors.
  auto const data = hvx::updater::ready_data_folder();
  if (!data) return {Result::FAULTED, copy_texts::failure};
  auto const remove_validation = [&] {
    int const error = hvx::platform::remove_entry_at(data.fd(), steps::validation.name);
    if (error != 0 && error != ENOENT) {
      hvx::util::log_error("fs::remove failure [%s] [%s]\n", (data.path() / steps::validation.name).c_str(),
                           std::strerror(error));
    }
  };
  remove_validation();
  auto const validation = hvx::updater::ready_data_subfolder({steps::validation}, true);
  if (validation) {
    auto const staged_path = validation.path() / name;
    descriptor staged_fd{::openat(validation.fd(), name.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644)};
    staged_file staged;
    // One byte more than the entry: a file that grew since it was looked at
    // fails at the digest, and the copy stays bounded.
    auto const limit = static_cast<std::uintmax_t>(entry->size) + 1;
    if (staged_fd.fd < 0 || !copy_hashing(source.fd, staged_fd.fd, limit, staged)) {
      hvx::util::log_error("fs::copy failure [%s] [%s] [%s]\n", transfer.source_path().c_str(), staged_path.c_str(),
                           std::strerror(errno));
    } else if (verify_file(staged, *entry)) {
      auto const updates = hvx::updater::ready_data_subfolder({steps::updates}, true);
      auto const final_path = data.path() / steps::updates.name / name;
      // What stands at the name in the updates folder is root's (the readying left nothing else):
      // the checked file takes its place.
      copied = updates && ::renameat(validation.fd(), name.c_str(), updates.fd(), name.c_str()) == 0 &&
               ::fsync(updates.fd()) == 0;
      if (!copied) {
        hvx::util::log_error("fs::copy failure [%s] [%s] [%s]\n", staged_path.c_str(), final_path.c_str(),
                             std::strerror(errno));
      }
    }
  }
  remove_validation();
  if (!copied) return {Result::FAULTED, copy_texts::failure};
  return {};
}

}  // namespace hvx::elevated
