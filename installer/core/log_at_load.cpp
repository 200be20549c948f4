// The program's log, started when the program is loaded (before main) so
// that every run has its file, and stopped by the exit handlers: the writer
// writes what is pending, closes the file and ends. The object itself stays,
// so a line handed over late from another thread is accepted, not written.
#include "installer/core/containers.h"
#include "installer/core/logging.h"

#include <cstdlib>

namespace {

hvx::installer::log_manager* const program_log = [] {
  auto* log = new hvx::installer::log_manager([] { return hvx::installer::PathsContainer::instance().logURL; }, true);
  hvx::installer::set_log(log);
  std::atexit([] { hvx::installer::current_log()->shutdown(); });
  return log;
}();

}  // namespace
