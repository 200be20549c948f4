// The user at the machine's console: the user of the active session on
// seat0, as logind reports it over the system bus, with what a program
// started for that user needs (groups, home, run-time folder, display).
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
  std::string display;         // the session's X display; may be empty

  // The variables a program of this user gets in place of its starter's.
  std::vector<std::pair<std::string, std::string>> environment() const;
};

// Nothing, with the reason, when there is no system bus, no logind, no
// active session on seat0, or its user is not in the user database.
std::optional<console_user> active_console_user(std::string* reason = nullptr);

}  // namespace hvx::platform::session
