// A thread that must start even while the system refuses threads (a task limit reached): the
// start is tried at once and, while refused, again every thread_retry_period on the jobs' timer
// thread, needing no thread of its own. The refusal is logged once with what waits for the
// thread, and so is the start that ends it. The owner's queue keeps what waits meanwhile.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/util/async_job.h"
#include "common/util/thread_start.h"

namespace hvx::util {

class thread_start_retry {
 public:
  enum class outcome { started, refused, unwanted };
  // attempt tries the start (hvx::util::try_start_thread), with the owner's lock if it needs one:
  // started, refused with the system's reason, or unwanted once the owner stops. what names the thread ("the vexo worker [ID]"), waiting what waits for it
  // ("its arrival and requests"). The first try runs in the constructor, on the caller's thread.
  thread_start_retry(std::string what, std::string waiting, std::function<outcome(std::string& refusal)> attempt);
  // For an owner that made the first try itself, under the lock that attempt takes: logs that
  // refusal and only tries again.
  thread_start_retry(std::string what, std::string waiting, const std::string& first_refusal,
                     std::function<outcome(std::string& refusal)> attempt);
  // The attempt of an owner whose thread runs body: under the owner's lock, unwanted once its
  // stop flag is set, else the thread started. The three live as long as the owner does.
  template <class Flag>
  static std::function<outcome(std::string& refusal)> start_of(std::mutex& lock, const Flag& stopping,
                                                               std::thread& thread, std::function<void()> body) {
    return [&lock, &stopping, &thread, body = std::move(body)](std::string& refusal) {
      std::lock_guard guard(lock);
      if (stopping) return outcome::unwanted;
      return try_start_thread(thread, body, &refusal) ? outcome::started : outcome::refused;
    };
  }
  // Stops the tries and waits for one under way; call it without the lock that attempt takes.
  ~thread_start_retry();
  thread_start_retry(const thread_start_retry&) = delete;
  thread_start_retry& operator=(const thread_start_retry&) = delete;

 private:
  void retry_after(const std::string& refusal, std::string what, std::string waiting,
                   std::function<outcome(std::string& refusal)> attempt);

  std::unique_ptr<timer_retry> retry_;
};

}  // namespace hvx::util
