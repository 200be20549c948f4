// Head tracking between detections: each head started on the frame its detection was made on
// (while that frame is cached), keypoints inside it followed through the newer frames, the box
// moved by their mean displacement; and the adaptive tracker that switches to cheaper ways of
// tracking when tracking falls behind the frames.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/container/static_vector.hpp>

#include "hvx/image/memory_frame.hpp"
#include "hvx/keen_frame/object_tracking.hpp"
#include "hvx/keen_frame/web_cam/heads.hpp"
#include "hvx/keen_frame/web_cam/mover.hpp"
#include "hvx/perf/duration_metric.hpp"

namespace hvx::keen_frame::web_cam {

struct TrackableHead {
  std::uint64_t id = 0;
  boost::container::static_vector<Rect2f, 10> positions;
  boost::container::static_vector<std::chrono::steady_clock::time_point, 10> timestamps;
  boost::container::static_vector<Point, 100> keypoints;
  boost::container::static_vector<std::optional<Point>, 100> tracked_keypoints;
};
// The last position's text, or "not tracked", then " id " and the id.
std::string ToString(const TrackableHead& head);

}  // namespace hvx::keen_frame::web_cam

namespace hvx::keen_frame {
template <>
struct TrackedObjectTrait<web_cam::TrackableHead> {
  static void GetCurrentTrackingPoints(web_cam::TrackableHead& head, std::vector<Point>& out);
  static void CalculateNewPositionUsingNewTracking(web_cam::TrackableHead& head);
};
}  // namespace hvx::keen_frame

namespace hvx::keen_frame::web_cam {

class HeadTracker {
 public:
  virtual ~HeadTracker();
  virtual HeadsTrackingHistory StartTracking(std::span<const Head> heads,
                                             std::chrono::steady_clock::time_point time_point) = 0;
  virtual void FeedFrame(const image::Frame& frame) = 0;
  virtual HeadsTrackingHistory Process() = 0;
  virtual std::optional<Rect> SetTrackingRoi(std::span<const Head> heads) = 0;
  virtual void SetFullFrameView(Rect view) = 0;
  virtual void Reset() = 0;

  static std::unique_ptr<HeadTracker> Create(std::unique_ptr<CustomObjectTracker> tracker);
};

enum class HeadTrackingOptimizationMode : std::uint32_t {
  None = 0,
  LimitRoi = 1,
  ScaleDown2x = 2,
  ScaleDown2xWithLimitRoi = 3,
  ScaleDown4x = 4,
};
std::string ToString(HeadTrackingOptimizationMode mode);

class AdaptiveHeadTrackingOptimizationHandler {
 public:
  virtual ~AdaptiveHeadTrackingOptimizationHandler();
  virtual bool HasStrategyChanged(const std::optional<float>& frames_fps,
                                  const stats::StatsCollector<std::chrono::nanoseconds>& stats) = 0;
  virtual HeadTrackingOptimizationMode GetCurrentOptimizationMode() const = 0;

  // Throws LogicErrorWithStackTrace for an empty list.
  static std::unique_ptr<AdaptiveHeadTrackingOptimizationHandler> Create(
      std::span<const HeadTrackingOptimizationMode> modes);
};

class HeadTrackingOptimization {
 public:
  virtual ~HeadTrackingOptimization();
  virtual void SetHeadTracker(HeadTracker* tracker) = 0;
  virtual void OnStrategyChange(std::span<const Head> heads) = 0;
  virtual std::span<const Head> PreprocessHeadsForStartTracking(std::span<const Head> heads) = 0;
  virtual const image::Frame& PrepareFrameForFeed(const image::Frame& frame) = 0;
  virtual void PostprocessHeadTrackingResult(HeadsTrackingHistory& history) = 0;
};

using OptimizationStrategies = std::map<HeadTrackingOptimizationMode, std::unique_ptr<HeadTrackingOptimization>>;

// One strategy per listed mode (the last of a mode listed twice); throws LogicErrorWithStackTrace
// for a mode outside 0 to 4.
OptimizationStrategies CreateOptimizationStrategies(std::span<const HeadTrackingOptimizationMode> modes,
                                                    std::shared_ptr<YuvFrameCropper> cropper, Rect full_frame);

class AdaptiveHeadTracker {
 public:
  virtual ~AdaptiveHeadTracker();
  virtual HeadsTrackingHistory StartTracking(std::span<const Head> heads,
                                             std::chrono::steady_clock::time_point time_point,
                                             const std::optional<float>& frames_fps) = 0;
  virtual void FeedFrame(const image::Frame& frame) = 0;
  virtual HeadsTrackingHistory Process() = 0;
  virtual void Reset() = 0;

  static std::unique_ptr<AdaptiveHeadTracker> Create(
      std::unique_ptr<HeadTracker> tracker, std::unique_ptr<perf::DurationMetric> metric,
      std::unique_ptr<AdaptiveHeadTrackingOptimizationHandler> handler, OptimizationStrategies strategies);
};

}  // namespace hvx::keen_frame::web_cam
