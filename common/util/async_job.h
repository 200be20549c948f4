// Timers of the code base: a function run once after a delay or repeatedly
// with a period, each run on a worker of its own, cancellable with the
// guarantee that no run is still going on afterwards.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace hvx::util {

class async_job {
 public:
  // A period of 0 or of this value means a single run.
  static constexpr uint64_t no_repetition = INT64_MAX;
  // The longest delay or period a job waits (100 years); a longer one waits this long, so that
  // the clock cannot overflow. Callers that scale a far time into milliseconds clamp to it first.
  static constexpr uint64_t longest_delay_ms = 100ULL * 365 * 24 * 3600 * 1000;

  static std::unique_ptr<async_job> create(std::function<void()> function);
  // Cancels, then frees the job.
  ~async_job();
  async_job(const async_job&) = delete;
  async_job& operator=(const async_job&) = delete;

  // Runs the function after delay_ms, then every period_ms, timed from the start
  // of each tick, so runs may overlap. Replaces an earlier schedule.
  void start(uint64_t delay_ms, uint64_t period_ms);
  void start_once(uint64_t delay_ms) { start(delay_ms, no_repetition); }
  // Unschedules and returns once no run is in progress. Must not be called from
  // the job's own function.
  void cancel();

  struct state;

 private:
  explicit async_job(std::function<void()> function);
  std::shared_ptr<state> state_;
};

// Tries attempt on the timer thread of the jobs every period until it answers true: for a step
// that needs no worker of its own, such as starting a thread that the system refused
// (thread_start.h). The first try comes one period after construction. While the system refuses
// the timer thread itself, the tries wait for it: the program's main run loop, where it runs one,
// asks for that thread again every retry period, as does every later caller that needs a timer (a
// job's start, another retry), and the tries go on once one gets it.
// Destroying it stops the tries and waits for one under way; attempt must not destroy it.
class timer_retry {
 public:
  timer_retry(std::chrono::milliseconds period, std::function<bool()> attempt);
  ~timer_retry();
  timer_retry(const timer_retry&) = delete;
  timer_retry& operator=(const timer_retry&) = delete;

  struct state;

 private:
  std::shared_ptr<state> state_;
};

// Runs the function once on a worker of the jobs, as a job's run is: while the system refuses the
// worker's thread (a task limit reached) the run waits and is taken up once one can be had. For a
// step that must not run on its caller's thread and is never cancelled.
void run_on_worker(std::function<void()> function);

// A job started for one run after the delay.
std::unique_ptr<async_job> start_async_job(std::function<void()> function, std::chrono::milliseconds delay);
std::unique_ptr<async_job> start_async_job(std::function<void()> function, std::chrono::seconds delay);
// A job started with the period as its first delay and as its period.
std::unique_ptr<async_job> make_periodic_job(std::function<void()> function, uint64_t period_ms);

}  // namespace hvx::util
