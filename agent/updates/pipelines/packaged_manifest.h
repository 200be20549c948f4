// What the firmware, language-pack and application pipelines share: reading
// an administrator's manifest package as if its manifest had been downloaded,
// taking images out of such a package, and handing a file to the privileged
// updater, which verifies it against its signed manifest and keeps it in the
// protected updates folder. The agent never writes there itself.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "agent/updates/manifest/manifest.h"
#include "agent/updates/networking/downloader.h"

namespace hvx::pipeline {

using memory_download = hvx::networking::downloader::memory_download;

// The code load_packaged_manifest gives a default package ("<product>.default").
inline constexpr int default_package_code = 250;
inline constexpr char default_package_extension[] = ".default";
inline constexpr char manifest_member[] = "manifest.json";
inline constexpr char signature_member[] = "manifest.sig";
// The most a package's manifest and its signature may hold: a manifest as much
// as a downloaded one, a signature is a line of Base64.
inline constexpr std::size_t max_packaged_manifest_size = hvx::updates::max_manifest_size;
inline constexpr std::size_t max_packaged_signature_size = 16 * 1024;
inline constexpr char copy_file_path[] = "/internal/elevated/copy_file";
inline constexpr char launch_installer_path[] = "/internal/elevated/launch_installer";

// The package file of a product in the administration folder: "<product>",
// or "<product>.default" for its default package.
std::string package_path(const std::string& product, bool default_package);
// Whether an offline pipeline takes the default package rather than the user
// package: when the user package's version (or "0.0.0" when it is not usable)
// is lower than the default package's (or "0.0.0"); equal versions keep the user's.
bool default_package_wins(bool user_usable, const std::string& user_version, bool default_usable,
                          const std::string& default_version);

// Unscrambles the package and fills out with its manifest as the content and
// "X-Hvx-Sig: " with its signature as the headers; code 250 for a default
// package, else 200. False when the package is missing, unreadable, lacks
// either member or holds one larger than its bound above.
bool load_packaged_manifest(const std::string& package, memory_download& out);

// Moves the named members of the package, in order, into the protected
// folder through one private temporary file; false at the first member that
// is missing, larger than the size its entry in the manifest gives (none:
// empty), or refused (earlier ones stay moved). No temporary file is left.
bool extract_packaged_binaries(const std::string& package, const memory_download& manifest,
                               const std::vector<std::string>& members);

// Asks the privileged updater to take the file as the manifest's component and
// waits for its answer; the source file is removed whatever the outcome.
bool move_to_protected_folder(const std::string& source, const std::string& component,
                              const std::string& manifest_headers, const std::string& manifest_body);

}  // namespace hvx::pipeline
