// A program with an exit handler and a static destructor that each append a
// line to the file named by its argument, and that launches a child whose
// program cannot be executed. The lines show who ran them.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/ipc/transport/subprocess.h"

namespace {

std::string marker_file;

void append(const char* what) {
  std::string line = std::string(what) + " " + std::to_string(::getpid()) + "\n";
  int fd = ::open(marker_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

struct static_probe {
  ~static_probe() { append("static"); }
} probe;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  marker_file = argv[1];
  std::atexit([] { append("atexit"); });
  auto child = hvx::ipc::subprocess::launch("/nonexistent/cadro-program", {"-t", "glarion"});
  if (!child) return 3;
  std::string output;
  child->read([&](const std::string& text) { output += text; });
  // Only the parent's own lines may follow.
  append(output.empty() ? "child-ended" : "child-wrote");
  return 0;
}
