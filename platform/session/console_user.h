// The user at the machine's console: the user of the active session on
// seat0, as logind reports it over the system bus, with what a program
// started for that user needs (groups, home, run-time folder, display and
// the authority to draw on it).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hvx::platform::session {

struct console_user {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  std::string name;
  std::string home;
  std::string runtime_folder;  // XDG_RUNTIME_DIR
  std::string session;         // logind's session id
  std::string display;         // the session's X display; may be empty
  // The session's X authority file (XAUTHORITY) as the session names it;
  // empty when none was found or the display needs none.
  std::string xauthority;

  // The variables a program of this user gets in place of its starter's.
  std::vector<std::pair<std::string, std::string>> environment() const;
};

// Nothing, with the reason, when there is no system bus, no logind, no
// active session on seat0, or its user is not in the user database. The
// display is logind's, else the DISPLAY of the session's processes; the
// authority file is the XAUTHORITY of the session's processes (as display
// managers hand it to the session; any absolute path they name), else one of
// the places display managers keep it (the run-time folder's gdm/Xauthority,
// ~/.Xauthority) when a regular file of the user stands there. The session
// names the file, so whatever reads it on the user's behalf with more rights
// than the user's reads it through authority_for_display (x_display.h).
// Reading other users' processes needs root: a user sees only their own.
std::optional<console_user> active_console_user(std::string* reason = nullptr);

}  // namespace hvx::platform::session
