// See crash_files.h.
#include "agent/updates/crash/crash_files.h"

#include <system_error>

#include "common/util/files.h"
#include "common/util/log.h"
#include "common/util/paths.h"
#include "platform/crash/crash_client.h"

namespace hvx::sentry {

namespace {

using hvx::util::log_debug;
using hvx::util::log_debug_enabled;
using hvx::util::log_error;

constexpr auto folder_permissions = std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                    std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                    std::filesystem::perms::others_exec;

// An empty name means that the type has no role log, and preserve_crash_log stops on it.
std::string role_log_folder(project_type type) {
  switch (type) {
    case project_type::integration: return "CadroIntegrationLogs";
    case project_type::glarion: return "CadroGlarionLogs";
    case project_type::radial: return "CadroRadialLogs";
    default: return {};
  }
}

// Permissions are added and never taken away: a folder with 0700 becomes 0755, and one with 0775
// stays as it is.
bool add_folder_permissions(const std::filesystem::path& path) {
  return hvx::util::fs::permissions(path, folder_permissions, std::filesystem::perm_options::add);
}

}  // namespace

void preserve_crash_log(project_type type) {
  const std::string name = role_log_folder(type);
  if (name.empty()) {
    // An empty base would name ".log" in whatever folder the process runs in.
    log_error("[sentry] No log to keep for project type %d\n", static_cast<int>(type));
    return;
  }
  // The name serves as both folder and file stem. For glarion,
  // CadroGlarionLogs/CadroGlarionLogs.log is copied to
  // CadroGlarionLogs/CadroGlarionLogsSentry.log.
  const auto base = hvx::util::paths::user_data_folder() / name / name;
  hvx::util::fs::copy(base.string() + ".log", base.string() + "Sentry.log");
}

bool is_valid_file(const std::filesystem::path& path) {
  if (path.empty()) {
    if (log_debug_enabled()) log_debug("[sentry] Empty file name\n");
    return false;
  }
  if (!hvx::util::fs::exists(path)) {
    if (log_debug_enabled()) log_debug("[sentry] File doesn't exists: %s\n", path.c_str());
    return false;
  }
  if (!hvx::util::fs::is_regular_file(path)) {
    if (log_debug_enabled()) log_debug("[sentry] Not a regular file: %s\n", path.c_str());
    return false;
  }
  return true;
}

bool is_minidump(const std::filesystem::path& path) {
  // The comparison is case-sensitive, so "a.DMP" is refused. A file named just ".dmp" is refused
  // too, since the standard library gives such a name no extension.
  if (path.extension() != ".dmp") {
    if (log_debug_enabled()) log_debug("[sentry] Not a minidump file: %s\n", path.c_str());
    return false;
  }
  return is_valid_file(path);
}

bool ensure_directory(const std::filesystem::path& path, bool add_permissions, bool also_parent) {
  if (!hvx::util::fs::exists(path)) {
    if (!hvx::util::fs::create_directories(path)) {
      log_error("[sentry] Failed to create directory! %s\n", path.c_str());
      return false;
    }
  } else if (!hvx::util::fs::is_directory(path)) {
    log_error("[sentry] path exists and is a file! %s\n", path.c_str());
    return false;
  }
  if (add_permissions && !add_folder_permissions(path)) return false;
  // The parent is handled apart from add_permissions: with that flag false and also_parent true,
  // only the parent's permissions change.
  if (!also_parent) return true;
  return add_folder_permissions(path.lexically_normal().parent_path());
}

void delete_unmanaged_crashdumps(const std::filesystem::path& folder) {
  std::error_code ec;
  // A missing folder counts as already empty. The error_code overload keeps this test from
  // throwing, as it stands outside the try block.
  if (!std::filesystem::exists(folder, ec)) return;
  try {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      // is_directory follows links, so the second test sends a link to a folder to the other
      // branch, where remove deletes the link and leaves its target alone.
      if (entry.is_directory() && !entry.is_symlink()) {
        std::filesystem::remove_all(entry.path());
      } else {
        std::filesystem::remove(entry.path());
      }
    }
  } catch (const std::exception& e) {
    log_error("[sentry] Failed to delete unmanaged crashdumps. Exception: %s", e.what());
  }
}

void attach_crash_handler() {
  // The client is needed only for the registration and ends with this function. A failure is
  // logged as a warning and the process carries on, so callers get no result to check.
  hvx::platform::crash::crashpad_client client;
  if (client.set_handler_service(crash_handler_service)) {
    hvx::util::log_info("[sentry] Successfully attached to crashpad handler's mach service...\n");
  } else {
    hvx::util::log_warn("[sentry] Failed to attach to crashpad handler's mach service...\n");
  }
}

}  // namespace hvx::sentry
