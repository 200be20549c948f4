// The verified copy; see verified_copy.h.
#include "updater/verified_copy.h"

#include "common/util/crypto.h"
#include "common/util/files.h"
#include "common/util/log.h"
#include "common/util/paths.h"

namespace hvx::elevated {

using hvx::protocol::Result;

bool verify_file(const std::filesystem::path& staged, const hvx::updates::manifest_fields& entry) {
  if (hvx::util::crypto::sha512_file_base64(staged) != entry.hash) {
    hvx::util::log_error("verify_file hash mismatch\n");
    return false;
  }
  if (hvx::util::fs::size(staged) != static_cast<std::uintmax_t>(entry.size)) {
    hvx::util::log_error("verify_file size mismatch\n");
    return false;
  }
  return true;
}

copy_outcome copy_verified_file(const hvx::protocol::util::Transfer& transfer) {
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
  const auto validation = hvx::util::paths::validation_folder();
  const auto staged = validation / name;
  const auto final_path = hvx::util::paths::updates_folder() / name;
  bool copied = hvx::util::fs::copy(transfer.source_path(), staged) && verify_file(staged, *entry) &&
                hvx::util::fs::copy(staged, final_path);
  hvx::util::fs::remove_all(validation);
  if (!copied) return {Result::FAULTED, copy_texts::failure};
  return {};
}

}  // namespace hvx::elevated
