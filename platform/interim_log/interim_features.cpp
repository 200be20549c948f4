// Stand-in feature flags: an in-memory table.
#include <map>
#include <mutex>

#include "interim/features.hpp"

namespace hvx::features {
namespace {
// Keeps flag values in one process-wide table behind a single mutex. A lookup never inserts, so
// the caller's default applies until a value is stored, and a stored false overrides a default of
// true.
std::mutex g_mutex;
std::map<std::string, bool> g_flags;
}  // namespace

bool get_bool(const std::string& name, bool default_value) {
  std::lock_guard lock(g_mutex);
  auto it = g_flags.find(name);
  return it == g_flags.end() ? default_value : it->second;
}

void set_interim_flag(const std::string& name, bool value) {
  std::lock_guard lock(g_mutex);
  g_flags[name] = value;
}

void clear_interim_flags() {
  std::lock_guard lock(g_mutex);
  g_flags.clear();
}

}  // namespace hvx::features
