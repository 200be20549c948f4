// The manual clock: sleepers wake when the clock reaches their time, and the clock in place is
// the one every caller of Now() sees.
#include "hvx/keen_frame/steady_clock.hpp"

#include <gtest/gtest.h>

#include <future>

namespace hvx::keen_frame {
namespace {

using namespace std::chrono_literals;

TEST(ManualClockTest, ASleeperWakesOnlyWhenTheClockReachesItsTime) {
  ManualClock clock;
  ScopedClock in_place(clock);
  const auto start = Now();
  EXPECT_EQ(start, clock.Now());
  auto sleeper = std::async(std::launch::async, [&] { Clock().SleepUntil(start + 200ms); });
  clock.WaitForSleepers(1);
  clock.Advance(199ms);
  EXPECT_EQ(sleeper.wait_for(0s), std::future_status::timeout);
  clock.Advance(1ms);
  sleeper.get();
  EXPECT_EQ(Now() - start, 200ms);
  Clock().SleepUntil(start);  // already passed: returns at once
}

}  // namespace
}  // namespace hvx::keen_frame
