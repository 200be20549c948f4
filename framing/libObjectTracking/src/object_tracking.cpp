// The frame history, Shi-Tomasi corners as initial keypoints and pyramidal Lucas-Kanade flow.
#include "hvx/keen_frame/object_tracking.hpp"

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>

#include "hvx/core/errors.hpp"
#include "hvx/image/plane_views.hpp"

namespace hvx::keen_frame {

// Keeps a bounded history of grey frames and runs two OpenCV algorithms over it. A frame enters
// through CacheFrameIfValid, is reduced to its luma and joins the deque;
// FindOldestFrameNotOlderThan then picks the frame where work on an object starts. The corner
// provider yields integer points in frame coordinates, and the flow tracker takes such points with
// two frames and returns one optional point for each. Both algorithms see only a sub-rectangle of
// the pixels and shift coordinates on the way out. They reuse member buffers between calls, so one
// instance must not run in two threads at once.
KeypointTracker::~KeypointTracker() = default;
InitialKeypointProvider::~InitialKeypointProvider() = default;

namespace {

using image::ColorFormat;

// Wraps the view's pixels without copying, so the view must outlive the Mat. The const_cast is
// there because cv::Mat takes a mutable pointer; callers may only read through the result.
cv::Mat GreyMat(const image::Frame::ReadOnlyDataView& view) {
  const image::Frame& frame = view.frame();
  return cv::Mat(cv::Size(frame.size().width, frame.size().height), CV_8UC1,
                 const_cast<std::uint8_t*>(view.buffer().data()), frame.bytes_per_line());
}

class HarrisKeypointProvider final : public InitialKeypointProvider {
 public:
  explicit HarrisKeypointProvider(const config::HarrisInitialPoints& config) : config_(config) {}

  bool GetInitialPoints(std::vector<Point>& points, const image::Frame& frame, const Rect& rect) override {
    if (frame.color_format() != ColorFormat::Grey) {
      throw RuntimeErrorWithStackTrace("Input frame must be in Grey format!");
    }
    corners_.clear();
    {
      image::Frame::ReadOnlyDataView view(frame);
      // The rectangle has to lie inside the frame, or OpenCV throws cv::Exception here.
      cv::Mat sub(GreyMat(view), cv::Rect(rect.x, rect.y, rect.width, rect.height));
      // The false selects the minimum-eigenvalue score, so the Harris constant 0.04 after it has
      // no effect. quality_level is relative: at 0.1 with a best score of 50, corners scoring
      // below 5 are dropped.
      cv::goodFeaturesToTrack(sub, corners_, static_cast<int>(config_.max_corners), config_.quality_level,
                              config_.min_distance, cv::noArray(), static_cast<int>(config_.block_size), false, 0.04);
    }
    // Cleared only now, so an exception above leaves the caller's points as they were, while a
    // search without corners empties them.
    points.clear();
    if (corners_.empty()) {
      HVX_LOG_WARNING() << "HarrisKeypointProvider: unable to find initial keypoints";
      return false;
    }
    for (const cv::Point2f& c : corners_) {
      points.push_back(CornerToFramePoint(c.x, c.y, rect));
    }
    return true;
  }

 private:
  config::HarrisInitialPoints config_;
  std::vector<cv::Point2f> corners_;
};

class OpticalFlowTracker final : public KeypointTracker {
 public:
  // COUNT plus EPS ends the search for a point at whichever limit is met first: by default ten
  // iterations or a step below 0.03.
  explicit OpticalFlowTracker(const config::OpticalFlowTrackerConfig& config)
      : config_(config),
        criteria_(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, static_cast<int>(config.iterations), config.epsilon),
        window_(static_cast<int>(config.window_size), static_cast<int>(config.window_size)) {}

  std::span<const std::optional<Point>> Track(std::span<const Point> points, const image::Frame& previous,
                                              const image::Frame& current) override {
    return DoTrack(points, previous, current, {0, 0, previous.size().width, previous.size().height});
  }

  std::span<const std::optional<Point>> Track(std::span<const Point> points, const image::Frame& previous,
                                              const image::Frame& current, const Rect& roi) override {
    const Size size = previous.size();
    // Compares last columns and rows: in a frame 320 wide, x 100 with width 220 ends at 319 and
    // passes, width 221 does not.
    if (roi.x < 0 || roi.x + roi.width - 1 > size.width - 1 || roi.y < 0 || roi.y + roi.height - 1 > size.height - 1) {
      HVX_LOG_ERROR() << "Invalid ROI!" << roi << ", full frame view:" << Rect{0, 0, size.width, size.height};
      throw RuntimeErrorWithStackTrace("ROI must be inside frame's FOV");
    }
    return DoTrack(points, previous, current, roi);
  }

 private:
  std::span<const std::optional<Point>> DoTrack(std::span<const Point> points, const image::Frame& previous,
                                                const image::Frame& current, const Rect& roi) {
    if (previous.color_format() != ColorFormat::Grey || current.color_format() != ColorFormat::Grey) {
      throw RuntimeErrorWithStackTrace("Frames must be in Grey format!");
    }
    // The region was checked against the previous frame only; equal sizes make it fit the current
    // one too.
    if (previous.size() != current.size()) throw RuntimeErrorWithStackTrace("Frames must be in of the same size!");
    if (points.empty()) throw LogicErrorWithStackTrace("OpticalFlowTracker: no points to track");
    previous_points_.clear();
    for (const Point& p : points) {
      // Flow runs in region coordinates: (150, 120) with the region's corner at (100, 50) becomes
      // (50, 70).
      previous_points_.emplace_back(static_cast<float>(p.x - roi.x), static_cast<float>(p.y - roi.y));
    }
    {
      image::Frame::ReadOnlyDataView previous_view(previous);
      image::Frame::ReadOnlyDataView current_view(current);
      const cv::Rect r(roi.x, roi.y, roi.width, roi.height);
      cv::Mat previous_sub(GreyMat(previous_view), r);
      cv::Mat current_sub(GreyMat(current_view), r);
      // Level 4 allows up to five pyramid images, counting the full-size one. Flags 0 start the
      // search at the old positions, and 1e-4 is the eigenvalue threshold that gives points on
      // flat areas status 0.
      cv::calcOpticalFlowPyrLK(previous_sub, current_sub, previous_points_, next_points_, status_, errors_, window_, 4,
                               criteria_, 0, 1e-4);
    }
    result_.clear();
    for (std::size_t i = 0; i < points.size(); ++i) {
      // Lost points stay as empty entries, so index i matches the input on return.
      result_.push_back(FlowPoint(status_[i], errors_[i], next_points_[i].x, next_points_[i].y, roi));
    }
    return result_;
  }

  config::OpticalFlowTrackerConfig config_;
  cv::TermCriteria criteria_;
  cv::Size window_;
  std::vector<cv::Point2f> previous_points_;
  std::vector<cv::Point2f> next_points_;
  std::vector<std::optional<Point>> result_;
  std::vector<unsigned char> status_;
  std::vector<float> errors_;
};

}  // namespace

std::unique_ptr<InitialKeypointProvider> CreateHarrisPointProvider(const config::HarrisInitialPoints& config) {
  return std::make_unique<HarrisKeypointProvider>(config);
}

std::unique_ptr<KeypointTracker> CreateOpticalFlowTracker(const config::OpticalFlowTrackerConfig& config) {
  return std::make_unique<OpticalFlowTracker>(config);
}

// The pool's size is what bounds the history. A null provider is accepted and makes
// FindInitialKeypoints return false.
CustomObjectTracker::CustomObjectTracker(std::unique_ptr<KeypointTracker> tracker,
                                         std::unique_ptr<InitialKeypointProvider> provider, std::size_t history_length)
    : tracker_(std::move(tracker)), provider_(std::move(provider)), pool_(history_length) {}

void CustomObjectTracker::CopyGreyScale(image::MemoryFrame& out, const image::Frame& in) {
  out.Allocate(ColorFormat::Grey, in.size());
  out.SetCaptureTime(in.capture_time());
  out.SetTimeCode(in.time_code());
  image::Frame::ReadOnlyDataView source(in);
  image::Frame::ReadWriteDataView target(out);
  auto y = image::YMatrixViewFromFrameView(source);
  auto grey = image::MatrixViewFromGreyFrameView(target);
  for (std::int32_t r = 0; r < y.height; ++r) {
    for (std::int32_t c = 0; c < y.width; ++c) grey.at(r, c) = y.at(r, c);
  }
}

bool CustomObjectTracker::CacheFrameIfValid(const image::Frame& frame) {
  // Only the front is compared, so the deque is in arrival order: after 1, 2, 3 a frame at 2 is
  // appended last, while one at 0 is refused.
  if (!cache_.empty() && frame.capture_time() < cache_.front()->capture_time()) {
    HVX_LOG_WARNING() << "Recieved frame that is older than oldest frame. Discarding.";
    return false;
  }
  Pool<image::MemoryFrame>::Element element = pool_.Take();
  // An empty element means the cache holds every pooled frame, so the front one's buffer is
  // reused. This needs a history length of at least one, and the move must precede pop_front,
  // which destroys the slot.
  if (!element) {
    element = std::move(cache_.front());
    cache_.pop_front();
  }
  CopyGreyScale(*element, frame);
  cache_.push_back(std::move(element));
  return true;
}

std::optional<CustomObjectTracker::TimePoint> CustomObjectTracker::GetLatestCachedFrameTimestamp() const {
  if (cache_.empty()) return std::nullopt;
  return cache_.back()->capture_time();
}

CustomObjectTracker::Cache::iterator CustomObjectTracker::FindOldestFrameNotOlderThan(TimePoint time) {
  // A linear scan, because arrival order need not be time order and a binary search would rely on
  // it.
  return std::find_if(cache_.begin(), cache_.end(),
                      [&](const Pool<image::MemoryFrame>::Element& e) { return e->capture_time() >= time; });
}

bool CustomObjectTracker::IsTrackingLost(std::span<const std::optional<Point>> points) {
  // One surviving point is enough to go on; an empty span counts as lost.
  return std::none_of(points.begin(), points.end(), [](const std::optional<Point>& p) { return p.has_value(); });
}

void CustomObjectTracker::Reset() {
  // Invalidates iterators obtained from the cache. The staging frame, tracker and provider are
  // kept.
  cache_.clear();
  new_frame_ = false;
  tracking_roi_.reset();
}

}  // namespace hvx::keen_frame
