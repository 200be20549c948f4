// Root or user run, the console session and the two log folders.
#include "hvx/util/login_session_util.hpp"

#include <unistd.h>

#include <mutex>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/session/session_events.h"

namespace hvx::util::login_session_util {
namespace {

// Answers whether the process runs as root, whether a session is on the console, and which folders
// the logs go to. The root answer is worked out once, under the once flag, and kept for the life
// of the process; the other calls ask the platform anew each time.
std::once_flag root_check_flag;
bool is_root = false;

}  // namespace

std::string LogDirectory() { return platform::system_log_folder().string() + LogDirectoryName; }

bool IsAppRunningAsRoot() {
  std::call_once(root_check_flag, [] { is_root = ::geteuid() == 0; });
  return is_root;
}

bool IsUserLoggedIn() { return platform::session::session_on_console(); }

std::string UserLogDirectoryPath() {
  int error = 0;
  std::filesystem::path folder = platform::user_temp_folder(&error);
  // Without this fallback an empty folder would leave the bare LogDirectoryName, which begins with
  // a slash and so names a folder at the top of the file system.
  if (folder.empty()) return LogDirectory();
  return folder.string() + LogDirectoryName;
}

}  // namespace hvx::util::login_session_util
