// Other processes as /proc shows them; see processes.h.
#include "installer/core/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "platform/files.h"

namespace hvx::installer {

std::string read_bounded(const std::string& file, std::size_t bound) {
  int const fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  // What could be read before a failure is what the file held so far.
  hvx::platform::read_at_most(fd, bound, text);
  ::close(fd);
  return text;
}

std::vector<std::string> stat_fields(pid_t pid) {
  std::string const stat = read_bounded("/proc/" + std::to_string(pid) + "/stat", 4096);
  std::vector<std::string> fields;
  auto const close = stat.rfind(')');
  if (close == std::string::npos) return fields;
  std::istringstream rest(stat.substr(close + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

bool process_users(pid_t pid, uid_t& real, uid_t& effective) {
  std::istringstream status(read_bounded("/proc/" + std::to_string(pid) + "/status", 1 << 16));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream ids(line.substr(4));
    unsigned long r = 0;
    unsigned long e = 0;
    if (!(ids >> r >> e)) return false;
    real = static_cast<uid_t>(r);
    effective = static_cast<uid_t>(e);
    return true;
  }
  return false;
}

void each_process(const std::function<bool(pid_t)>& visit) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return;
  pid_t const self = ::getpid();
  while (dirent* item = ::readdir(proc)) {
    char* end = nullptr;
    long const pid = std::strtol(item->d_name, &end, 10);
    if (end == item->d_name || *end != '\0' || pid <= 0 || pid == self) continue;
    if (!visit(static_cast<pid_t>(pid))) break;
  }
  ::closedir(proc);
}

bool session_has_processes(pid_t session) {
  bool found = false;
  std::string const wanted = std::to_string(session);
  each_process([&](pid_t pid) {
    auto const fields = stat_fields(pid);
    found = fields.size() > 3 && fields[0] != "Z" && fields[0] != "X" && fields[3] == wanted;
    return !found;
  });
  return found;
}

bool waits_for_authorisation(pid_t session) {
  if (session <= 0) return false;
  auto const fields = stat_fields(session);
  if (fields.empty() || fields[0] == "Z" || fields[0] == "X") return false;
  // Until pkexec, authorised, becomes the script's shell, nothing of the script runs: its prompt,
  // and the instant of its start before the kernel has given the process pkexec's name.
  auto const name = read_bounded("/proc/" + std::to_string(session) + "/comm", 64);
  return !name.empty() && name != "sh\n";
}

}  // namespace hvx::installer
