// A program that attaches to the crash handler and then crashes: by writing through a null
// pointer, or by abort() when asked with "abort". It prints whether it attached.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/crash/crash_client.h"

int main(int argc, char** argv) {
  hvx::platform::crash::crashpad_client client;
  const bool attached = client.set_handler_service(hvx::platform::crash::handler_service);
  std::printf("%s\n", attached ? "attached" : "not attached");
  std::fflush(stdout);
  if (argc > 1 && std::strcmp(argv[1], "abort") == 0) std::abort();
  volatile int* nowhere = nullptr;
  *nowhere = 42;
  return 0;
}
