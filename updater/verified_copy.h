// The copy of a downloaded file into the protected updates folder: only a file
// whose SHA-512 digest and size match its entry in a manifest that the update
// service signed gets there, under the plain file name that entry gives.
//
// The source is looked at without being opened for reading (no link is
// followed) and opened for reading, through that descriptor, only when it is
// a regular file of the user who asked, of the entry's size; at
// most one byte more than the entry is copied through that descriptor into a
// new file of the validation folder (0700) and hashed on the way, so what was
// checked is what lands and no source holds the updater longer than a copy of
// the entry. The checked file is renamed into the updates folder (0755); the
// validation folder never outlives a copy.
#pragma once

#include <sys/types.h>

#include <cstdint>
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

// What the staged copy holds: its digest (Base64 SHA-512) and size.
struct staged_file {
  std::string hash;
  std::uintmax_t size = 0;
};

// Checks the transfer's manifest and copies the user's source into the updates folder.
copy_outcome copy_verified_file(const hvx::protocol::util::Transfer& transfer, uid_t user);

// Copies at most limit bytes from in to out (flushed), hashing them into staged.
bool copy_hashing(int in, int out, std::uintmax_t limit, staged_file& staged);

// The staged file's digest, then its size, against the entry.
bool verify_file(const staged_file& staged, const hvx::updates::manifest_fields& entry);

}  // namespace hvx::elevated
