// Whose the installer's bundle is; see bundle_owners.h.
#include "installer/core/bundle_owners.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace hvx::installer {

namespace {

// Checks a bundle in two stages, and the first refusal found ends the check. The folders leading
// to the bundle go first, then a depth-first walk takes the bundle's folder and what lies below
// it. An empty result means that neither stage refused anything.
std::optional<hvx::platform::trust_refusal> refusal(const std::filesystem::path& entry, std::string why) {
  return hvx::platform::trust_refusal{entry, std::move(why)};
}

// The entry itself, and when it is a folder everything below it.
std::optional<hvx::platform::trust_refusal> open_to_others(const std::filesystem::path& entry) {
  struct stat st {};
  // lstat describes a link itself, not its target, so the walk does not descend through a link.
  if (::lstat(entry.c_str(), &st) != 0) return refusal(entry, std::string("it cannot be looked at: ") + std::strerror(errno));
  if (auto why = hvx::platform::changeable_by_others(st); !why.empty()) return refusal(entry, std::move(why));
  if (!S_ISDIR(st.st_mode)) return std::nullopt;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(entry, ec), end; !ec && it != end; it.increment(ec)) {
    if (auto open = open_to_others(it->path())) return open;
  }
  // A folder that cannot be opened or read further also ends the loop; without this test it would
  // pass unexamined.
  if (ec) return refusal(entry, "it cannot be looked at: " + ec.message());
  return std::nullopt;
}

}  // namespace

std::optional<hvx::platform::trust_refusal> bundle_open_to_others(const std::filesystem::path& bundle) {
  hvx::platform::trust_refusal refused;
  if (hvx::platform::check_trusted_folders(bundle, &refused) != 0) return refused;
  return open_to_others(bundle);
}

}  // namespace hvx::installer
