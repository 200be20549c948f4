// Timed retries of a device action on a real worker thread, with short delays.
#include "agent/devices/framework/core/action_repeater.h"

#include <gtest/gtest.h>

#include "agent/devices/framework/core/tests/framework_test_support.h"
#include "common/util/log.h"
#include "common/util/refused_start_retry.h"
#include "common/util/thread_start.h"

namespace {

using namespace std::chrono_literals;
using hvx::devices::action_repeater;
using hvx::framework_testing::test_worker;
using hvx::ipc_testing::eventually;

// Drives an action_repeater against a real worker and checks where its attempts run, how many are
// made and which outcome is reported. Attempts run on the test's thread as well as on the worker,
// so their records are guarded by the mutex and the outcome counters are atomic. Where a test
// awaits an outcome it polls for it, and the worker is drained before the final counts are read.
class repeater : public hvx::framework_testing::logged_test {
 protected:
  int give_ups() { return count_log("No more retries will be made"); }
  test_worker worker;
  std::mutex mutex;
  std::vector<int> attempts;
  std::vector<std::thread::id> threads;
  std::atomic<int> successes{0}, failures{0};

  // Succeeds from attempt succeed_at on, and never when that is 0: attempt_until(3) returns false,
  // false, then true.
  std::function<bool(int)> attempt_until(int succeed_at) {
    return [this, succeed_at](int n) {
      std::lock_guard lock(mutex);
      attempts.push_back(n);
      threads.push_back(std::this_thread::get_id());
      return succeed_at > 0 && n >= succeed_at;
    };
  }
  // Keeps a reference to the counter, which must outlive the repeater that holds the action.
  std::function<void()> count(std::atomic<int>& counter) {
    return [&counter] { ++counter; };
  }
};

TEST_F(repeater, a_first_success_runs_inside_the_constructor_and_reports_on_the_worker_later) {
  std::promise<void> release;
  auto held = release.get_future().share();
  // Keeps the worker busy, so the success report has to wait behind this task and the check for 0
  // successes below cannot race with it.
  worker.post_task([held] { held.wait(); }, nullptr);  // work already pending
  auto r = std::make_unique<action_repeater>(worker, 10ms, 3, attempt_until(1), count(successes), count(failures));
  EXPECT_EQ(attempts, std::vector<int>{1});
  EXPECT_EQ(threads.front(), std::this_thread::get_id());
  EXPECT_EQ(successes, 0);
  // Must come before drain(), which would otherwise wait behind the held task.
  release.set_value();
  worker.drain();
  EXPECT_EQ(successes, 1);
  EXPECT_EQ(failures, 0);
}

TEST_F(repeater, failing_attempts_are_retried_on_the_worker_then_it_gives_up_once) {
  // Taken before the constructor because the first attempt runs inside it. Three attempts have two
  // waits of 20 ms between them, hence at least 40 ms.
  auto started = std::chrono::steady_clock::now();
  auto r = std::make_unique<action_repeater>(worker, 20ms, 3, attempt_until(0), count(successes), count(failures));
  ASSERT_TRUE(eventually([&] { return failures == 1; }));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 40ms);
  worker.drain();
  std::lock_guard lock(mutex);
  EXPECT_EQ(attempts, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(threads[1], worker.thread_id());
  EXPECT_EQ(threads[2], worker.thread_id());
  EXPECT_EQ(successes, 0);
  EXPECT_EQ(give_ups(), 1);
}

TEST_F(repeater, a_later_success_stops_the_retries_and_empty_actions_post_nothing) {
  // Success at attempt 3 of 7 leaves four unused, and with no delay a wrong fourth attempt would
  // come at once.
  auto r = std::make_unique<action_repeater>(worker, 0ms, 7, attempt_until(3), nullptr, nullptr);
  // The lock is taken anew for each poll and freed in between, so that the worker can record its
  // attempts.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return attempts.size() == 3;
  }));
  std::this_thread::sleep_for(30ms);  // room for a retry that must not come
  worker.drain();
  std::lock_guard lock(mutex);
  EXPECT_EQ(attempts.size(), 3u);
  EXPECT_EQ(give_ups(), 0);
}

TEST_F(repeater, destroying_it_while_a_retry_is_pending_ends_every_action) {
  auto r = std::make_unique<action_repeater>(worker, 50ms, 0, attempt_until(0), count(successes), count(failures));
  // The first attempt has already run in the constructor, so exactly one stays recorded.
  r.reset();
  std::this_thread::sleep_for(100ms);  // past the pending retry's delay
  worker.drain();
  std::lock_guard lock(mutex);
  EXPECT_EQ(attempts.size(), 1u);
  EXPECT_EQ(successes + failures, 0);
}

// An attempt refused for want of a thread, again and again: the repeater and the step that met
// the refusal tell it once, at the first try, and the repeater once more when a try succeeds; a
// new repeater's refusal is told again.
TEST_F(repeater, a_refusal_that_lasts_several_tries_is_told_once_and_so_is_its_end) {
  for (int spell = 1; spell <= 2; ++spell) {
    SCOPED_TRACE(spell);
    // Declared before the repeater, so it is destroyed after the repeater whose attempts count in
    // it.
    std::atomic<int> tries{0};
    auto refused_for = [&tries](int refused_tries) {
      return [&tries, refused_tries](int) {
        // With refused_tries at 5, tries 1 to 5 are refused and the sixth gets its thread.
        const bool refuse = ++tries <= refused_tries;
        hvx::util::refuse_thread_starts_for_testing(refuse);
        std::thread step;
        std::string refusal;
        const bool started = hvx::util::try_start_thread(step, [] {}, &refusal);
        hvx::util::refuse_thread_starts_for_testing(false);
        // A started thread must be joined before step goes out of scope, or its destructor would
        // end the process.
        if (started) step.join();
        // Only the first refusal is logged here: on the later tries a retry is already under way.
        if (!started && !hvx::util::refused_start_retry::under_way())
          hvx::util::log_error("The step found no thread: %s\n", refusal.c_str());
        return started;
      };
    };
    // The limit is 2, yet six tries are made without a failure report, because refused tries do
    // not count against it.
    auto r = std::make_unique<action_repeater>(worker, 1ms, 2, refused_for(5), count(successes), count(failures));
    ASSERT_TRUE(eventually([&] { return successes == spell; }));
    worker.drain();
    EXPECT_EQ(tries, 6);
    // The log is not cleared between the spells, so the expected count is 1 after the first and 2
    // after the second.
    EXPECT_EQ(count_log("The step found no thread: thread constructor failed: Resource temporarily unavailable"), spell);
    EXPECT_EQ(
        count_log("Attempt 1 failed for want of a thread: it is tried again, not counted, until one can be had"),
        spell);
    EXPECT_EQ(count_log("The attempt that waited for a thread succeeded"), spell);
    EXPECT_EQ(failures, 0);
    EXPECT_FALSE(hvx::util::refused_start_retry::under_way()) << "the retry ends with its try";
  }
}

}  // namespace
