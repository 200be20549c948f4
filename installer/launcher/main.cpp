// Cadro: the suite's application program. The suite has no window of its own
// here: starting it starts the user's agent unit and ends. The unit runs one
// agent, so the first start and every log-in never make a second one. The
// arguments ("--show-welcome" after a first installation) are for a user
// interface there is none of.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main() {
  char const* const command[] = {"systemctl", "--user", "start", "cadro-agent.service", nullptr};
  ::execvp(command[0], const_cast<char* const*>(command));
  std::fprintf(stderr, "Cadro: cannot run systemctl: %s\n", std::strerror(errno));
  return 1;
}
