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

bool session_has_processes(pid_t session) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  std::string const wanted = std::to_string(session);
  while (!found) {
    dirent* item = ::readdir(proc);
    if (item == nullptr) break;
    char* end = nullptr;
    long const pid = std::strtol(item->d_name, &end, 10);
    if (end == item->d_name || *end != '\0' || pid <= 0) continue;
    auto const fields = stat_fields(static_cast<pid_t>(pid));
    found = fields.size() > 3 && fields[0] != "Z" && fields[0] != "X" && fields[3] == wanted;
  }
  ::closedir(proc);
  return found;
}

}  // namespace hvx::installer
