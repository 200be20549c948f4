// The copy of a downloaded file into the protected updates folder: only a file
// whose SHA-512 digest and size match its entry in a manifest that the update
// service signed gets there, under the plain file name that entry gives. The
// file passes through the validation folder, which never outlives a copy.
#pragma once

#include <filesystem>
#include <string>

#include "agent/updates/manifest/manifest.h"
#include "proto/hvx/protocol/message.pb.h"
#include "proto/hvx/protocol/util.pb.h"

namespace hvx::elevated {

namespace copy_texts {
inline constexpr char wrong_format[] = "copy_file wrong format";
inline constexpr char parser_failure[] = "copy_file parser failure";
inline constexpr char component_missing[] = "copy_file component missing";
inline constexpr char disallowed_file_name[] = "copy_file disallowed file name";
inline constexpr char failure[] = "copy_file failure";
}  // namespace copy_texts

struct copy_outcome {
  hvx::protocol::Result::Code code = hvx::protocol::Result::SUCCESS;
  std::string text;  // empty on success
};

// Checks the transfer's manifest and copies its source into the updates folder.
copy_outcome copy_verified_file(const hvx::protocol::util::Transfer& transfer);

// The staged file's digest, then its size, against the entry.
bool verify_file(const std::filesystem::path& staged, const hvx::updates::manifest_fields& entry);

}  // namespace hvx::elevated
