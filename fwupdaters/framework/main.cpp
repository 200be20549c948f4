// The program entry of every updater program: the arguments as given, the task's outcome as
// the exit status.
#include <csignal>
#include <string>
#include <vector>

#include "fwupdaters/framework/tasks.h"

int main(int argc, char** argv) {
  // A parent that goes away makes writes fail with EPIPE instead of killing the updater.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> arguments(argv, argv + argc);
  return hvx::main_utf8(arguments);
}
