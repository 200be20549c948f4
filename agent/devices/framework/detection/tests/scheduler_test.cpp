// The scheduler on a real io_context: order of posted tasks, one-shot, repeating and
// cancelled timers, and the thread test. Short periods only.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <thread>

#include "detection/scheduler.hpp"

namespace device_detection {
namespace {

using namespace std::chrono_literals;

TEST(IoContextScheduler, TasksAndTimersRunOnTheLoopThread) {
  boost::asio::io_context io;
  auto sched = make_io_context_scheduler(io);
  std::vector<std::string> seen;
  bool on_thread = true;
  EXPECT_FALSE(sched->on_scheduler_thread());
  sched->post([&] { seen.push_back("a"); on_thread &= sched->on_scheduler_thread(); });
  sched->post([&] { seen.push_back("b"); });
  int repeats = 0;
  scheduler::timer_id repeating = 0;
  sched->post([&] {
    sched->start_timer(5ms, [&] { seen.push_back("once"); });
    auto cancelled = sched->start_timer(5ms, [&] { seen.push_back("cancelled"); });
    sched->cancel_timer(cancelled);
    repeating = sched->start_timer(2ms, [&] {
      if (++repeats == 3) {
        sched->cancel_timer(repeating);
        sched->start_timer(10ms, [&] { io.stop(); });
      }
    }, true);
  });
  io.run_for(2s);
  EXPECT_TRUE(on_thread);
  EXPECT_EQ(repeats, 3);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "once"}));
}

TEST(IoContextScheduler, NoMainRunLoopNoScheduler) { EXPECT_EQ(make_main_runloop_scheduler(), nullptr); }

}  // namespace
}  // namespace device_detection
