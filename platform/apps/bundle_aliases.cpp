// See bundle_aliases.h.
#include "platform/apps/bundle_aliases.h"

#include <map>

namespace hvx::platform::apps {

// Maps a Linux desktop identifier to a macOS one through a fixed table, built at the first call.
// The match is exact and case-sensitive, and several identifiers may share one result. No result
// is itself a key, so applying the function twice gives the same as once; new rows should keep
// that.
std::string macos_bundle_id(const std::string& identifier) {
  // Debian's and the vendors' own packages, then the Flatpak ids.
  static const std::map<std::string, std::string> aliases = {
      {"firefox-esr", "org.mozilla.firefox"},
      {"firefox", "org.mozilla.firefox"},
      {"google-chrome", "com.google.Chrome"},
      {"google-chrome-stable", "com.google.Chrome"},
      {"google-chrome-beta", "com.google.Chrome"},
      {"chromium", "com.google.Chrome"},
      {"org.chromium.Chromium", "com.google.Chrome"},
      {"microsoft-edge", "com.microsoft.edgemac"},
      {"microsoft-edge-stable", "com.microsoft.edgemac"},
      {"com.microsoft.Edge", "com.microsoft.edgemac"},
      {"brave-browser", "com.brave.Browser"},
      {"opera", "com.operasoftware.Opera"},
      {"com.opera.Opera", "com.operasoftware.Opera"},
  };
  auto at = aliases.find(identifier);
  return at == aliases.end() ? identifier : at->second;
}

}  // namespace hvx::platform::apps
