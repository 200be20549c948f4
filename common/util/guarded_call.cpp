// See guarded_call.h.
#include "common/util/guarded_call.h"

#include <exception>

#include "common/util/log.h"

namespace hvx::util {

void guarded_call(const std::function<void()>& function, const char* where) noexcept {
  try {
    function();
  } catch (const std::exception& e) {
    log_error("[%s] task failed: %s\n", where, e.what());
  } catch (...) {
    log_error("[%s] task failed\n", where);
  }
}

}  // namespace hvx::util
