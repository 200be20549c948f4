// Timer jobs with short periods, and the callback guard with a test clock.
#include "common/util/async_job.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "common/testing/cadro_root_test.h"
#include "common/testing/test_process.h"
#include "common/testing/thread_gate/thread_gate.h"
#include "common/util/callback_guard.h"
#include "common/util/main_runloop.h"
#include "common/util/thread_retry.h"

namespace {

using namespace std::chrono_literals;
using hvx::testing::cadro_root_test;
using hvx::testing::eventually;
using hvx::testing::log_capture;
namespace util = hvx::util;

TEST(async_job_test, single_runs_happen_once) {
  for (uint64_t period : {util::async_job::no_repetition, uint64_t{0}}) {
    std::atomic<int> runs{0};
    auto job = util::async_job::create([&] { ++runs; });
    job->start(period == 0 ? 100 : 0, period);
    ASSERT_TRUE(eventually([&] { return runs.load() == 1; }));
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(runs.load(), 1);
  }
}

TEST(async_job_test, periodic_runs_repeat_until_cancelled) {
  std::atomic<int> runs{0};
  auto job = util::async_job::create([&] { ++runs; });
  auto started = std::chrono::steady_clock::now();
  job->start(100, 100);
  ASSERT_TRUE(eventually([&] { return runs.load() >= 3; }));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 290ms);
  job->cancel();
  int after_cancel = runs.load();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(runs.load(), after_cancel);

  job->start_once(0);  // a cancelled job can be started again
  ASSERT_TRUE(eventually([&] { return runs.load() == after_cancel + 1; }));
}

TEST(async_job_test, a_second_start_replaces_the_first_schedule) {
  using clock = std::chrono::steady_clock;
  // A round in which the machine held this thread until the first schedule's run had come tells
  // nothing of the second start: it is played again.
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> runs{0};
    std::atomic<clock::rep> ran_at{0};
    auto job = util::async_job::create([&] {
      ran_at = clock::now().time_since_epoch().count();
      ++runs;
    });
    job->start_once(150);
    std::this_thread::sleep_for(50ms);
    const auto second_start = clock::now();
    job->start_once(300);
    const auto started = clock::now();
    ASSERT_TRUE(eventually([&] { return runs.load() == 1; }));
    const clock::time_point ran{clock::duration(ran_at.load())};
    if (ran < started) continue;
    EXPECT_GE(ran - second_start, 290ms);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(runs.load(), 1);
    return;
  }
  FAIL() << "the second start never came before the first schedule's run";
}

TEST(async_job_test, cancel_waits_for_a_run_in_progress) {
  std::atomic<bool> inside{false};
  std::atomic<bool> finished{false};
  auto job = util::async_job::create([&] {
    inside = true;
    std::this_thread::sleep_for(200ms);
    finished = true;
  });
  job->start_once(0);
  ASSERT_TRUE(eventually([&] { return inside.load(); }));
  job->cancel();
  EXPECT_TRUE(finished.load());
}

TEST(async_job_test, destroying_a_pending_job_means_it_never_runs) {
  std::atomic<int> runs{0};
  {
    auto job = util::start_async_job([&] { ++runs; }, 100ms);
  }
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(runs.load(), 0);

  auto job = util::start_async_job([&] { ++runs; }, std::chrono::seconds(0));
  ASSERT_TRUE(eventually([&] { return runs.load() == 1; }));
  auto periodic = util::make_periodic_job([&] { ++runs; }, 20);
  ASSERT_TRUE(eventually([&] { return runs.load() >= 4; }));
}

TEST(async_job_test, runs_may_overlap_when_the_function_outlasts_the_period) {
  std::atomic<int> concurrent{0};
  std::atomic<int> most{0};
  auto job = util::async_job::create([&] {
    int now = ++concurrent;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(120ms);
    --concurrent;
  });
  job->start(0, 30);
  ASSERT_TRUE(eventually([&] { return most.load() >= 2; }));
}

// Long runs (scans, recoveries, network waits) must hold back neither other jobs nor timers,
// however many of them block at once.
TEST(async_job_test, blocked_runs_never_hold_back_other_jobs) {
  constexpr int blocked = 12;
  std::mutex mutex;
  std::condition_variable released_cv;
  bool released = false;
  std::atomic<int> inside{0};
  std::vector<std::unique_ptr<util::async_job>> blockers;
  for (int i = 0; i < blocked; ++i) {
    blockers.push_back(util::start_async_job(
        [&] {
          ++inside;
          std::unique_lock<std::mutex> lock(mutex);
          released_cv.wait(lock, [&] { return released; });
        },
        std::chrono::milliseconds(0)));
  }
  ASSERT_TRUE(eventually([&] { return inside.load() == blocked; })) << inside.load() << " of the runs started";

  std::atomic<int> one_shot{0};
  std::atomic<int> ticks{0};
  auto once = util::start_async_job([&] { ++one_shot; }, std::chrono::milliseconds(0));
  auto periodic = util::make_periodic_job([&] { ++ticks; }, 10);
  EXPECT_TRUE(eventually([&] { return one_shot.load() == 1 && ticks.load() >= 3; }));

  {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
  }
  released_cv.notify_all();
  blockers.clear();  // each waits for its run to end
}

TEST(async_job_test, exceptions_of_the_function_stay_inside_the_job) {
  std::atomic<int> runs{0};
  auto job = util::async_job::create([&] {
    ++runs;
    throw std::runtime_error("boom");
  });
  job->start(0, 20);
  ASSERT_TRUE(eventually([&] { return runs.load() >= 2; }));
}

class async_job_log_test : public cadro_root_test {};

TEST_F(async_job_log_test, a_job_without_function_refuses_to_start) {
  log_capture log(root() / "logs");
  auto job = util::async_job::create(nullptr);
  job->start(0, 0);
  EXPECT_THAT(log.lines(), ::testing::ElementsAre(::testing::StartsWith("Error ")));
  EXPECT_THAT(log.messages(), ::testing::ElementsAre("async_job created with null function. Start request ignored."));
}

// A run whose thread the system refused (the task limit of a user session reached) waits, and
// runs once threads can be had again; the refusal is logged with what waits.
TEST_F(async_job_log_test, a_run_that_finds_no_thread_runs_once_threads_can_be_had_again) {
  // A folder of its own in the test's temporary folder, which every user may enter: the child
  // gives up root for a user of its own and takes the folder with it.
  std::string pattern = (std::filesystem::temp_directory_path() / "limited-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path folder = pattern;
  hvx::testing::test_process child({CADRO_THREAD_LIMIT_CHILD, folder.string()}, root() / "child.out");
  const int status = child.wait();
  if (status == 3) GTEST_SKIP() << "no task limit can be set up here: " << child.output();
  EXPECT_EQ(status, 0) << child.output();
  const auto messages = hvx::testing::log_messages(folder / (std::string(log_capture::name) + ".log"));
  EXPECT_THAT(messages, ::testing::Contains(::testing::AllOf(
                            ::testing::StartsWith("async_job: no thread for a run ("),
                            ::testing::EndsWith("); 1 run waits for a thread beside 0 busy workers"))));
  EXPECT_THAT(messages,
              ::testing::Contains("async_job: threads can be had again; the runs that waited are taken up"));
}

// Whether this process has started the timers' thread yet.
bool timers_run() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (hvx::testing::read_file(task.path() / "comm") == "async_timers\n") return true;
  }
  return false;
}

[[noreturn]] void end_child(int status, const std::string& why = {}) {
  if (!why.empty()) std::fprintf(stderr, "%s\n", why.c_str());
  std::fflush(stderr);
  std::_Exit(status);
}

// A thread start retried while the system refuses every thread, the timers' own among them (a
// program that meets its task limit before its first timer): the retry waits for the timers'
// thread, the next job started once threads can be had again gets it, and the retry then starts
// its thread. Before, the retry gave up for good at its first refused timer.
void retry_made_before_the_timers_had_their_thread(const std::filesystem::path& logs) {
  if (timers_run()) end_child(3, "the timers' thread ran before the test");
  log_capture log(logs);
  hvx::testing::ThreadGate gate;
  std::mutex lock;
  const bool stopping = false;
  std::thread started;
  std::atomic<bool> ran{false};
  gate.Close();
  {
    util::thread_start_retry retry("the test's worker", "its work",
                                   util::thread_start_retry::start_of(lock, stopping, started, [&] { ran = true; }));
    gate.Open();
    if (timers_run()) end_child(4, "the timers' thread was not refused");
    std::promise<void> job_ran;
    auto job = util::start_async_job([&] { job_ran.set_value(); }, 0ms);
    if (job_ran.get_future().wait_for(10s) != std::future_status::ready) end_child(5, "the next job never ran");
    if (!eventually([&] { return ran.load(); })) end_child(2, "the retried thread never started");
  }
  std::lock_guard guard(lock);
  started.join();
  const auto messages = log.messages();
  auto told = [&](const std::string& message) { return std::count(messages.begin(), messages.end(), message); };
  if (told("async_job: no thread for the timers (Resource temporarily unavailable); their ticks and retries wait "
           "for one") != 1 ||
      told("async_job: the timers have their thread; the ticks and retries that waited are taken up") != 1 ||
      told("No thread for the test's worker (Resource temporarily unavailable): its work wait for one") != 1 ||
      told("the test's worker has its thread: what waited for it is taken up") != 1) {
    std::string all;
    for (const auto& m : messages) all += m + "\n";
    end_child(6, "the log:\n" + all);
  }
  end_child(0);
}

// The timers' thread starts once a process, so the case runs in a fresh process of this program
// (a death test re-executes it).
TEST_F(async_job_log_test, a_retry_made_before_the_timers_had_their_thread_runs_once_they_have_it) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(retry_made_before_the_timers_had_their_thread(root() / "logs"), ::testing::ExitedWithCode(0), "");
}

// The same in a program that runs its main run loop and nothing else: no later caller asks for a
// timer, and the retry still gets the timers' thread, and then its own, once threads can be had.
void retry_made_before_the_timers_had_their_thread_with_no_other_caller(const std::filesystem::path& logs) {
  if (timers_run()) end_child(3, "the timers' thread ran before the test");
  log_capture log(logs);
  hvx::testing::ThreadGate gate;
  auto* loop = util::main_runloop::create();
  loop->prepare(false);
  // The program's main thread runs the loop; here a thread of the test's does.
  std::thread main_thread([loop] { loop->run(); });
  std::mutex lock;
  const bool stopping = false;
  std::thread started;
  std::atomic<bool> ran{false};
  gate.Close();
  {
    util::thread_start_retry retry("the test's worker", "its work",
                                   util::thread_start_retry::start_of(lock, stopping, started, [&] { ran = true; }));
    // Looked at while the gate is closed: once it opens, the main loop's ask may start the
    // timers' thread at any moment.
    if (timers_run()) end_child(4, "the timers' thread was not refused");
    gate.Open();
    if (!eventually([&] { return ran.load(); })) end_child(2, "the retried thread never started");
  }
  {
    std::lock_guard guard(lock);
    started.join();
  }
  loop->stop();
  main_thread.join();
  util::main_runloop::release();
  const auto messages = log.messages();
  auto told = [&](const std::string& message) { return std::count(messages.begin(), messages.end(), message); };
  if (told("async_job: the timers have their thread; the ticks and retries that waited are taken up") != 1 ||
      told("the test's worker has its thread: what waited for it is taken up") != 1) {
    std::string all;
    for (const auto& m : messages) all += m + "\n";
    end_child(6, "the log:\n" + all);
  }
  end_child(0);
}

TEST_F(async_job_log_test, a_retry_made_before_the_timers_had_their_thread_gets_it_with_no_other_caller) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(retry_made_before_the_timers_had_their_thread_with_no_other_caller(root() / "logs"),
              ::testing::ExitedWithCode(0), "");
}

// The guard registry reads this clock.
std::atomic<int64_t> fake_seconds{0};
std::chrono::steady_clock::time_point fake_now() {
  return std::chrono::steady_clock::time_point(std::chrono::seconds(fake_seconds.load()));
}

TEST(callback_guard_test, a_released_guard_lives_600_seconds_and_is_freed_afterwards) {
  util::callback_guard::set_clock(fake_now);
  // Well after every guard that earlier tests released on the real clock, which the first
  // purge frees: the count starts from the guards still in use.
  fake_seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
                     .count() +
                 1000000;
  util::callback_guard::release(nullptr);
  size_t base = util::callback_guard::registered_count();
  int owner = 0;
  auto* guard = util::callback_guard::create(&owner);
  {
    std::lock_guard<std::mutex> lock(guard->mutex);
    guard->owner = nullptr;
  }
  util::callback_guard::release(guard);
  fake_seconds += 600;
  auto* other = util::callback_guard::create(&owner);  // exactly 600 s: still kept
  EXPECT_EQ(util::callback_guard::registered_count(), base + 2);
  {
    std::lock_guard<std::mutex> lock(guard->mutex);  // still valid memory
    EXPECT_EQ(guard->owner, nullptr);
  }
  fake_seconds += 1;
  util::callback_guard::release(other);  // frees the first, keeps the fresh release
  EXPECT_EQ(util::callback_guard::registered_count(), base + 1);
  fake_seconds += 601;
  util::callback_guard::release(nullptr);  // unknown guards only purge
  EXPECT_EQ(util::callback_guard::registered_count(), base);
  util::callback_guard::set_clock(nullptr);
}

struct listener : util::enable_context_from_this<listener> {
  int calls = 0;
};

// What a system callback does with the context it was given.
void fire(util::callback_guard* guard) {
  std::lock_guard<std::mutex> lock(guard->mutex);
  if (auto* owner = listener::owner_of(guard)) ++owner->calls;
}

TEST(callback_guard_test, a_late_callback_sees_that_its_owner_is_gone) {
  auto owner = std::make_unique<listener>();
  util::callback_guard* guard = owner->context();
  fire(guard);
  EXPECT_EQ(owner->calls, 1);
  owner.reset();
  fire(guard);  // must neither crash nor touch the dead owner
  EXPECT_EQ(guard->owner, nullptr);
}

// An owner whose guard base is not its first one, with virtual functions, as the audio
// components are: a guard made while the base is built must not name the owner yet (the
// sanitizer builds report such a downcast), and a callback must still reach the whole owner.
struct interface_first {
  virtual ~interface_first() = default;
  virtual int value() const = 0;
};
struct second_base_owner final : interface_first, util::enable_context_from_this<second_base_owner> {
  int value() const override { return 7; }
};

TEST(callback_guard_test, a_guard_that_is_not_the_first_base_leads_a_callback_to_its_owner) {
  auto owner = std::make_unique<second_base_owner>();
  util::callback_guard* guard = owner->context();
  {
    std::lock_guard<std::mutex> lock(guard->mutex);
    ASSERT_EQ(second_base_owner::owner_of(guard), owner.get());
    EXPECT_EQ(second_base_owner::owner_of(guard)->value(), 7);
  }
  owner.reset();
  std::lock_guard<std::mutex> lock(guard->mutex);
  EXPECT_EQ(second_base_owner::owner_of(guard), nullptr);
}

}  // namespace
