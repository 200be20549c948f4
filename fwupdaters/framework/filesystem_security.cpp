// See filesystem_security.h.
#include "fwupdaters/framework/filesystem_security.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/util/paths.h"
#include "fwupdaters/framework/updater.h"

namespace hvx {

namespace {

// Decides whether a firmware path may be used. The switch in the features file is looked at first
// and accepts the path at once. Without it, the Cadro file in the executables folder must open for
// reading and the path must lie below the updates folder; either failure throws updater_exception
// with its own advice. Both paths are normalised first, so the comparison is one of plain text.
constexpr const char* local_update_switch = "local_update_enabled=true";

bool local_updates_switched_on() {
  std::ifstream file(util::paths::features_file(), std::ios::binary);
  if (!file) return false;
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return text.find(local_update_switch) != std::string::npos;
}

}  // namespace

std::string normalize_path(const std::string& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) absolute = path;
  return absolute.lexically_normal().string();
}

void filesystem_security::verify_path(std::string path) {
  if (local_updates_switched_on()) return;
  const std::string local = util::paths::local_app_support_folder().string();
  const std::string updates = util::paths::updates_folder().string();
  if (!std::ifstream(util::paths::app_executables_folder() / "Cadro")) {
    throw updater_exception("Create cadro-features.cfg file in '" + local +
                            "' with local_update_enabled=true entry or install Cadro and move the FW file to '" +
                            updates + "'");
  }
  const std::string firmware = normalize_path(path);
  std::string folder = normalize_path(updates);
  // lexically_normal keeps a trailing slash, which would double with the one added below and match
  // nothing.
  if (!folder.empty() && folder.back() == '/') folder.pop_back();
  // The added slash keeps a sibling from matching: with /a/updates as the folder, /a/updates-old/f
  // is refused, and /a/updates/../f has already become /a/f.
  if (firmware.rfind(folder + "/", 0) != 0) {
    throw updater_exception("Create cadro-features.cfg file in '" + local +
                            "' with local_update_enabled=true entry or move the FW file to '" + updates + "'");
  }
}

}  // namespace hvx
