// Resolves the base folders from the environment; see folders.h.
#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace hvx::platform {
namespace {

// Builds each base folder from the environment at the time of the call and caches nothing, so a
// changed variable takes effect at the next call. The public functions ask cadro_root first, and a
// set CADRO_ROOT overrides all other sources. After that the per-user folders try their XDG
// variable and then fall back to the home folder or, for the run-time folder, to the user id. The
// system folders end in fixed paths.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path p(value);
  if (!p.is_absolute()) return std::nullopt;  // relative XDG values are invalid and ignored
  return p;
}

// HOME wins; the password database is asked only when HOME is unset, empty or relative. An empty
// result means that neither gave an absolute path.
std::filesystem::path home_folder() {
  if (auto home = absolute_env("HOME")) return *home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry also gives a return of 0, with found left null, so both are tested.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return {};
}

}  // namespace

// Unlike the XDG values, a relative path is accepted here and stays relative.
std::optional<std::filesystem::path> cadro_root() {
  const char* value = std::getenv("CADRO_ROOT");
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

std::filesystem::path user_app_support_folder() {
  if (auto root = cadro_root()) return *root / "user";
  if (auto data = absolute_env("XDG_DATA_HOME")) return *data;
  auto home = home_folder();
  // Appending to an empty home would give the relative path .local/share.
  if (home.empty()) return {};
  return home / ".local" / "share";
}

std::filesystem::path local_app_support_folder() {
  if (auto root = cadro_root()) return *root / "local";
  return "/var/lib";
}

std::filesystem::path applications_folder() {
  if (auto root = cadro_root()) return *root / "apps";
  return "/opt";
}

std::filesystem::path user_runtime_folder() {
  if (auto root = cadro_root()) return *root / "run" / "user";
  if (auto runtime = absolute_env("XDG_RUNTIME_DIR")) return *runtime;
  return std::filesystem::path("/run/user") / std::to_string(geteuid());
}

std::filesystem::path shared_runtime_folder() {
  if (auto root = cadro_root()) return *root / "run";
  return "/run";
}

std::filesystem::path user_caches_folder() {
  if (auto root = cadro_root()) return *root / "cache";
  if (auto cache = absolute_env("XDG_CACHE_HOME")) return *cache;
  auto home = home_folder();
  if (home.empty()) return {};
  return home / ".cache";
}

std::filesystem::path key_store_folder() {
  if (auto root = cadro_root()) return *root / "keys";
  return "/var/lib/cadro-keys";
}

std::filesystem::path autostart_folder() {
  if (auto root = cadro_root()) return *root / "xdg" / "autostart";
  return "/etc/xdg/autostart";
}

std::filesystem::path system_log_folder() {
  if (auto root = cadro_root()) return *root / "log";
  return "/var/log";
}

}  // namespace hvx::platform
