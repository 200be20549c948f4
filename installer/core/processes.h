// What the installer and its helper read of other processes in /proc: a
// process's stat fields, and whether a session still has a process.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace hvx::installer {

// At most the bound's bytes of a file; empty when it cannot be read.
std::string read_bounded(const std::string& file, std::size_t bound);

// The fields of a process's stat after its command's closing parenthesis,
// from the state (field 3) on: [0] the state, [1] the parent, [2] the
// process group, [3] the session, [19] the start time. Empty when the
// process is gone.
std::vector<std::string> stat_fields(pid_t pid);

// The real and the effective user id of a process, from its status (the
// owner of its /proc folder is root's for a process that is not dumpable,
// whoever runs it); false when the process is gone.
bool process_users(pid_t pid, uid_t& real, uid_t& effective);

// Calls the function with each process's id, but this process's, until it
// answers false.
void each_process(const std::function<bool(pid_t)>& visit);

// Whether any process that has not ended belongs to the session.
bool session_has_processes(pid_t session);

// Whether the script the session runs, started through pkexec, still waits
// for the administrator's password: its first process has not yet become the
// script's shell (pkexec does so only once it has the authorisation), so that
// nothing of the script has run yet.
bool waits_for_authorisation(pid_t session);

}  // namespace hvx::installer
