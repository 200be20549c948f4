// The single-participant finder and the participants tracker.
#include "hvx/keen_frame/web_cam/participants.hpp"

#include <algorithm>
#include <cmath>

#include "hvx/core/errors.hpp"
#include "hvx/core/logger.hpp"
#include "hvx/core/number_text.hpp"

namespace hvx::keen_frame::web_cam {

// The default body suffices, since this base class shows no cleanup of its own; finders are owned
// and deleted through unique_ptr<ParticipantFinder>.
ParticipantFinder::~ParticipantFinder() = default;

namespace {

float Area(const Rect2f& r) { return r.width * r.height; }

struct Centre {
  float x;
  float y;
};
Centre CentreOf(const Rect2f& r) { return {r.x + r.width * 0.5f, r.y + r.height * 0.5f}; }

// The squared distance in double precision, compared as a float.
float SquaredDistance(Centre a, Centre b) {
  // Only the final sum is narrowed to float, so two nearly equal distances can round to the same
  // value. The callers compare with a strict less-than, so such a tie goes to the rectangle seen
  // first.
  const double dx = static_cast<double>(a.x) - b.x;
  const double dy = static_cast<double>(a.y) - b.y;
  return static_cast<float>(dx * dx + dy * dy);
}

// Ranges from 0 for disjoint boxes to 1 for identical ones. For {0,0,10,10} and {5,0,10,10} the
// overlap is 5 * 10 = 50 and the result 50 / (100 + 100 - 50), about 0.33.
float IntersectionOverUnion(const Rect2f& a, const Rect2f& b) {
  const float w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const float h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  // Boxes that are apart on both axes have two negative extents, whose product would pass for a
  // real overlap. Leaving here also keeps zero-area boxes away from the division.
  if (w <= 0 || h <= 0) return 0;
  const float overlap = w * h;
  return overlap / (Area(a) + Area(b) - overlap);
}

// Follows a single person. MatchParticipants tries to recognise the given participant among the
// new detections, first by overlap and then by distance, and falls back to FindMainParticipants
// when both fail. Nothing is remembered between calls except the configuration and the frame
// centre; the current participant is passed in by the caller.
class SingleParticipantFinder final : public ParticipantFinder {
 public:
  // The casts come before the division, so an odd size keeps its half pixel. Detections must use
  // the coordinates of config.frame_size, because their distance to this centre decides between
  // heads of similar size.
  explicit SingleParticipantFinder(const config::ParticipantFinderConfig& config)
      : config_(config),
        centre_{static_cast<float>(config.frame_size.width) / 2, static_cast<float>(config.frame_size.height) / 2} {}

  // Picks the head nearest the frame centre among those large enough compared with the largest.
  // With a ratio of 0.8 and areas 100, 90 and 70 the limit is 80, so only the first two compete on
  // distance.
  boost::container::static_vector<Rect2f, MaxHeads> FindMainParticipants(
      std::span<const Rect2f> detections) override {
    if (detections.empty()) {
      HVX_LOG_DEBUG() << "No participants found";
      return {};
    }
    Rect2f chosen = detections.front();
    if (detections.size() > 1) {
      // The first of the largest areas; candidates are strictly above the relative minimum.
      const Rect2f* largest = &detections.front();
      for (const Rect2f& d : detections) {
        if (Area(d) > Area(*largest)) largest = &d;
      }
      boost::container::static_vector<Rect2f, MaxHeads> candidates;
      for (const Rect2f& d : detections) {
        // The list has a fixed capacity of MaxHeads, so no more than that many detections may pass
        // this test.
        if (Area(d) > config_.min_relative_head_area * Area(*largest)) candidates.push_back(d);
      }
      // No candidate (zero areas, or a ratio of 1 or more): the first largest head.
      if (candidates.empty()) candidates.push_back(*largest);
      // Stability keeps equal areas in detection order, so the search below starts from the first
      // of the largest heads.
      std::stable_sort(candidates.begin(), candidates.end(),
                       [](const Rect2f& a, const Rect2f& b) { return Area(a) > Area(b); });
      chosen = candidates.front();
      float best = SquaredDistance(CentreOf(chosen), centre_);
      for (const Rect2f& c : candidates) {
        const float distance = SquaredDistance(CentreOf(c), centre_);
        // Strictly nearer is required, so at equal distance the larger head wins.
        if (distance < best) {
          best = distance;
          chosen = c;
        }
      }
    }
    HVX_LOG_DEBUG() << "Main participant found:" << chosen;
    return {chosen};
  }

  // Fills either matched or new_detections, not both. With no detections both stay empty.
  MatchResult MatchParticipants(std::span<const Participant> participants,
                                std::span<const Rect2f> detections) override {
    CheckExactlyOneParticipantToMatchProvided(participants);
    const Participant& participant = participants.front();
    std::optional<Rect2f> best;
    // Both search helpers read detections.front() unconditionally, so an empty span must not reach
    // them.
    if (!detections.empty()) {
      best = FindBestDetectionUsingIOU(participant, detections);
      if (!best) best = FindBestDetectionUsingDistance(participant, detections);
    }
    MatchResult result;
    if (best) {
      // The copy carries over the id and the tracked rectangle; only the detected rectangle is
      // replaced.
      Participant matched = participant;
      matched.rect = *best;
      result.matched.push_back(matched);
      HVX_LOG_TRACE() << "Best participant match found:" << *best;
    } else {
      HVX_LOG_INFO() << "No detection matches current participants, searching for new main participant";
      result.new_detections = FindMainParticipants(detections);
    }
    return result;
  }

 private:
  // Must run before participants.front() is read: an empty span has no front, and a second
  // participant would otherwise be dropped silently.
  static void CheckExactlyOneParticipantToMatchProvided(std::span<const Participant> participants) {
    if (participants.empty()) {
      HVX_LOG_ERROR() << "No participants to match against";
      throw LogicErrorWithStackTrace("No participants to match against");
    }
    if (participants.size() > 1) {
      HVX_LOG_ERROR() << "Single participant matcher can work with one participant only";
      throw LogicErrorWithStackTrace("Single participant matcher can work with one participant only");
    }
  }

  std::optional<Rect2f> FindBestDetectionUsingIOU(const Participant& participant,
                                                  std::span<const Rect2f> detections) const {
    // Tracking may have moved the head since its last detection, so the tracked position is
    // preferred when there is one.
    const Rect2f reference = participant.tracked_rect.value_or(participant.rect);
    const Rect2f* best = &detections.front();
    float best_value = IntersectionOverUnion(*best, reference);
    for (const Rect2f& d : detections) {
      const float value = IntersectionOverUnion(d, reference);
      if (value > best_value) {
        best_value = value;
        best = &d;
      }
    }
    // The limit itself does not count as a match, so even a minimum of 0 rejects boxes that do not
    // overlap.
    if (best_value > config_.min_iou) {
      HVX_LOG_TRACE() << "Found best matching using IOU:" << best_value;
      return *best;
    }
    HVX_LOG_TRACE() << "No IOU match, max value:" << best_value;
    return std::nullopt;
  }

  // Second attempt for a head that moved too far to overlap. It measures from the last detected
  // rectangle, not from the tracked one.
  std::optional<Rect2f> FindBestDetectionUsingDistance(const Participant& participant,
                                                       std::span<const Rect2f> detections) const {
    const Centre reference = CentreOf(participant.rect);
    const Rect2f* best = &detections.front();
    float best_distance = SquaredDistance(CentreOf(*best), reference);
    for (const Rect2f& d : detections) {
      const float distance = SquaredDistance(CentreOf(d), reference);
      if (distance < best_distance) {
        best_distance = distance;
        best = &d;
      }
    }
    // Half the diagonal of the participant's box times the factor. A 30 x 40 box has a diagonal of
    // 50, so a factor of 5 gives a radius of 125.
    const float radius = config_.max_distance_factor *
                         std::sqrt(participant.rect.width * participant.rect.width +
                                   participant.rect.height * participant.rect.height) /
                         2;
    const Centre c = CentreOf(*best);
    // Squared distances were enough to rank the detections, but the radius is a plain length, so
    // the root is needed here.
    const float distance = std::sqrt((c.x - reference.x) * (c.x - reference.x) + (c.y - reference.y) * (c.y - reference.y));
    if (radius > distance) {
      HVX_LOG_TRACE() << "Found best matching using radius:" << StdFloatToString(radius, 2);
      return *best;
    }
    HVX_LOG_TRACE() << "No radius match, radius:" << StdFloatToString(radius, 2)
                    << ", distance to closest:" << StdFloatToString(distance, 2);
    return std::nullopt;
  }

  config::ParticipantFinderConfig config_;
  Centre centre_;
};

}  // namespace

std::unique_ptr<ParticipantFinder> CreateSingleParticipantFinder(const config::ParticipantFinderConfig& config) {
  return std::make_unique<SingleParticipantFinder>(config);
}

// The finder must not be null; UpdateDetection calls it without a check.
ParticipantsTracker::ParticipantsTracker(std::unique_ptr<ParticipantFinder> finder) : finder_(std::move(finder)) {}

// Without a current participant the finder chooses one; otherwise it must first try to match, so
// that a recognised person keeps the same id.
void ParticipantsTracker::UpdateDetection(const HeadsDetection& detection) {
  const std::span<const Rect2f> heads(detection.heads.data(), detection.heads.size());
  if (heads.empty()) {
    // An empty detection forgets the participant at once, so a head that shows up later gets a new
    // id.
    participants_.clear();
    return;
  }
  if (!participants_.empty()) {
    MatchResult result = finder_->MatchParticipants(participants_, heads);
    // This replaces the whole list and must come before the new detections are appended, or it
    // would erase them. After a failed match it receives an empty list, which removes the old
    // participant.
    UpdateCurrentParticipantsWithMatchResult(result.matched);
    AddParticipantsWithNewId(result.new_detections);
  } else {
    auto main = finder_->FindMainParticipants(heads);
    AddParticipantsWithNewId(main);
  }
}

// Only the newest entry matters. An empty history leaves the earlier tracked rectangles in place.
void ParticipantsTracker::UpdateTracking(const HeadsTrackingHistory& history) {
  if (history.entries.empty() || participants_.empty()) return;
  const auto& heads = history.entries.back().heads;
  UpdateCurrentParticipantsWithTracking(std::span<const Head>(heads.data(), heads.size()));
}

// Reports the last detected rectangles, not the tracked ones, together with the ids.
boost::container::static_vector<Head, MaxHeads> ParticipantsTracker::GetParticipantsHeads() const {
  boost::container::static_vector<Head, MaxHeads> heads;
  for (const Participant& p : participants_) heads.push_back({p.rect, p.id});
  return heads;
}

boost::container::static_vector<Rect2f, MaxHeads> ParticipantsTracker::GetParticipantsHeadRois() const {
  boost::container::static_vector<Rect2f, MaxHeads> rois;
  for (const Participant& p : participants_) rois.push_back(p.rect);
  return rois;
}

void ParticipantsTracker::AddParticipantsWithNewId(std::span<const Rect2f> rects) {
  // The counter only goes up here, so a lost participant's id is not handed to the next one. There
  // is no tracked rectangle until the next tracking update.
  for (const Rect2f& r : rects) participants_.push_back({r, ++last_id_, std::nullopt});
}

void ParticipantsTracker::UpdateCurrentParticipantsWithMatchResult(std::span<const Participant> participants) {
  participants_.assign(participants.begin(), participants.end());
}

void ParticipantsTracker::UpdateCurrentParticipantsWithTracking(std::span<const Head> heads) {
  for (Participant& p : participants_) {
    auto it = std::find_if(heads.begin(), heads.end(), [&](const Head& h) { return h.id == p.id; });
    // A participant whose id is absent from the newest entry loses its tracked rectangle, and
    // matching then falls back to the detected one.
    p.tracked_rect = it == heads.end() ? std::nullopt : std::optional<Rect2f>(it->rect);
  }
}

}  // namespace hvx::keen_frame::web_cam
