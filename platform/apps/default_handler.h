// The default application of a URL (by its scheme) or of a file or folder
// path or file URL (by its content type), from the user's XDG mime-apps
// settings: the desktop entry file, or empty when there is none.
#pragma once

#include <filesystem>
#include <string>

namespace hvx::platform::apps {

std::filesystem::path default_application_for(const std::string& url_or_path);

}  // namespace hvx::platform::apps
