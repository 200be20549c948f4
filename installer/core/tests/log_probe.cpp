// Logs the lines its arguments ask for and ends at once with exit(0), as the
// installer does after its launch: the last line must still reach the file.
#include <cstdlib>
#include <string>

#include "installer/core/logging.h"

int main(int argc, char** argv) {
  int const count = argc > 1 ? std::atoi(argv[1]) : 1;
  for (int i = 0; i < count; ++i) KLOG_INFO("probe line %d\n", i);
  KLOG_INFO_("probe last line\n");
  std::exit(0);
}
