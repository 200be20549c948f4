// Thread starts tried again while the system refuses them.
#include "common/util/thread_retry.h"

#include <utility>

#include "common/util/log.h"
#include "common/util/thread_start.h"

namespace hvx::util {

// Runs a thread start once on the caller's thread and, only if it is refused, hands it to a timer
// that repeats it. The other constructor skips the first try, and both reach retry_after, which
// logs the refusal and creates the timer. When the first try is not refused, retry_ stays null.
thread_start_retry::thread_start_retry(std::string what, std::string waiting,
                                       std::function<outcome(std::string& refusal)> attempt) {
  std::string refusal;
  if (attempt(refusal) != outcome::refused) return;
  retry_after(refusal, std::move(what), std::move(waiting), std::move(attempt));
}

thread_start_retry::thread_start_retry(std::string what, std::string waiting, const std::string& first_refusal,
                                       std::function<outcome(std::string& refusal)> attempt) {
  retry_after(first_refusal, std::move(what), std::move(waiting), std::move(attempt));
}

void thread_start_retry::retry_after(const std::string& refusal, std::string what, std::string waiting,
                                     std::function<outcome(std::string& refusal)> attempt) {
  log_error("No thread for %s (%s): %s wait for one\n", what.c_str(), refusal.c_str(), waiting.c_str());
  // The refusal is logged before this because the captures move what and attempt away.
  retry_ = std::make_unique<timer_retry>(thread_retry_period, [what = std::move(what), attempt = std::move(attempt)] {
    std::string ignored;
    const outcome tried = attempt(ignored);
    // False asks for another try; started and unwanted both end them.
    if (tried == outcome::refused) return false;
    if (tried == outcome::started) log_info("%s has its thread: what waited for it is taken up\n", what.c_str());
    return true;
  });
}

thread_start_retry::~thread_start_retry() = default;

}  // namespace hvx::util
