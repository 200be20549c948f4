// The participants tracker with the single-participant finder.
#include "hvx/keen_frame/web_cam/participants.hpp"

#include <gtest/gtest.h>

#include "hvx/core/errors.hpp"
#include "hvx/testing/log_capture.hpp"
#include "hvx/testing/test_helpers.hpp"

namespace hvx::keen_frame::web_cam {
namespace {

// Checks how the main head is picked among several, how a known participant is matched to a new
// detection, and how ids and tracked rectangles live on in the tracker. One configuration serves
// all tests: a 1280 × 720 frame with its centre at (640, 360), candidates above 0.8 of the largest
// area, matches above 0.25 overlap, and otherwise nearness within a radius that grows with the
// head. The finder tests start from a fresh finder, while in the tracker tests each step depends
// on the participants left by the step before.
const config::ParticipantFinderConfig kConfig{{1280, 720}, 0.8f, 0.25f, 5.0f};

HeadsDetection Detection(std::vector<Rect2f> heads) {
  HeadsDetection d;
  for (const auto& h : heads) d.heads.push_back(h);
  return d;
}

Rect2f Main(std::vector<Rect2f> detections) {
  auto found = CreateSingleParticipantFinder(kConfig)->FindMainParticipants(detections);
  EXPECT_EQ(found.size(), 1u);
  // EXPECT_EQ lets the test run on after a failure, so an empty result must not reach front().
  return found.empty() ? Rect2f{} : found.front();
}

TEST(ParticipantFinderTest, TheMainParticipantAmongSeveralHeads) {
  struct Case {
    const char* what;
    std::vector<Rect2f> detections;
    Rect2f expected;
  };
  // An area must be more than 0.8 of the largest, so 80 against 100 drops out. In the
  // equal-distance case both centres lie 5 from (640, 360) and the areas are 180 and 200, a share
  // of 0.9, so size decides. Two areas of 0 leave no candidate, as 0 is not more than 0.8 × 0, and
  // the first wins although the second starts at the centre.
  const std::vector<Case> cases = {
      // Areas 100, 90 and 70: 70 is no candidate although it lies at the centre.
      {"nearest candidate", {{0, 0, 10, 10}, {100, 100, 9, 10}, {635, 355, 7, 10}}, {100, 100, 9, 10}},
      {"exactly 0.8 of the largest is no candidate", {{0, 0, 10, 10}, {636, 356, 8, 10}}, {0, 0, 10, 10}},
      {"equal distances: the larger", {{640, 351, 10, 18}, {630, 350, 10, 20}}, {630, 350, 10, 20}},
      {"one detection", {{5, 5, 1, 1}}, {5, 5, 1, 1}},
      {"no candidate at all: the first largest", {{10, 10, 0, 0}, {640, 360, 0, 0}}, {10, 10, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(Main(c.detections), c.expected) << c.what;
  EXPECT_TRUE(CreateSingleParticipantFinder(kConfig)->FindMainParticipants({}).empty());
}

TEST(ParticipantFinderTest, MatchingNeedsExactlyOneParticipant) {
  hvx::testing::LogCapture log;
  auto finder = CreateSingleParticipantFinder(kConfig);
  const Rect2f detections[] = {{0, 0, 10, 10}};
  EXPECT_EQ(hvx::testing::ErrorOf<LogicErrorWithStackTrace>([&] { finder->MatchParticipants({}, detections); }),
            "No participants to match against");
  const Participant two[] = {{{0, 0, 1, 1}, 1, {}}, {{0, 0, 1, 1}, 2, {}}};
  EXPECT_EQ(hvx::testing::ErrorOf<LogicErrorWithStackTrace>([&] { finder->MatchParticipants(two, detections); }),
            "Single participant matcher can work with one participant only");
  // Each refusal is also logged as an error with the same text, in the order of the calls.
  EXPECT_EQ(log.texts(logger::LogLevel::Error),
            (std::vector<std::string>{"No participants to match against",
                                      "Single participant matcher can work with one participant only"}));
}

TEST(ParticipantsTrackerTest, MatchingByOverlapThenByNearness) {
  struct Case {
    const char* what;
    Participant participant;
    Rect2f detection;
    bool matched;
  };
  // In the first case the overlap with the tracked rectangle is 1050 / 1350, about 0.78, while the
  // detected one is far beyond the radius, so a match shows that the tracked rectangle is
  // preferred. The 25 in the radius is half the diagonal of a 40 × 30 head.
  const std::vector<Case> cases = {
      {"overlap with the tracked rectangle", {{0, 0, 40, 30}, 1, Rect2f{500, 300, 40, 30}}, {505, 300, 40, 30}, true},
      // Overlap 900 / 1500 = 0.6.
      {"the detected rectangle without a tracked one", {{100, 100, 40, 30}, 1, {}}, {110, 100, 40, 30}, true},
      // Radius 5 × 25 = 125 for 40 × 30; centres 124 and 125 apart, no overlap.
      {"124 away matches", {{0, 0, 40, 30}, 1, {}}, {124, 0, 40, 30}, true},
      {"125 away does not", {{0, 0, 40, 30}, 1, {}}, {125, 0, 40, 30}, false},
      // Overlap 100 / 400 = 0.25 exactly: no match by overlap; the centres are 7.5 apart.
      {"overlap of exactly 0.25, then nearness", {{0, 0, 20, 20}, 1, {}}, {0, 0, 20, 5}, true},
  };
  for (const Case& c : cases) {
    auto finder = CreateSingleParticipantFinder(kConfig);
    const Rect2f detections[] = {c.detection};
    const Participant participants[] = {c.participant};
    MatchResult result = finder->MatchParticipants(participants, detections);
    EXPECT_EQ(result.matched.size(), c.matched ? 1u : 0u) << c.what;
    EXPECT_EQ(result.new_detections.size(), c.matched ? 0u : 1u) << c.what;
    if (c.matched && !result.matched.empty()) {
      // A match takes the new rectangle but keeps the id and the tracked rectangle.
      EXPECT_EQ(result.matched[0].rect, c.detection) << c.what;
      EXPECT_EQ(result.matched[0].id, 1u);
      EXPECT_EQ(result.matched[0].tracked_rect, c.participant.tracked_rect);
    }
  }
}

TEST(ParticipantsTrackerTest, IdsOnlyGrowAndAnEmptyDetectionClears) {
  ParticipantsTracker tracker(CreateSingleParticipantFinder(kConfig));
  tracker.UpdateDetection(Detection({{0, 0, 40, 30}}));
  ASSERT_EQ(tracker.GetParticipants().size(), 1u);
  EXPECT_EQ(tracker.GetParticipants()[0].id, 1u);
  tracker.UpdateDetection(Detection({{124, 0, 40, 30}}));  // still the same person
  EXPECT_EQ(tracker.GetParticipants()[0].id, 1u);
  // About 622 from the last position, against a radius of 125.
  tracker.UpdateDetection(Detection({{600, 400, 40, 30}}));  // too far: a new main participant
  EXPECT_EQ(tracker.GetParticipants()[0].id, 2u);
  EXPECT_EQ(tracker.GetParticipantsHeads()[0], (Head{{600, 400, 40, 30}, 2}));
  EXPECT_EQ(tracker.GetParticipantsHeadRois()[0], (Rect2f{600, 400, 40, 30}));
  tracker.UpdateDetection(Detection({}));
  EXPECT_TRUE(tracker.GetParticipants().empty());
  // The same head as before the clearing gets a new id, as a cleared participant is not matched
  // again.
  tracker.UpdateDetection(Detection({{600, 400, 40, 30}}));
  EXPECT_EQ(tracker.GetParticipants()[0].id, 3u);
}

TEST(ParticipantsTrackerTest, TrackingRefreshesTheTrackedRectangleFromTheLastEntry) {
  ParticipantsTracker tracker(CreateSingleParticipantFinder(kConfig));
  tracker.UpdateDetection(Detection({{0, 0, 40, 30}}));
  HeadsTrackingHistory history;
  tracker.UpdateTracking(history);  // empty: nothing changes
  EXPECT_EQ(tracker.GetParticipants()[0].tracked_rect, std::nullopt);
  history.entries.push_back({{}, {}});
  history.entries[0].heads.push_back({{1, 1, 40, 30}, 1});
  history.entries.push_back({{}, {}});
  history.entries[1].heads.push_back({{2, 2, 40, 30}, 1});
  tracker.UpdateTracking(history);
  EXPECT_EQ(tracker.GetParticipants()[0].tracked_rect, (Rect2f{2, 2, 40, 30}));
  // The first entry still holds id 1, but only the last entry counts, so the participant loses its
  // tracked rectangle.
  history.entries[1].heads[0].id = 9;
  tracker.UpdateTracking(history);
  EXPECT_EQ(tracker.GetParticipants()[0].tracked_rect, std::nullopt);
}

}  // namespace
}  // namespace hvx::keen_frame::web_cam
