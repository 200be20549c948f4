// Duration metrics on the manual clock, the metrics group, and the frame-rate estimators.
#include <gtest/gtest.h>

#include "hvx/keen_frame/steady_clock.hpp"
#include "hvx/keen_frame/web_cam/performance_metric.hpp"
#include "hvx/perf/duration_metric.hpp"
#include "hvx/stats/stats_collector.hpp"
#include "hvx/testing/log_capture.hpp"

namespace hvx::perf {
namespace {

using namespace std::chrono_literals;
using keen_frame::ManualClock;
using keen_frame::ScopedClock;
using logger::LogLevel;

// These tests run the duration metrics on a hand-driven clock, so each expected time is exact and
// no test has to sleep. The fixture puts the manual clock in place and captures log records, since
// skips, mismatched ends and empty statistics are checked through their log text as well as
// through return values. The group tests reach the same metrics by name. The frame-rate tests use
// no fixture, because the estimators take their times as arguments.
class DurationMetricTest : public ::testing::Test {
 protected:
  ManualClock clock;
  // Declared after the clock because it is built from it; members are destroyed in reverse, so the
  // clock outlives its installation.
  ScopedClock in_place{clock};
  hvx::testing::LogCapture log;
};

TEST_F(DurationMetricTest, StartsPastTheLimitAreSkippedAndTheirEndsConsumeTheSkips) {
  RepeatedEventDuration metric("M", 5);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(metric.MarkStart());
  EXPECT_FALSE(metric.MarkStart());
  EXPECT_EQ(log.texts(LogLevel::Warning),
            (std::vector<std::string>{"[PERF] M MarkStart() skipped due to max concurent events limit reached 5"}));
  clock.Advance(1ms);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(metric.MarkEnd());
  // The five pending starts are used up, so this sixth end pairs with the skipped start and adds
  // no sample.
  EXPECT_FALSE(metric.MarkEnd());
  EXPECT_EQ(log.texts(LogLevel::Warning).back(), "[PERF] M MarkEnd() is skipped due to max concurent events limit");
  EXPECT_EQ(metric.GetFullStats().count(), 5u);
  // Neither a pending start nor a skip is left, so the seventh end is logged as an Error and not
  // as a Warning.
  EXPECT_FALSE(metric.MarkEnd());
  EXPECT_EQ(log.texts(LogLevel::Error),
            (std::vector<std::string>{
                "[PERF] M unexpected call to MarkEnd() w/o corresponding MarkStart(). Stats may appear corrupted"}));
}

// Starts fall at 0 and 10 ms, ends at 30 and 40 ms. First-in-first-out gives 30 and 30; pairing
// the latest start first would give 20 and 40.
TEST_F(DurationMetricTest, OverlappingEventsPairFirstInFirstOut) {
  RepeatedEventDuration metric("M");
  metric.MarkStart();
  clock.Advance(10ms);
  metric.MarkStart();
  clock.Advance(20ms);
  metric.MarkEnd();
  clock.Advance(10ms);
  metric.MarkEnd();
  auto stats = metric.GetFullStats();
  EXPECT_EQ(stats.count(), 2u);
  EXPECT_EQ(*stats.min(), 30ms);
  EXPECT_EQ(*stats.max(), 30ms);
}

TEST_F(DurationMetricTest, LogStatsGivesCountMeanMinimumAndMaximumInWholeMilliseconds) {
  RepeatedEventDuration metric("HeadTracking");
  metric.LogStats();
  EXPECT_EQ(log.texts(LogLevel::Warning).back(), "[PERF] HeadTracking stats is empty");
  for (auto d : {1500us, 2500us, 3900us}) {
    metric.MarkStart();
    clock.Advance(d);
    metric.MarkEnd();
  }
  metric.LogStats();
  EXPECT_EQ(log.texts(LogLevel::Info).back(), "[PERF] HeadTracking (3 events): 2 ms [1 .. 3]");
  // The samples sum to 7900 us, and a third of that is 2633333 ns. The log line cuts each figure
  // to whole milliseconds without rounding, so 3.9 ms shows as 3.
  EXPECT_EQ(metric.GetDuration(), 2633333ns);
}

TEST_F(DurationMetricTest, DiscardingPendingStarts) {
  RepeatedEventDuration metric("M", 1);
  EXPECT_FALSE(metric.DiscardLast());
  EXPECT_FALSE(metric.DiscardAllPending());
  metric.MarkStart();
  metric.MarkStart();  // skipped
  EXPECT_TRUE(metric.DiscardLast());  // the skip
  EXPECT_TRUE(metric.DiscardLast());  // the pending start
  EXPECT_FALSE(metric.DiscardLast());
  metric.MarkStart();
  EXPECT_TRUE(metric.DiscardAllPending());
  EXPECT_FALSE(metric.MarkEnd());
  // The first warning comes from the DiscardLast() call on the still empty metric.
  EXPECT_EQ(log.texts(LogLevel::Warning).front(), "[PERF] M nothing to discard");
}

TEST_F(DurationMetricTest, GroupLooksUpByNameAndResetsWhatItIsGiven) {
  DurationMetricsGroup group;
  EXPECT_FALSE(group.MarkStart("absent"));
  EXPECT_TRUE(log.texts().empty());
  auto metric = std::make_shared<RepeatedEventDuration>("A");
  metric->MarkStart();
  metric->MarkEnd();
  group.AddMetric(metric);
  // The event recorded before AddMetric is gone: adding a metric to a group resets it.
  EXPECT_EQ(metric->GetFullStats().count(), 0u);
  {
    // The inner block ends the scope, and with it the event, before the duration is read.
    ScopedDuration scope(group, "A");
    clock.Advance(4ms);
  }
  EXPECT_EQ(metric->GetDuration(), 4ms);
  group.AddMetric<RepeatedEventDuration>("A");
  // The local pointer keeps the replaced metric alive, so the new one cannot reuse its address and
  // compare equal by chance.
  EXPECT_NE(group.FindMetric("A"), metric);
  EXPECT_FALSE(group.TryGetMetric("B").lock());
  int seen = 0;
  group.Enumerate([&](const DurationMetric* m) { seen += m->GetName() == "A"; });
  EXPECT_EQ(seen, 1);
  EXPECT_TRUE(group.Remove("A"));
  EXPECT_FALSE(group.Remove("A"));
  EXPECT_EQ(&keen_frame::web_cam::PerformanceMetric::Get(), &keen_frame::web_cam::PerformanceMetric::Get());
}

TEST(FpsEstimatorTest, ArithmeticEstimatorAveragesEveryInterval) {
  auto fps = stats::FpsEstimator::CreateArithmeticFpsEstimator();
  // A single timecode forms no interval, so there is no rate yet.
  EXPECT_EQ(fps->CalculateFps(Timecode::FromMs(0)), std::nullopt);
  for (std::int64_t ms : {40, 80, 120}) EXPECT_FLOAT_EQ(*fps->CalculateFps(Timecode::FromMs(ms)), 25.0f);
  fps->Reset();
  EXPECT_EQ(fps->GetFps(), std::nullopt);
}

TEST(FpsEstimatorTest, MovingAverageEstimatorSmoothsAndKeepsItsFactorAcrossAReset) {
  auto fps = stats::FpsEstimator::CreateMovingAverageFpsEstimator(0.5f);
  for (int round = 0; round < 2; ++round) {
    fps->Update(Timecode::FromMs(0));
    EXPECT_FLOAT_EQ(*fps->CalculateFps(Timecode::FromMs(40)), 25.0f);
    // The intervals 40 and 20 ms are averaged at factor 0.5 to 30 ms, hence 33.333. Averaging the
    // rates 25 and 50 would give 37.5.
    EXPECT_NEAR(*fps->CalculateFps(Timecode::FromMs(60)), 33.333f, 0.01f);
    fps->Reset();
  }
}

}  // namespace
}  // namespace hvx::perf
