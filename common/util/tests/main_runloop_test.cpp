// The main run loop and the signal thread. Signal tests run in a forked child,
// where the signal thread can be the first thread as the programs need it.
#include "common/util/main_runloop.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <thread>
#include <vector>

#include "common/util/look_for_work.h"
#include "common/util/signal_thread.h"

namespace {

using namespace std::chrono_literals;
namespace util = hvx::util;

struct runloop_scope {
  runloop_scope() { util::main_runloop::create(); }
  ~runloop_scope() { util::main_runloop::release(); }
  util::main_runloop& loop() { return *util::main_runloop::instance(); }
};

TEST(main_runloop_test, work_posted_from_any_thread_runs_on_the_main_thread_in_order) {
  runloop_scope scope;
  auto& loop = scope.loop();
  loop.prepare(false);
  const auto main_thread = std::this_thread::get_id();
  std::vector<int> order[3];
  std::atomic<bool> off_thread{false};
  std::vector<std::thread> posters;
  for (int t = 0; t < 3; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        loop.post([&, t, i] {
          if (std::this_thread::get_id() != main_thread) off_thread = true;
          order[t].push_back(i);
        });
      }
    });
  }
  for (auto& p : posters) p.join();
  loop.post([&] { loop.stop(); });
  loop.run();
  EXPECT_FALSE(off_thread.load());
  for (auto& o : order) {
    ASSERT_EQ(o.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(o[i], i);
  }
}

// The loop runs what another thread posts and then waits for more: it ends only once it is
// stopped, however long it had nothing to do before and after.
TEST(main_runloop_test, a_prepared_loop_waits_for_work_until_stopped_from_another_thread) {
  runloop_scope scope;
  auto& loop = scope.loop();
  loop.prepare(false);
  std::atomic<bool> ran{false};
  std::atomic<bool> ended{false};
  std::atomic<bool> stopping{false};
  std::atomic<bool> ended_before_the_stop{false};
  std::thread other([&] {
    // The loop is left without work for a while before and after the job, so that one which
    // ended for want of work would have ended in either while.
    std::this_thread::sleep_for(50ms);
    loop.post([&] { ran = true; });
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!ran && !ended && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    ended_before_the_stop = ended.load();
    stopping = true;
    loop.stop();
  });
  loop.run();
  ended = true;
  const bool stopped = stopping.load();
  other.join();
  EXPECT_TRUE(ran.load());
  EXPECT_TRUE(stopped) << "the loop ended before it was stopped";
  EXPECT_FALSE(ended_before_the_stop.load());
}

// A function that asks the loop to stay awake a while: work posted meanwhile
// from other threads runs at once, in order, and a stop ends the loop at once,
// not when the while is over.
TEST(main_runloop_test, a_loop_that_stays_awake_runs_what_is_posted_and_stops_when_told) {
  runloop_scope scope;
  auto& loop = scope.loop();
  loop.prepare(false);
  std::vector<int> order;
  std::atomic<int> done{0};
  loop.post([&] { loop.stay_awake_for(std::chrono::seconds(30)); });
  std::thread other([&] {
    for (int i = 0; i < 100; ++i) {
      loop.post([&, i] {
        order.push_back(i);
        loop.stay_awake_for(std::chrono::seconds(30));
        ++done;
      });
      // One at a time, as a client waiting for each answer sends them.
      while (done.load() <= i) std::this_thread::yield();
    }
    loop.stop();
  });
  auto const started = std::chrono::steady_clock::now();
  loop.run();
  other.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "the stop ended the loop while it looked for work";
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

// A stop that comes while a served function runs, one that asked the loop to stay awake after
// it, ends the loop as soon as that function returns: the look for more work sees it.
TEST(main_runloop_test, a_stop_while_a_function_runs_ends_the_loop_once_it_returns) {
  runloop_scope scope;
  auto& loop = scope.loop();
  loop.prepare(false);
  std::atomic<bool> running{false}, stopped{false};
  loop.post([&] {
    loop.stay_awake_for(std::chrono::seconds(30));
    running = true;
    while (!stopped.load()) std::this_thread::yield();
  });
  std::thread other([&] {
    while (!running.load()) std::this_thread::yield();
    loop.stop();
    stopped = true;
  });
  auto const started = std::chrono::steady_clock::now();
  loop.run();
  other.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "the stop ended the loop while it looked for work";
}

// CPU time a thread has used so far.
std::chrono::nanoseconds cpu_time_of(pthread_t thread) {
  clockid_t clock{};
  timespec used{};
  if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &used) != 0) return {};
  return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

// While a client keeps the loop looking for its next request, the loop's timers still fire
// (their handlers wait at most one look); once nothing more comes, the loop sleeps and uses no
// processor, whatever the requests asked for before.
TEST(main_runloop_test, a_loop_that_looks_for_work_still_runs_its_timers_and_sleeps_once_idle) {
  runloop_scope scope;
  auto& loop = scope.loop();
  loop.prepare(false);
  const pthread_t main_thread = ::pthread_self();
  std::atomic<bool> fired{false};
  boost::asio::steady_timer timer(loop.context(), 20ms);
  timer.async_wait([&](const boost::system::error_code& error) { fired = !error; });
  std::atomic<int> done{0};
  std::atomic<bool> idle_spin{false};
  std::thread other([&] {
    // Requests one at a time, each asking for a look as served requests do, until the timer fired.
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    for (int i = 0; !fired && std::chrono::steady_clock::now() < give_up; ++i) {
      loop.post([&] {
        loop.stay_awake_for(util::awake_after_requests);
        ++done;
      });
      while (done.load() <= i) std::this_thread::yield();
    }
    // Then nothing: far more than one look later, the loop has slept all along.
    std::this_thread::sleep_for(50ms);
    const auto before = cpu_time_of(main_thread);
    std::this_thread::sleep_for(500ms);
    idle_spin = cpu_time_of(main_thread) - before > 50ms;
    loop.stop();
  });
  loop.run();
  other.join();
  EXPECT_TRUE(fired.load()) << "the timer never fired while requests came, " << done << " requests";
  EXPECT_FALSE(idle_spin.load());
}

TEST(main_runloop_test, a_throwing_task_does_not_end_the_loop) {
  runloop_scope scope;
  auto& loop = scope.loop();
  int after = 0;
  loop.post([] { throw std::runtime_error("task failure"); });
  loop.post([&] { after = 1; });
  loop.run();  // not prepared: returns once the queue is empty
  EXPECT_EQ(after, 1);
}

TEST(main_runloop_test, the_exit_handler_runs_when_an_application_loop_ends) {
  runloop_scope scope;
  auto& loop = scope.loop();
  loop.prepare(true);
  int exits = 0;
  loop.set_exit_handler([&] { ++exits; });
  loop.post([&] { loop.stop(); });
  loop.run();
  EXPECT_EQ(exits, 1);
}

// In the child: the signal thread first, then the loop; a SIGTERM sent to the
// whole process must make run return.
int child_main() {
  util::signal_thread signals;
  util::main_runloop::create();
  auto& loop = *util::main_runloop::instance();
  loop.prepare(false);
  std::thread sender([] {
    std::this_thread::sleep_for(100ms);
    ::kill(::getpid(), SIGTERM);
  });
  loop.run();
  sender.join();
  ::kill(::getpid(), SIGTERM);  // a second one after the stop changes nothing
  std::this_thread::sleep_for(50ms);
  util::main_runloop::release();
  return 42;
}

TEST(signal_thread_test, sigterm_stops_the_main_run_loop) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(child_main());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 42);
}

}  // namespace
