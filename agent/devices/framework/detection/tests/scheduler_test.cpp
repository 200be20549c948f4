// The scheduler on a real io_context: order of posted tasks, one-shot, repeating and
// cancelled timers, and the thread test. Short periods only.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <stdexcept>
#include <system_error>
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

// A task or a timer that throws (an arrival whose family could not start a thread, as it once
// did) is stopped at its handler: the loop runs on, the timers after it fire, a repeating timer
// that threw repeats.
TEST(IoContextScheduler, WhatATaskThrowsStaysInsideItsHandler) {
  boost::asio::io_context io;
  auto sched = make_io_context_scheduler(io);
  std::vector<std::string> seen;
  int repeats = 0;
  scheduler::timer_id repeating = 0;
  sched->post([] { throw std::runtime_error("posted"); });
  sched->post([&] {
    seen.push_back("after the post");
    sched->start_timer(2ms, [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); });
    repeating = sched->start_timer(3ms, [&] {
      if (++repeats == 2) {
        sched->cancel_timer(repeating);
        sched->start_timer(5ms, [&] {
          seen.push_back("after the timers");
          io.stop();
        });
      }
      throw std::runtime_error("repeating");
    }, true);
  });
  std::size_t ran = 0;
  EXPECT_NO_THROW(ran = io.run_for(5s));
  EXPECT_GT(ran, 0u);
  EXPECT_EQ(repeats, 2);
  EXPECT_EQ(seen, (std::vector<std::string>{"after the post", "after the timers"}));
}

TEST(IoContextScheduler, NoMainRunLoopNoScheduler) { EXPECT_EQ(make_main_runloop_scheduler(), nullptr); }

}  // namespace
}  // namespace device_detection
