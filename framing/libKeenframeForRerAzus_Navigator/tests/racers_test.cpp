// Racers, the score store and the arbiter.
#include "hvx/keen_frame/web_cam/racers.hpp"

#include <gtest/gtest.h>

#include "hvx/core/errors.hpp"
#include "hvx/testing/log_capture.hpp"
#include "hvx/testing/test_helpers.hpp"

namespace hvx::keen_frame::web_cam {
namespace {

using namespace std::chrono_literals;
using logger::LogLevel;
using T = RacerType;
using TimePoint = std::chrono::steady_clock::time_point;

const config::RacersThresholds kThresholds = config::CreateDefaultRacersThresholds({0.125f, 0.8f, 1.8f});
const Rect kFrame{0, 0, 1280, 720};

RacersScores HeadScores(std::vector<Rect2f> heads, const Rect& crop) {
  RacersScores scores{};
  FreeSpaceRacer free_space(kThresholds.free_space, kFrame);
  EmptyRoomRacer empty_room;
  free_space.CalculateScore(scores, heads, crop);
  empty_room.CalculateScore(scores, heads, crop);
  return scores;
}

TEST(RacersTest, FreeSpaceAndEmptyRoom) {
  struct Case {
    const char* what;
    std::vector<Rect2f> heads;
    Rect crop;
    std::array<float, 8> expected;  // in RacerType order
  };
  const std::vector<Case> cases = {
      {"no heads", {}, {0, 0, 640, 360}, {0, 0, 0, 0, 0, 0, 0, 1}},
      {"inside", {{300, 100, 10, 10}}, {0, 0, 640, 360}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"half outside on the right", {{635, 100, 10, 10}}, {0, 0, 640, 360}, {0, 0, 0, 1, 0, 0, 0, 0}},
      {"left of a crop at x = 0", {{5, 100, 10, 10}}, {0, 0, 640, 360}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"two heads cut at the top", {{300, 95, 10, 10}, {500, 95, 10, 10}}, {0, 100, 1280, 620},
       {2, 0, 0, 0, 0, 0, 0, 0}},
      {"covering the crop: all four, later heads ignored", {{600, 300, 20, 20}, {300, 95, 10, 10}},
       {600, 300, 20, 20}, {1, 1, 1, 1, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(HeadScores(c.heads, c.crop).values_, c.expected) << c.what;
}

TEST(RacersTest, DisbalanceAndZoom) {
  RacersScores scores{};
  DisbalanceRacer disbalance(kThresholds.disbalance);
  ZoomRacer zoom(kThresholds.zoom);
  disbalance.CalculateScore(scores, {280, 0, 1000, 500}, {0, 0, 1000, 500});
  EXPECT_NEAR(scores[T::Disbalance_Horizontal], 0.5f, 1e-5f);
  EXPECT_EQ(scores[T::Disbalance_Vertical], 0.0f);
  zoom.CalculateScore(scores, {0, 0, 1475, 1000}, {0, 0, 1000, 1000});
  EXPECT_NEAR(scores[T::Zoom], 0.5f, 1e-5f);
  zoom.CalculateScore(scores, {0, 0, 256, 144}, {0, 0, 1280, 720});
  EXPECT_EQ(scores[T::Zoom], 1.0f);
}

RacersScoresData Entry(std::int64_t ms, float zoom = 0, float top = 0) {
  RacersScoresData d{RacersScores{}, TimePoint{} + std::chrono::milliseconds(ms)};
  d.scores[T::Zoom] = zoom;
  d.scores[T::FreeSpace_Top] = top;
  return d;
}

std::vector<std::int64_t> Times(std::span<const RacersScoresData> entries) {
  std::vector<std::int64_t> ms;
  for (const auto& e : entries) ms.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(e.time_point.time_since_epoch()).count());
  return ms;
}

TEST(RacersScoresStorageTest, ALateDetectionReplacesNewerTrackingAndLaterOlderTrackingIsDropped) {
  hvx::testing::LogCapture log;
  logger::MessageLogger::Get().SetMask(LogLevel::All);
  auto store = RacersScoresStorage::Create(15s, 0.05f);
  for (std::int64_t ms : {90, 110, 120}) store->AddTrackingScores(Entry(ms));
  store->AddDetectionScores(Entry(100));
  EXPECT_EQ(Times(store->GetRacersScoresData()), (std::vector<std::int64_t>{90, 100}));
  store->AddTrackingScores(Entry(95));
  EXPECT_EQ(Times(store->GetRacersScoresData()), (std::vector<std::int64_t>{90, 100}));
  EXPECT_EQ(log.texts(LogLevel::Trace).back(), "Invalid tracing timestamp, dropping 95000000");
}

TEST(RacersScoresStorageTest, ADetectionCorrectsTheTrackingSinceThePreviousDetection) {
  auto store = RacersScoresStorage::Create(15s, 0.05f);
  store->AddDetectionScores(Entry(10, 0.1f));
  store->AddTrackingScores(Entry(20, 0.2f));
  store->AddTrackingScores(Entry(30, 0.2f));
  store->AddDetectionScores(Entry(40, 0.5f, 0.04f));  // zoom differs by 0.3, top only by 0.04
  auto entries = store->GetRacersScoresData();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_FLOAT_EQ(entries[0].scores[T::Zoom], 0.1f);
  for (int i : {1, 2}) {
    EXPECT_FLOAT_EQ(entries[i].scores[T::Zoom], 0.5f);
    EXPECT_FLOAT_EQ(entries[i].scores[T::FreeSpace_Top], 0.0f);
  }
}

TEST(RacersScoresStorageTest, TheWindowAndTheCapacityBoundTheStore) {
  auto store = RacersScoresStorage::Create(15s, 0.05f);
  store->AddDetectionScores(Entry(0));
  store->AddTrackingScores(Entry(10000));
  store->AddTrackingScores(Entry(16000));
  EXPECT_EQ(Times(store->GetRacersScoresData()), (std::vector<std::int64_t>{10000, 16000}));
  auto full = RacersScoresStorage::Create(15s, 0.05f);
  for (int i = 1; i <= 901; ++i) full->AddTrackingScores(Entry(i));
  auto entries = full->GetRacersScoresData();
  EXPECT_EQ(entries.size(), 900u);
  EXPECT_EQ(Times(entries).front(), 2);
}

TEST(RacersScoresStorageTest, ClearingKeepsTheNewestEntryWithZeroScores) {
  auto store = RacersScoresStorage::Create(15s, 0.05f);
  store->ClearStoredScores();
  EXPECT_TRUE(store->GetRacersScoresData().empty());
  store->AddDetectionScores(Entry(10, 1.0f));
  store->AddTrackingScores(Entry(20, 1.0f));
  store->ClearStoredScores();
  auto entries = store->GetRacersScoresData();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(Times(entries), (std::vector<std::int64_t>{20}));
  EXPECT_EQ(entries[0].scores, RacersScores{});
  auto arbiter = Arbiter::Create(config::CreateDefaultSettings({1280, 720}, {1280, 720}, 1.7777778f,
                                                               config::OperationMode::Sniff).racers_weights);
  EXPECT_FALSE(arbiter->RacersThresholdReached(entries));
  EXPECT_EQ(arbiter->GetAccumulatedScores(), RacersScores{});
}

RacersScores DefaultWeights() {
  return config::CreateDefaultSettings({1280, 720}, {1280, 720}, 1.7777778f, config::OperationMode::Sniff)
      .racers_weights;
}

TEST(ArbiterTest, ASingleEntryCountsRaw) {
  auto arbiter = Arbiter::Create(DefaultWeights());
  std::vector<RacersScoresData> one = {Entry(0, 0, 1.0f)};
  EXPECT_TRUE(arbiter->RacersThresholdReached(one));
  one[0].scores[T::FreeSpace_Top] = 2.0f;
  EXPECT_FALSE(arbiter->RacersThresholdReached(one));
  EXPECT_FLOAT_EQ(arbiter->GetAccumulatedScores()[T::FreeSpace_Top], 2.0f);
  EXPECT_FALSE(arbiter->RacersThresholdReached({}));
}

TEST(ArbiterTest, AtFasterAConstantFreeSpaceScoreReachesTheThresholdAfterAbout073Seconds) {
  auto arbiter = Arbiter::Create(DefaultWeights());
  arbiter->SetFramingSpeed(config::FramingSpeed::Faster);
  std::vector<RacersScoresData> entries;
  const auto frame = std::chrono::nanoseconds(33'333'333);
  for (int i = 0; i < 23; ++i) {
    entries.push_back({RacersScores{}, TimePoint{} + 1h + i * frame});
    entries.back().scores[T::FreeSpace_Top] = 1.0f;
  }
  // 21 frame intervals (0.70 s) give 0.9625, 22 (0.73 s) reach 1.
  EXPECT_FALSE(arbiter->RacersThresholdReached(std::span(entries).first(22)));
  EXPECT_NEAR(arbiter->GetAccumulatedScores()[T::FreeSpace_Top], 21 * 1.375f / 30, 1e-3f);
  EXPECT_TRUE(arbiter->RacersThresholdReached(entries));
  EXPECT_EQ(arbiter->GetAccumulatedScores()[T::Zoom], 0.0f);  // a score of 0 only loses
}

TEST(ArbiterTest, WeightsAreLoggedPerRacerWithTwoSignificantDigits) {
  hvx::testing::LogCapture log;
  auto arbiter = Arbiter::Create(DefaultWeights());
  arbiter->SetFramingSpeed(config::FramingSpeed::Normal);
  arbiter->SetFramingSpeed(config::FramingSpeed::Faster);
  arbiter->SetFramingSpeed(config::FramingSpeed::Slower);
  auto lines = log.texts(LogLevel::Debug);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "Weights:\n Disbalance_Horizontal : 0.65\n Disbalance_Vertical   : 0.65\n Zoom                  : 0.35\n"
            " EmptyRoom             : 0.35\n FreeSpace_Left        : 0.55\n FreeSpace_Right       : 0.55\n"
            " FreeSpace_Top         : 0.55\n FreeSpace_Bottom      : 0.55");
  EXPECT_NE(lines[1].find(" FreeSpace_Left        : 1.4\n"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find(" FreeSpace_Left        : 0.28\n"), std::string::npos) << lines[2];
}

TEST(RacersManagerTest, FramingSpeedNeedsTheExpansionFirst) {
  std::vector<RacerEntry> racers;
  racers.emplace_back(std::unique_ptr<CropRacer>(std::make_unique<ZoomRacer>(kThresholds.zoom)));
  auto manager = RacersManager::Create(std::move(racers), RacersScoresStorage::Create(15s, 0.05f),
                                       [](const config::RectExpand& e) { return config::CreateDefaultRacersThresholds(e); });
  EXPECT_EQ(hvx::testing::ErrorOf<LogicErrorWithStackTrace>(
                [&] { manager->SetFramingSpeed(config::FramingSpeed::Faster); }),
            "IdealCropExpand must be set in order to apply speed framing");
  manager->SetIdealCropExpand({0.125f, 0.8f, 1.8f});
  manager->SetFramingSpeed(config::FramingSpeed::Faster);
  // At Faster the zoom range is {0, 0.4}: an area 1.2 times the current scores 0.5.
  manager->UpdateRacersWithDetection({TimePoint{} + 1s, {}, {}}, {0, 0, 1200, 1000}, {0, 0, 1000, 1000});
  EXPECT_NEAR(manager->GetRacersScoresData()[0].scores[T::Zoom], 0.5f, 1e-5f);
}

}  // namespace
}  // namespace hvx::keen_frame::web_cam
