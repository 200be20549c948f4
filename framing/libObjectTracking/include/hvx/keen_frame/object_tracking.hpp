// Keypoint object tracking: a short history of grey frames, initial keypoints found inside an
// object's rectangle, and the keypoints followed from frame to frame with pyramidal Lucas-Kanade
// optical flow, optionally inside a region of interest. Independent of what the objects are.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "hvx/core/logger.hpp"
#include "hvx/core/utility.hpp"
#include "hvx/cv/geometry.hpp"
#include "hvx/image/frame.hpp"
#include "hvx/image/memory_frame.hpp"

namespace hvx::keen_frame {

namespace config {

struct HarrisInitialPoints {
  std::int64_t max_corners = 100;
  double quality_level = 0.1;
  double min_distance = 7.0;
  std::int64_t block_size = 7;
};

struct OpticalFlowTrackerConfig {
  std::int64_t window_size = 25;
  std::int64_t iterations = 10;
  double epsilon = 0.03;
};

}  // namespace config

class KeypointTracker {
 public:
  virtual ~KeypointTracker();
  // One entry per point, in order: its place in `current`, or empty when lost. Valid until the
  // next call.
  virtual std::span<const std::optional<Point>> Track(std::span<const Point> points, const image::Frame& previous,
                                                      const image::Frame& current) = 0;
  // The same inside `roi`, which must lie inside `previous` (RuntimeErrorWithStackTrace
  // "ROI must be inside frame's FOV").
  virtual std::span<const std::optional<Point>> Track(std::span<const Point> points, const image::Frame& previous,
                                                      const image::Frame& current, const Rect& roi) = 0;
};

class InitialKeypointProvider {
 public:
  virtual ~InitialKeypointProvider();
  // True when at least one point was found inside `rect` of the Grey frame.
  virtual bool GetInitialPoints(std::vector<Point>& points, const image::Frame& frame, const Rect& rect) = 0;
};

// A corner of a sub-rectangle back in the frame's coordinates: (int)(corner + rect corner + 0.5).
inline Point CornerToFramePoint(float x, float y, const Rect& rect) {
  return {static_cast<std::int32_t>(x + static_cast<float>(rect.x) + 0.5f),
          static_cast<std::int32_t>(y + static_cast<float>(rect.y) + 0.5f)};
}

// One point of an optical-flow result in the frame's coordinates: kept when its status is 1 and
// its error below 10.0, then moved back by the region's corner and rounded by adding 0.5.
inline std::optional<Point> FlowPoint(unsigned char status, float error, float x, float y, const Rect& roi) {
  if (status != 1 || !(error < 10.0f)) return std::nullopt;
  return Point{static_cast<std::int32_t>(x + static_cast<float>(roi.x) + 0.5f),
               static_cast<std::int32_t>(y + static_cast<float>(roi.y) + 0.5f)};
}

std::unique_ptr<InitialKeypointProvider> CreateHarrisPointProvider(const config::HarrisInitialPoints& config);
std::unique_ptr<KeypointTracker> CreateOpticalFlowTracker(const config::OpticalFlowTrackerConfig& config);

// How the object tracker reads an object's points and moves it; specialised per object type.
// The type holds `timestamps` (at most 10), `keypoints` (at most 100 Point) and
// `tracked_keypoints` (at most 100 optional Point).
template <typename T>
struct TrackedObjectTrait;

class CustomObjectTracker {
 public:
  using Cache = std::deque<Pool<image::MemoryFrame>::Element>;
  using TimePoint = std::chrono::steady_clock::time_point;

  CustomObjectTracker(std::unique_ptr<KeypointTracker> tracker, std::unique_ptr<InitialKeypointProvider> provider,
                      std::size_t history_length);

  // `out` becomes a Grey frame of `in`'s luma with `in`'s time point and time code.
  static void CopyGreyScale(image::MemoryFrame& out, const image::Frame& in);
  // Appends a grey copy unless the frame is older than the oldest cached one.
  bool CacheFrameIfValid(const image::Frame& frame);
  std::optional<TimePoint> GetLatestCachedFrameTimestamp() const;
  Cache::iterator FindOldestFrameNotOlderThan(TimePoint time);
  Cache::iterator CacheEnd() { return cache_.end(); }
  static bool IsTrackingLost(std::span<const std::optional<Point>> points);
  void SetTrackingRoi(std::optional<Rect> roi) { tracking_roi_ = roi; }
  const std::optional<Rect>& tracking_roi() const { return tracking_roi_; }
  void Reset();

  image::MemoryFrame& staging_frame() { return staging_; }
  bool has_new_frame() const { return new_frame_; }
  void set_new_frame(bool value) { new_frame_ = value; }
  std::size_t cached_frame_count() const { return cache_.size(); }

  template <typename T>
  bool FindInitialKeypoints(T& object, const Rect& rect) {
    points_.clear();
    if (!provider_) return false;
    auto it = FindOldestFrameNotOlderThan(object.timestamps.back());
    if (it == cache_.end()) return false;
    if (!provider_->GetInitialPoints(points_, **it, rect)) return false;
    object.keypoints.assign(points_.begin(), points_.end());
    object.timestamps.front() = (*it)->capture_time();
    return true;
  }

  template <typename T>
  void PerformTrackingOnAllValidFrames(T& object) {
    auto it = FindOldestFrameNotOlderThan(object.timestamps.back());
    if (it == cache_.end() || std::next(it) == cache_.end()) return;
    for (; std::next(it) != cache_.end(); ++it) {
      HVX_LOG_TRACE() << "Tracking on frame" << Nanoseconds((*it)->capture_time());
      TrackObjectWithKeypointTracker(object, **it, **std::next(it));
    }
  }

  template <typename T>
  void TrackObjectWithKeypointTracker(T& object, const image::Frame& previous, const image::Frame& current) {
    points_.clear();
    TrackedObjectTrait<T>::GetCurrentTrackingPoints(object, points_);
    auto lost = [&] {
      object.timestamps.push_back(current.capture_time());
      object.keypoints.clear();
      object.tracked_keypoints.clear();
    };
    if (points_.empty()) return lost();
    std::span<const std::optional<Point>> result =
        tracking_roi_ ? tracker_->Track(points_, previous, current, *tracking_roi_)
                      : tracker_->Track(points_, previous, current);
    if (IsTrackingLost(result)) return lost();
    object.tracked_keypoints.assign(result.begin(), result.end());
    object.timestamps.push_back(current.capture_time());
    TrackedObjectTrait<T>::CalculateNewPositionUsingNewTracking(object);
  }

  static std::int64_t Nanoseconds(TimePoint time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  }

 private:
  std::unique_ptr<KeypointTracker> tracker_;
  std::unique_ptr<InitialKeypointProvider> provider_;
  std::vector<Point> points_;
  Pool<image::MemoryFrame> pool_;
  Cache cache_;
  image::MemoryFrame staging_;
  bool new_frame_ = false;
  std::optional<Rect> tracking_roi_;
};

}  // namespace hvx::keen_frame
