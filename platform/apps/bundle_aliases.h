// The macOS bundle identifiers that the system's per-application rules are
// written for, reached from the identifiers a Linux desktop gives the same
// applications: the browsers' desktop-file ids ("firefox-esr",
// "google-chrome", ...). docs/applications.md lists the table.
#pragma once

#include <string>

namespace hvx::platform::apps {

// The macOS bundle identifier that the identifier stands for; the identifier
// itself when it is no alias (a bundle's own identifier included).
std::string macos_bundle_id(const std::string& identifier);

}  // namespace hvx::platform::apps
