// A try that comes again after a thread refused (a task limit reached) and told in the log once
// already: while it runs on this thread, the refusals that the steps under it meet are not told
// again, so that a limit that lasts logs its refusal once, at the first try, and once more when a
// try has its thread, however long it lasts. Whoever retries says so (the repeaters, a
// reopening); the steps ask under_way() before they tell a refusal.
#pragma once

namespace hvx::util {

class refused_start_retry {
 public:
  // Nothing changes when `retrying` is false: a first try, whose refusals are told.
  explicit refused_start_retry(bool retrying = true) noexcept : before_(on()) {
    if (retrying) on() = true;
  }
  ~refused_start_retry() { on() = before_; }
  refused_start_retry(const refused_start_retry&) = delete;
  refused_start_retry& operator=(const refused_start_retry&) = delete;

  // A refusal met now was told at the first try: it is not told again.
  static bool under_way() noexcept { return on(); }

 private:
  static bool& on() noexcept {
    thread_local bool retrying = false;
    return retrying;
  }
  const bool before_;
};

}  // namespace hvx::util
