// See guarded_call.h.
#include "common/util/guarded_call.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "common/util/log.h"
#include "common/util/log_manager.h"
#include "common/util/utf8_text.h"

namespace hvx::util {

// Keeps exceptions from leaving a thread or a program's main body. guarded_call logs what was
// thrown and returns, so its caller carries on, while guarded_main passes it to cannot_go_on,
// which ends the process with status 1.
void guarded_call(const std::function<void()>& function, const char* where) noexcept {
  try {
    function();
  } catch (const std::exception& e) {
    log_error("[%s] task failed: %s\n", where, e.what());
  } catch (...) {
    log_error("[%s] task failed\n", where);
  }
}

namespace {

[[noreturn]] void cannot_go_on(const char* program, const std::string& why) noexcept {
  log_error("%s: cannot go on: %s\n", program, why.c_str());
  // The log is released by hand after its last line, because _Exit runs no destructors or exit
  // handlers.
  log_manager::release();
  std::fprintf(stderr, "%s: cannot go on: %s\n", program, printable_line(why).c_str());
  std::fflush(stderr);
  // Threads of the program may still run: nothing of the program's is destroyed under them.
  std::_Exit(1);
}

}  // namespace

int guarded_main(const std::function<int()>& body, const char* program) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    // cannot_go_on never returns, so neither handler needs a return value.
    cannot_go_on(program, e.what());
  } catch (...) {
    cannot_go_on(program, "an unknown failure");
  }
}

}  // namespace hvx::util
