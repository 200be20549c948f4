// Who the daemon runs as, whether its user's session is on the console, and where its log
// folder lies.
#pragma once

#include <string>

namespace hvx::util::login_session_util {

inline constexpr const char* LogDirectoryName = "/hvxkeenframe";

// The root run's log folder: the system log folder + LogDirectoryName ("/var/log/hvxkeenframe";
// "T/log/hvxkeenframe" under CADRO_ROOT=T).
std::string LogDirectory();

// Whether the effective user id is 0; read on the first call and kept for the process's life.
bool IsAppRunningAsRoot();

// Whether the process's user session is the active one on its seat.
bool IsUserLoggedIn();

// A user run's log folder: the user's private temporary folder (mode 0700, owned by the user)
// + LogDirectoryName. When that folder cannot be made safe (someone else's folder, or a link,
// planted in its place), LogDirectory(), which a user cannot write, so the start fails.
std::string UserLogDirectoryPath();

}  // namespace hvx::util::login_session_util
