// The scroll manager's numbers and its animation thread, on a clock the test moves, and the
// lock-free settings record the wheel's event thread reads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "agent/devices/vexo/input_options/scroll_manager.h"
#include "agent/devices/vexo/input_options/seqlock.h"
#include "manual_scroll_clock.h"

namespace hvx::devices {
namespace {

using namespace std::chrono_literals;
using wheel_testing::manual_clock;
using wheel_testing::time_point;

struct emitted {
  double amount;
  int speed;
  bool invert;
  double at_ms;  // since the push
};

class scroll_animation : public ::testing::Test {
 protected:
  void start() {
    manager_.control(true);
    // Idle before anything is pushed.
    auto [generation, deadline] = clock_.next_wait(seen_);
    EXPECT_EQ(deadline, time_point::max());
    seen_ = generation;
  }
  // Moves the clock from deadline to deadline until the thread is idle again.
  void play() {
    for (;;) {
      auto [generation, deadline] = clock_.next_wait(seen_);
      seen_ = generation;
      if (deadline == time_point::max()) return;
      clock_.set(deadline);
    }
  }
  void push(double delta, std::uint8_t acceleration = 0, std::uint8_t speed = 50, bool invert = false,
            double scaling = 1.0) {
    pushed_at_ = clock_.now();
    manager_.push(speed, acceleration, invert, delta, scaling, manager_.measure(1));
  }
  std::vector<emitted> steps() {
    std::lock_guard held(mutex_);
    return steps_;
  }
  void clear() {
    std::lock_guard held(mutex_);
    steps_.clear();
  }

  manual_clock clock_;
  std::mutex mutex_;
  std::vector<emitted> steps_;
  time_point pushed_at_;
  std::uint64_t seen_ = 0;
  scroll_manager manager_{[this](double amount, std::uint8_t speed, bool invert) {
                            const double at = std::chrono::duration<double, std::milli>(clock_.now() - pushed_at_).count();
                            std::lock_guard held(mutex_);
                            steps_.push_back({amount, speed, invert, at});
                          },
                          clock_};
};

TEST(scroll_manager_numbers, MeasureReportsTheIntervalItsDecayAndPauses) {
  manual_clock clock;
  scroll_manager plain(nullptr, clock);
  struct c {
    std::chrono::microseconds since;
    std::uint8_t count;
    double interval, decay;
    bool pause;
  };
  const std::vector<c> cases{
      {40ms, 1, 40, 0.08, false},     {200ms, 1, 100, 0.4, true},  {40ms, 4, 10, 0.02, false},
      {3ms, 1, 5, 0.006, false},        {100ms, 1, 100, 0.2, false}, {101ms, 1, 100, 0.202, true},
      {1200ms, 2, 100, 1.2, true},    {40500us, 1, 40, 0.08, false},
  };
  for (const auto& k : cases) {
    clock.advance(k.since);
    const auto t = plain.measure(k.count);
    EXPECT_DOUBLE_EQ(t.interval, k.interval) << k.since.count();
    EXPECT_DOUBLE_EQ(t.decay, k.decay) << k.since.count();
    EXPECT_EQ(t.pause, k.pause) << k.since.count();
  }

  // With an emit callback and no thread running, the time is shared out over ten times the
  // periods: 400 ms for one period reads as 40 ms.
  scroll_manager smoothing([](double, std::uint8_t, bool) {}, clock);
  clock.advance(400ms);
  EXPECT_DOUBLE_EQ(smoothing.measure(1).interval, 40);
  smoothing.control(true);
  clock.advance(40ms);
  EXPECT_DOUBLE_EQ(smoothing.measure(1).interval, 40);
}

TEST(scroll_manager_numbers, AccelerationFollowsTheGainsOverTheVelocityBands) {
  manual_clock clock;
  scroll_manager manager(nullptr, clock);
  EXPECT_DOUBLE_EQ(manager.accelerate(0, false, 3.0, 40, 1.5), 4.5);
  EXPECT_DOUBLE_EQ(manager.velocity(), 0.0);

  // Over an interval of 300 ms the velocity is the delta; after a reset the filter holds a
  // twentieth of it, so a delta of 6 sits at the velocity breakpoint 0.3.
  struct c {
    std::uint8_t acceleration;
    double delta;
    double factor;
  };
  const std::vector<c> cases{
      {100, 3, 0.375},  {100, 6, 0.5},  {100, 12, 1.0}, {100, 1200, 3.0}, {100, 2400, 12.0},
      {100, 3600, 21.0},  // above the last breakpoint the line goes on
      {50, 6, 0.75},    {50, 12, 1.0},  {50, 1200, 2.0}, {50, 2400, 6.5},  {50, 3, 0.6875},
  };
  for (const auto& k : cases) {
    EXPECT_NEAR(manager.accelerate(k.acceleration, true, k.delta, 300, 1.0), k.delta * k.factor, 1e-9 * k.delta)
        << int(k.acceleration) << " " << k.delta;
    EXPECT_NEAR(manager.accelerate(k.acceleration, true, -k.delta, 300, 2.0), -2 * k.delta * k.factor, 2e-9 * k.delta);
  }
  // Without a reset the filter keeps 0.95 of the velocity before.
  manager.accelerate(100, true, 12, 300, 1.0);
  EXPECT_NEAR(manager.velocity(), 0.6, 1e-12);
  manager.accelerate(100, false, 12, 300, 1.0);
  EXPECT_NEAR(manager.velocity(), 0.6 * 0.95 + 0.6, 1e-12);
}

TEST(scroll_manager_numbers, TheDeadBandSwallowsTheStartOfAReversal) {
  manual_clock clock;
  scroll_manager manager(nullptr, clock);
  // A pause of more than 500 ms fills both bands to their width.
  EXPECT_DOUBLE_EQ(manager.absorb_reversal(false, 0.0, 2.0), 0.0);
  EXPECT_DOUBLE_EQ(manager.positive_slack(), 0.25);
  EXPECT_DOUBLE_EQ(manager.negative_slack(), 0.25);

  EXPECT_DOUBLE_EQ(manager.absorb_reversal(false, 1.0, 0), 0.75);
  EXPECT_DOUBLE_EQ(manager.positive_slack(), 0.0);
  EXPECT_DOUBLE_EQ(manager.negative_slack(), 0.25);
  EXPECT_DOUBLE_EQ(manager.absorb_reversal(false, -0.1, 0), 0.0);
  EXPECT_NEAR(manager.negative_slack(), 0.15, 1e-15);
  EXPECT_NEAR(manager.positive_slack(), 0.1, 1e-15);

  // Two periods of 2 detents, the first 600 ms after the event before: the pause refills the
  // band of 0.25 (0.5 wide), which takes part of the first period only.
  struct c {
    bool wide;
    double first, second;
  };
  for (const auto& k : std::vector<c>{{false, 1.75, 2.0}, {true, 1.5, 2.0}}) {
    scroll_manager wheel(nullptr, clock);
    wheel.absorb_reversal(k.wide, 5.0, 0);  // scrolling this way before
    EXPECT_DOUBLE_EQ(wheel.absorb_reversal(k.wide, 2.0, 1.2), k.first);
    EXPECT_DOUBLE_EQ(wheel.absorb_reversal(k.wide, 2.0, 0), k.second);
  }
  // Slack above the width moves down to it.
  scroll_manager narrowed(nullptr, clock);
  narrowed.absorb_reversal(true, -3.0, 0);
  EXPECT_DOUBLE_EQ(narrowed.positive_slack(), 0.5);
  narrowed.absorb_reversal(false, 0.0, 1.1);
  EXPECT_DOUBLE_EQ(narrowed.positive_slack(), 0.25);
}

TEST_F(scroll_animation, OneDetentGoesOutInFiveStepsOverTheEventInterval) {
  start();
  struct c {
    std::chrono::microseconds since;  // since the event before
    std::size_t steps;
    double tick_ms;
  };
  const std::vector<c> cases{{40ms, 5, 8}, {100ms, 10, 10}, {3ms, 5, 1}};
  for (const auto& k : cases) {
    manager_.control(false);
    start();
    clear();
    manager_.measure(1);  // the event before
    clock_.advance(k.since);
    push(1.0);
    play();
    const auto out = steps();
    ASSERT_EQ(out.size(), k.steps) << k.since.count();
    double sum = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_NEAR(out[i].amount, 1.0 / k.steps, 1e-12) << i;
      EXPECT_NEAR(out[i].at_ms, i * k.tick_ms, 1e-3) << i;
      EXPECT_EQ(out[i].speed, 50);
      EXPECT_FALSE(out[i].invert);
      sum += out[i].amount;
    }
    EXPECT_NEAR(sum, 1.0, 1e-12);
  }
}

TEST_F(scroll_animation, EventsFortyMillisecondsApartKeepTheirPace) {
  start();
  clock_.advance(40ms);
  manager_.measure(1);  // the first event only starts the timing
  for (int event = 0; event < 3; ++event) {
    clear();
    clock_.advance(40ms);
    push(event == 1 ? -1.0 : 1.0, 0, 70, event == 2);
    play();
    const auto out = steps();
    ASSERT_EQ(out.size(), 5u) << event;
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_NEAR(out[i].amount, event == 1 ? -0.2 : 0.2, 1e-12);
      EXPECT_NEAR(out[i].at_ms, 8.0 * i, 1e-3);
      EXPECT_EQ(out[i].speed, 70);
      EXPECT_EQ(out[i].invert, event == 2);
    }
    clock_.set(pushed_at_);  // the next event comes 40 ms after this one
  }
}

TEST_F(scroll_animation, AccelerationAndScalingShapeEachStep) {
  start();
  clock_.advance(40ms);
  manager_.measure(1);
  clock_.advance(40ms);
  push(1.0, 50, 50, false, 2.0);
  play();
  const auto out = steps();
  ASSERT_EQ(out.size(), 5u);
  // Step 0.2 over a tick of 8 ms after a pause: velocity 0.375, band 2, factor 0.8125.
  EXPECT_NEAR(out[0].amount, 0.1625 * 2.0, 1e-12);
  for (std::size_t i = 1; i < out.size(); ++i) EXPECT_GT(out[i].amount, out[i - 1].amount);
}

TEST_F(scroll_animation, APushDuringTheAnimationIsSharedOverTheStepsLeft) {
  start();
  clock_.advance(40ms);
  manager_.measure(1);
  clock_.advance(40ms);
  push(1.0);
  // Two steps out, then the next detent comes.
  auto [g1, d1] = clock_.next_wait(seen_);
  clock_.set(d1);
  clock_.next_wait(g1);  // the wait for the third step
  seen_ = g1;
  ASSERT_EQ(steps().size(), 2u);
  manager_.push(50, 0, false, 1.0, 1.0, manager_.measure(1));
  play();
  const auto out = steps();
  double sum = 0;
  for (const auto& s : out) sum += s.amount;
  EXPECT_NEAR(sum, 2.0, 1e-12);
  // The backlog of 1.6 is divided by five again: 0.32 a step, the last one trimmed.
  ASSERT_EQ(out.size(), 7u);
  for (std::size_t i = 2; i < 7; ++i) EXPECT_NEAR(out[i].amount, 0.32, 1e-12) << i;
}

TEST_F(scroll_animation, StoppingDropsWhatIsLeftAndDestructionEndsAWaitingThread) {
  start();
  clock_.advance(40ms);
  push(3.0);
  ASSERT_NE(clock_.next_wait(seen_).second, time_point::max());
  manager_.control(false);
  EXPECT_FALSE(manager_.is_running());
  const auto before = steps().size();
  EXPECT_LT(before, 10u);

  // Started again, the rest of the three detents is gone: a new detent is all that comes.
  start();
  clear();
  clock_.advance(40ms);
  push(1.0);
  play();
  double sum = 0;
  for (const auto& s : steps()) sum += s.amount;
  EXPECT_NEAR(sum, 1.0, 1e-12);

  // Destroyed while it waits for the next step's deadline, which never comes.
  manual_clock still;
  auto waiting = std::make_unique<scroll_manager>([](double, std::uint8_t, bool) {}, still);
  waiting->control(true);
  still.advance(40ms);
  waiting->push(50, 0, false, 5.0, 1.0, waiting->measure(1));
  auto wait = still.next_wait(0);
  if (wait.second == time_point::max()) wait = still.next_wait(wait.first);
  ASSERT_NE(wait.second, time_point::max());
  waiting.reset();
}

TEST(scroll_manager_numbers, WithoutAnEmitCallbackNoThreadStarts) {
  manual_clock clock;
  scroll_manager manager(nullptr, clock);
  manager.control(true);
  EXPECT_FALSE(manager.is_running());
  EXPECT_EQ(clock.generation(), 0u);
}

// A reader never sees half of one record and half of another while the writer replaces it.
TEST(wheel_settings_record, ReadersSeeWholeRecordsOnly) {
  struct record {
    bool invert;
    std::uint8_t speed;
    std::uint8_t acceleration;
    double scaling;
  };
  static_assert(sizeof(record) == 16);
  EXPECT_TRUE(seqlock<record>::is_lock_free);
  seqlock<record> shared(record{false, 0, 0, 0.0});
  std::atomic<bool> done{false};
  std::atomic<bool> writing{false};
  std::atomic<int> torn{0};
  std::atomic<long> reads{0};  // those made once the writes began
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const bool counted = writing.load();
        const record seen = shared.load();
        if (seen.speed != seen.acceleration || seen.scaling != seen.speed * 0.5 || seen.invert != (seen.speed % 2 == 1))
          torn.fetch_add(1);
        if (counted) reads.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  // Writes go on until the readers have read a million times between them while the writes
  // went on (bounded: a loaded machine gives the threads little time).
  const auto limit = std::chrono::steady_clock::now() + 180s;
  int i = 0;
  for (;; ++i) {
    const auto n = static_cast<std::uint8_t>(i % 101);
    shared.update([&](record& r) { r = {n % 2 == 1, n, n, n * 0.5}; });
    writing = true;
    if (reads.load(std::memory_order_relaxed) >= 1'000'000 || std::chrono::steady_clock::now() >= limit) break;
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_GE(reads.load(), 1'000'000);
  EXPECT_EQ(torn.load(), 0);
  const record last = shared.load();
  EXPECT_EQ(last.speed, i % 101);
}

}  // namespace
}  // namespace hvx::devices
