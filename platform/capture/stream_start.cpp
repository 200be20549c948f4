// Stream starts made again while the system refuses their capture thread; see stream_start.hpp.
#include "stream_start.hpp"

#include <utility>

#include "common/util/thread_retry.h"

namespace hvx::platform::capture {

using outcome = util::thread_start_retry::outcome;

stream_start_retry::stream_start_retry() = default;
stream_start_retry::~stream_start_retry() { cancel(); }

int stream_start_retry::start(const std::string& what, start_fn start, error_fn on_error) {
  std::string refusal;
  const int error = start(refusal);
  if (error != no_thread) return error;
  begin(what, refusal, std::move(start), std::move(on_error));
  return 0;
}

void stream_start_retry::begin(const std::string& what, const std::string& refusal, start_fn start, error_fn on_error) {
  cancel();
  {
    std::lock_guard guard(lock_);
    cancelled_ = false;
  }
  auto attempt = [this, start = std::move(start), on_error = std::move(on_error)](std::string& reason) {
    int error = 0;
    {
      std::lock_guard guard(lock_);
      if (cancelled_) return outcome::unwanted;
      error = start(reason);
      if (error == 0) return outcome::started;
      if (error == no_thread) return outcome::refused;
      reporting_ = std::this_thread::get_id();
    }
    // The device refused the start itself: the stream has ended, as it ends on the capture thread.
    if (on_error) on_error(error);
    std::lock_guard guard(lock_);
    reporting_ = {};
    return outcome::unwanted;
  };
  auto retry = std::make_unique<util::thread_start_retry>(what, "its frames", refusal, std::move(attempt));
  std::lock_guard guard(lock_);
  retry_ = std::move(retry);
}

void stream_start_retry::cancel() {
  std::unique_ptr<util::thread_start_retry> retry;
  std::vector<std::unique_ptr<util::thread_start_retry>> ended;
  {
    std::lock_guard guard(lock_);
    cancelled_ = true;
    if (reporting_ == std::this_thread::get_id()) {
      // Its own try waits for this call to return: it is destroyed later.
      if (retry_) ended_.push_back(std::move(retry_));
      return;
    }
    retry = std::move(retry_);
    ended = std::move(ended_);
  }
  // Waits for a try under way.
  retry.reset();
  ended.clear();
}

}  // namespace hvx::platform::capture
