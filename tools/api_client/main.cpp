// cadro-api-client: see api_client.h.
#include <cstdio>
#include <string>
#include <vector>

#include "common/ipc/transport/process_signals.h"
#include "tools/api_client/api_client.h"

int main(int argc, char** argv) {
  // A closed output comes back as a failed write, reported by the exit status.
  hvx::ipc::ignore_sigpipe();
  std::vector<std::string> arguments(argv + 1, argv + argc);
  std::string error;
  auto options = hvx::tools::parse_api_client_arguments(arguments, &error);
  if (!options) {
    // Asked for, the usage is the output; after a wrong command line, part of the complaint.
    if (error.empty()) {
      std::fputs(hvx::tools::api_client_usage, stdout);
      return std::fflush(stdout) == 0 ? hvx::tools::exit_ok : hvx::tools::exit_output_closed;
    }
    std::fprintf(stderr, "cadro-api-client: %s\n%s", error.c_str(), hvx::tools::api_client_usage);
    return hvx::tools::exit_usage;
  }
  return hvx::tools::run_api_client(*options);
}
