// The head tracker on the keypoint object tracker.
#include "hvx/keen_frame/web_cam/head_tracker.hpp"

#include <algorithm>
#include <cmath>

#include "hvx/core/logger.hpp"
#include "hvx/keen_frame/web_cam/performance_metric.hpp"

namespace hvx::keen_frame {

// Follows heads as groups of keypoints through cached grey frames and reports where their boxes
// moved. StartTracking looks for keypoints at once if a cached frame is recent enough; otherwise
// the heads wait until Process sees such a frame. FeedFrame only stages a grey copy, while Process
// caches it, tracks the heads and gathers their new positions into a history. The trait functions
// here hand a head's points to the object tracker and turn the tracked points into a new box.
// Building a history trims each head to its last position, where the next one continues.
void TrackedObjectTrait<web_cam::TrackableHead>::GetCurrentTrackingPoints(web_cam::TrackableHead& head,
                                                                         std::vector<Point>& out) {
  out.insert(out.end(), head.keypoints.begin(), head.keypoints.end());
}

// Shifts the box by the mean movement of the points that were found again, and keeps its size. If
// three points give (4, 0), lost and (6, 2), two are kept and the mean is (5, 1), so a box at x
// 100 moves to 105.
void TrackedObjectTrait<web_cam::TrackableHead>::CalculateNewPositionUsingNewTracking(web_cam::TrackableHead& head) {
  float sum_x = 0;
  float sum_y = 0;
  std::size_t kept = 0;
  for (std::size_t j = 0; j < head.tracked_keypoints.size() && j < head.keypoints.size(); ++j) {
    const std::optional<Point>& tracked = head.tracked_keypoints[j];
    if (!tracked) continue;
    sum_x += static_cast<float>(tracked->x - head.keypoints[j].x);
    sum_y += static_cast<float>(tracked->y - head.keypoints[j].y);
    // Compacts in place: kept never exceeds j, so no point is overwritten before it has been read.
    // A point lost once is dropped for good.
    head.keypoints[kept++] = *tracked;
  }
  head.keypoints.resize(kept);
  head.tracked_keypoints.resize(kept);
  // With no point left there is no mean to take. The head gets no new position, and its empty
  // keypoint list makes CreateTrackingHistoryFromTrackedHeads remove it.
  if (kept == 0) return;
  Rect2f next = head.positions.back();
  next.x += sum_x / static_cast<float>(kept);
  next.y += sum_y / static_cast<float>(kept);
  head.positions.push_back(next);
}

}  // namespace hvx::keen_frame

namespace hvx::keen_frame::web_cam {

std::string ToString(const TrackableHead& head) {
  return (head.positions.empty() ? std::string("not tracked") : hvx::ToString(head.positions.back())) + " id " +
         std::to_string(head.id);
}

HeadTracker::~HeadTracker() = default;

namespace {

using TimePoint = std::chrono::steady_clock::time_point;

std::int32_t Round(float v) { return static_cast<std::int32_t>(std::lroundf(v)); }

class HeadTrackerImpl final : public HeadTracker {
 public:
  explicit HeadTrackerImpl(std::unique_ptr<CustomObjectTracker> tracker) : tracker_(std::move(tracker)) {}

  HeadsTrackingHistory StartTracking(std::span<const Head> heads, TimePoint time_point) override {
    HVX_LOG_TRACE() << "Starting new tracking" << CustomObjectTracker::Nanoseconds(time_point);
    heads_.clear();
    started_ = false;
    tracking_start_ = time_point;
    const auto newest = tracker_->GetLatestCachedFrameTimestamp();
    // Keypoints can be sought only if the cache reaches the time of the detection. An older newest
    // frame, or an empty cache, defers the start to Process.
    if (newest && *newest >= time_point) {
      FindInitialKeypointsForHeads(heads);
    } else {
      HVX_LOG_TRACE() << "No frame valid to start tracking. Tracking will be started when newer frame is processed.";
      pending_heads_.assign(heads.begin(), heads.end());
    }
    return CreateTrackingHistoryFromTrackedHeads(tracking_start_);
  }

  void FeedFrame(const image::Frame& frame) override {
    // Taken from the first frame unless a view has been set, and then kept until Reset or
    // SetFullFrameView, even if later frames have another size.
    if (!full_frame_view_) full_frame_view_ = Rect{0, 0, frame.size().width, frame.size().height};
    // The tracker has a single staging frame, so feeding twice before Process leaves only the
    // later picture to be tracked.
    CustomObjectTracker::CopyGreyScale(tracker_->staging_frame(), frame);
    tracker_->set_new_frame(true);
    last_fed_ = frame.capture_time();
    new_frame_ = true;
  }

  HeadsTrackingHistory Process() override {
    // Without a frame since the last call there is nothing to track, and the history has no
    // entries and carries the time of the last fed frame.
    if (!new_frame_) {
      HeadsTrackingHistory empty;
      empty.time_point = last_fed_;
      return empty;
    }
    {
      perf::ScopedDuration timed(PerformanceMetric::Get(), "HeadTracking");
      if (tracker_->has_new_frame()) {
        tracker_->set_new_frame(false);
        if (tracker_->CacheFrameIfValid(tracker_->staging_frame()) && !heads_.empty()) {
          for (TrackableHead& head : heads_) tracker_->PerformTrackingOnAllValidFrames(head);
        }
      }
    }
    const auto newest = tracker_->GetLatestCachedFrameTimestamp();
    // Heads waiting since StartTracking begin here. heads_ is still empty until then, so the loop
    // above has not tracked them already. Before the first StartTracking the pending list is empty
    // and this merely sets started_.
    if (!started_ && newest && *newest >= tracking_start_) {
      const boost::container::static_vector<Head, MaxHeads> pending = pending_heads_;
      FindInitialKeypointsForHeads(pending);
    }
    HeadsTrackingHistory history = CreateTrackingHistoryFromTrackedHeads(newest.value_or(TimePoint{}));
    new_frame_ = false;
    return history;
  }

  std::optional<Rect> SetTrackingRoi(std::span<const Head> heads) override {
    if (!full_frame_view_) {
      HVX_LOG_WARNING() << "Unable to set tracking ROI, frame size not known";
      return std::nullopt;
    }
    if (heads.empty()) {
      HVX_LOG_TRACE() << "Unsetting tracking ROI";
      tracker_->SetTrackingRoi(std::nullopt);
      return std::nullopt;
    }
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool first = true;
    for (const Head& head : heads) {
      const Rect2f& r = head.rect;
      // Doubles the box about its centre to leave room for movement: {100, 100, 40, 60} spans 80
      // to 160 across and 70 to 190 down. The region is the union of these boxes.
      const float x = r.x - r.width / 2;
      const float y = r.y - r.height / 2;
      const std::int32_t l = Round(x), t = Round(y), rr = Round(x + 2 * r.width), b = Round(y + 2 * r.height);
      if (first) {
        left = l, top = t, right = rr, bottom = b;
        first = false;
      } else {
        left = std::min(left, l), top = std::min(top, t), right = std::max(right, rr), bottom = std::max(bottom, b);
      }
    }
    const Rect& v = *full_frame_view_;
    const std::int32_t x0 = std::max(left, v.x), y0 = std::max(top, v.y);
    const std::int32_t x1 = std::min(right, v.x + v.width), y1 = std::min(bottom, v.y + v.height);
    // If the union lies wholly outside the view, the differences are negative; the maximum turns
    // them into an empty region.
    const Rect roi{x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
    tracker_->SetTrackingRoi(roi);
    HVX_LOG_TRACE() << "Setting tracking ROI to" << roi;
    return roi;
  }

  void SetFullFrameView(Rect view) override { full_frame_view_ = view; }

  // The view is dropped as well, so the next frame may have another size. A caller that wants a
  // particular view must set it after this call.
  void Reset() override {
    tracker_->Reset();
    new_frame_ = false;
    full_frame_view_.reset();
  }

 private:
  void FindInitialKeypointsForHeads(std::span<const Head> heads) {
    heads_.reserve(heads.size());
    for (const Head& h : heads) {
      TrackableHead head;
      head.id = h.id;
      head.positions.push_back(h.rect);
      head.timestamps.push_back(tracking_start_);
      // A head without usable keypoints is left out, not reported as an error, so the history may
      // hold fewer heads than were passed in.
      if (FindInitialKeypoints(head)) {
        HVX_LOG_TRACE() << "Successfully started tracking for head" << head;
        heads_.push_back(std::move(head));
      } else {
        HVX_LOG_TRACE() << "Unable to start tracking for" << head;
      }
    }
    {
      perf::ScopedDuration timed(PerformanceMetric::Get(), "HeadTracking");
      // Carries the new heads forward through the newer frames already in the cache.
      for (TrackableHead& head : heads_) tracker_->PerformTrackingOnAllValidFrames(head);
    }
    // Set even when no head could be started, so the search is not repeated until the next
    // StartTracking.
    started_ = true;
  }

  bool FindInitialKeypoints(TrackableHead& head) {
    if (!full_frame_view_) return false;
    head.keypoints.clear();
    const Rect2f& p = head.positions.back();
    const Rect& v = *full_frame_view_;
    const std::int32_t left = Round(p.x), top = Round(p.y), right = Round(p.x + p.width), bottom = Round(p.y + p.height);
    // The rounded box must lie wholly inside the view. With a view 640 wide from 0, a box from 600
    // to 650 is refused because 649 exceeds 639.
    if (!(left >= v.x && right - 1 <= v.x + v.width - 1 && top >= v.y && bottom - 1 <= v.y + v.height - 1)) return false;
    // Searches only the middle half of the box in each direction, away from its edges, where
    // background is more likely: {100, 100, 40, 60} gives {110, 115, 20, 30}.
    const float x = p.x + 0.25f * p.width, y = p.y + 0.25f * p.height, w = 0.5f * p.width, h = 0.5f * p.height;
    const Rect search{Round(x), Round(y), Round(x + w) - Round(x), Round(y + h) - Round(y)};
    return tracker_->FindInitialKeypoints(head, search);
  }

  HeadsTrackingHistory CreateTrackingHistoryFromTrackedHeads(TimePoint t) {
    heads_.erase(std::remove_if(heads_.begin(), heads_.end(), [](const TrackableHead& h) { return h.keypoints.empty(); }),
                 heads_.end());
    HeadsTrackingHistory history;
    if (heads_.empty()) {
      history.time_point = t;
    } else {
      const TrackableHead& first = heads_.front();
      history.time_point = first.timestamps.back();
      // Index 0 is the starting position or one already reported, so entries begin at 1. The first
      // head's count and times serve for the others too, which relies on the remaining heads
      // having equally long position lists.
      for (std::size_t i = 1; i < first.positions.size(); ++i) {
        HeadsTracking entry;
        entry.time_point = first.timestamps[i];
        for (const TrackableHead& h : heads_) entry.heads.push_back({h.positions[i], h.id});
        history.entries.push_back(std::move(entry));
      }
    }
    // Keeps only the last position and time as the base for the next history. This also frees the
    // fixed lists, which hold ten entries, for up to nine more.
    for (TrackableHead& h : heads_) {
      const Rect2f last = h.positions.back();
      const TimePoint last_time = h.timestamps.back();
      h.positions.assign(1, last);
      h.timestamps.assign(1, last_time);
    }
    return history;
  }

  std::unique_ptr<CustomObjectTracker> tracker_;
  std::optional<Rect> full_frame_view_;
  std::vector<TrackableHead> heads_;
  bool started_ = false;
  bool new_frame_ = false;
  TimePoint tracking_start_{};
  TimePoint last_fed_{};
  boost::container::static_vector<Head, MaxHeads> pending_heads_;
};

}  // namespace

std::unique_ptr<HeadTracker> HeadTracker::Create(std::unique_ptr<CustomObjectTracker> tracker) {
  return std::make_unique<HeadTrackerImpl>(std::move(tracker));
}

}  // namespace hvx::keen_frame::web_cam
