// Duration metrics, their groups, the frame-rate estimators and the pipeline's metrics group.
#include <cmath>

#include "hvx/core/logger.hpp"
#include "hvx/keen_frame/steady_clock.hpp"
#include "hvx/keen_frame/web_cam/performance_metric.hpp"
#include "hvx/perf/duration_metric.hpp"
#include "hvx/stats/stats_collector.hpp"

namespace hvx::stats {

// Times recurring events and derives frame rates from timecodes. A metric queues a stamp at each
// accepted start, pairs an end with the oldest stamp and feeds the difference to its statistics. A
// group finds metrics by name and forwards the marks; its mutex guards the map, while each
// metric's own mutex guards that metric's data. The frame-rate estimators share one class, differ
// only in which statistic they take as the interval, and have no lock of their own.
FpsEstimator::~FpsEstimator() = default;

namespace {

using Interval = std::function<std::chrono::nanoseconds(const StatsCollector<std::chrono::nanoseconds>&)>;

class FpsEstimatorImpl final : public FpsEstimator {
 public:
  FpsEstimatorImpl(Interval interval, std::optional<float> smoothing)
      : interval_(std::move(interval)), smoothing_(smoothing) {
    // Needed here to apply the smoothing factor before the first interval arrives.
    Reset();
  }

  void Update(Timecode timecode) override {
    // The first timecode is only a baseline, so GetFps stays empty until the second.
    if (!previous_) {
      previous_ = timecode;
      return;
    }
    intervals_.Add(timecode - *previous_);
    const std::chrono::nanoseconds d = interval_(intervals_);
    // Nanoseconds to seconds, then inverted: 40,000,000 ns is 0.04 s, or 25 frames per second.
    fps_ = 1.0f / (ToFloat(d) / 1'000'000'000.0f);
    previous_ = timecode;
  }
  std::optional<float> GetFps() const override { return fps_; }
  // The collector starts over with the factor this estimator was made with.
  void Reset() override {
    previous_.reset();
    intervals_ = {};
    // Has to follow the assignment above, which brings back the default factor, and precede the
    // first Add, which copies the factor into the average.
    if (smoothing_) intervals_.SetSmoothingFactor(*smoothing_);
    fps_.reset();
  }

 private:
  Interval interval_;
  std::optional<float> smoothing_;
  std::optional<Timecode> previous_;
  StatsCollector<std::chrono::nanoseconds> intervals_;
  std::optional<float> fps_;
};

}  // namespace

std::unique_ptr<FpsEstimator> FpsEstimator::CreateArithmeticFpsEstimator() {
  return std::make_unique<FpsEstimatorImpl>(
      [](const StatsCollector<std::chrono::nanoseconds>& s) {
        return s.Mean().value_or(std::chrono::nanoseconds(0));
      },
      std::nullopt);
}

std::unique_ptr<FpsEstimator> FpsEstimator::CreateMovingAverageFpsEstimator(float smoothing) {
  return std::make_unique<FpsEstimatorImpl>(
      [](const StatsCollector<std::chrono::nanoseconds>& s) {
        if (!s.moving_average()) return std::chrono::nanoseconds(0);
        // The factor weighs the newest interval: with 0.25, 40 ms followed by 20 ms gives 0.75 *
        // 40 + 0.25 * 20 = 35 ms, about 28.6 frames per second.
        return std::chrono::nanoseconds(std::llroundf(s.moving_average()->average));
      },
      smoothing);
}

}  // namespace hvx::stats

namespace hvx::perf {

DurationMetric::~DurationMetric() = default;

RepeatedEventDuration::RepeatedEventDuration(std::string_view name, std::size_t max_concurrent_events)
    : DurationMetric(name), max_concurrent_events_(max_concurrent_events) {}

bool RepeatedEventDuration::MarkStart() {
  std::lock_guard lock(mutex_);
  if (pending_.size() < max_concurrent_events_) {
    pending_.push_back(keen_frame::Now());
    return true;
  }
  HVX_LOG_WARNING() << "[PERF]" << GetName() << "MarkStart() skipped due to max concurent events limit reached"
                    << max_concurrent_events_;
  // Remembered so that the end belonging to this refused start is not reported as unexpected.
  ++skipped_;
  return false;
}

bool RepeatedEventDuration::MarkEnd() {
  std::lock_guard lock(mutex_);
  if (!pending_.empty()) {
    // Oldest first: starts at 0 and 10 ms with ends at 30 and 50 ms record 30 and 40 ms.
    stats_.Add(std::chrono::duration_cast<std::chrono::nanoseconds>(keen_frame::Now() - pending_.front()));
    pending_.pop_front();
    return true;
  }
  // Reached only once the queue is empty. With a limit of 5 and six starts, five ends are recorded
  // and the sixth just lowers the count.
  if (skipped_ > 0) {
    --skipped_;
    HVX_LOG_WARNING() << "[PERF]" << GetName() << "MarkEnd() is skipped due to max concurent events limit";
  } else {
    HVX_LOG_ERROR() << "[PERF]" << GetName()
                    << "unexpected call to MarkEnd() w/o corresponding MarkStart(). Stats may appear corrupted";
  }
  return false;
}

bool RepeatedEventDuration::DiscardLast() {
  std::lock_guard lock(mutex_);
  // Refused starts are treated as newer than the queued ones, so they are taken back first.
  if (skipped_ > 0) {
    --skipped_;
  } else if (!pending_.empty()) {
    pending_.pop_back();
  } else {
    HVX_LOG_WARNING() << "[PERF]" << GetName() << "nothing to discard";
    return false;
  }
  return true;
}

bool RepeatedEventDuration::DiscardAllPending() {
  std::lock_guard lock(mutex_);
  if (pending_.empty() && skipped_ == 0) {
    HVX_LOG_WARNING() << "[PERF]" << GetName() << "nothing to discard";
    return false;
  }
  // Recorded statistics stay. An end that still arrives for a discarded start is reported as
  // unexpected or pairs with a later start.
  pending_.clear();
  skipped_ = 0;
  return true;
}

std::optional<std::chrono::nanoseconds> RepeatedEventDuration::GetDuration() const {
  std::lock_guard lock(mutex_);
  return stats_.Mean();
}

stats::StatsCollector<std::chrono::nanoseconds> RepeatedEventDuration::GetFullStats() const {
  std::lock_guard lock(mutex_);
  // A copy made under the lock, so the caller gets a consistent snapshot that later events don't
  // change.
  return stats_;
}

void RepeatedEventDuration::LogStats() const {
  std::lock_guard lock(mutex_);
  // The optionals dereferenced below have values only after a first sample.
  if (stats_.empty()) {
    HVX_LOG_WARNING() << "[PERF]" << GetName() << "stats is empty";
    return;
  }
  // Integer division cuts fractions: 1,999,999 ns is logged as 1 ms.
  auto ms = [](std::chrono::nanoseconds ns) { return ns.count() / 1'000'000; };
  HVX_LOG_INFO().SetAutoSpace(false) << "[PERF] " << GetName() << " (" << stats_.count()
                                     << " events): " << ms(*stats_.Mean()) << " ms [" << ms(*stats_.min()) << " .. "
                                     << ms(*stats_.max()) << "]";
}

void RepeatedEventDuration::Reset() {
  std::lock_guard lock(mutex_);
  stats_ = {};
  pending_.clear();
  skipped_ = 0;
}

void DurationMetricsGroup::AddMetric(std::shared_ptr<DurationMetric> metric) {
  if (!metric) return;
  // Drops whatever the metric had recorded, and runs before the group's lock is taken.
  metric->Reset();
  std::lock_guard lock(mutex_);
  metrics_.insert_or_assign(std::string(metric->GetName()), std::move(metric));
}

bool DurationMetricsGroup::Remove(std::string_view name) {
  std::lock_guard lock(mutex_);
  return metrics_.erase(std::string(name)) > 0;
}

void DurationMetricsGroup::Clear() {
  std::lock_guard lock(mutex_);
  metrics_.clear();
}

bool DurationMetricsGroup::MarkStart(std::string_view name) {
  // The group's lock is already released when the metric is marked; the shared pointer keeps the
  // metric alive if another thread removes it meanwhile. Unknown names give false.
  auto metric = FindMetric(name);
  return metric ? metric->MarkStart() : false;
}

bool DurationMetricsGroup::MarkEnd(std::string_view name) {
  auto metric = FindMetric(name);
  return metric ? metric->MarkEnd() : false;
}

std::shared_ptr<DurationMetric> DurationMetricsGroup::FindMetric(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto it = metrics_.find(std::string(name));
  return it == metrics_.end() ? nullptr : it->second;
}

std::weak_ptr<DurationMetric> DurationMetricsGroup::TryGetMetric(std::string_view name) const {
  // The weak pointer does not keep a removed metric alive; for an unknown name it is empty.
  return FindMetric(name);
}

void DurationMetricsGroup::Enumerate(std::function<void(const DurationMetric*)>&& function) const {
  if (!function) return;
  std::lock_guard lock(mutex_);
  // Runs under the group's non-recursive mutex, so the callback must not call back into this
  // group. The order of metrics is unspecified.
  for (const auto& [name, metric] : metrics_) function(metric.get());
}

void DurationMetricsGroup::LogAll() const {
  std::lock_guard lock(mutex_);
  // Takes each metric's lock while holding the group's, so a LogStats override must not call into
  // the group.
  for (const auto& [name, metric] : metrics_) metric->LogStats();
}

}  // namespace hvx::perf

namespace hvx::keen_frame::web_cam {

perf::DurationMetricsGroup& PerformanceMetric::Get() {
  // Being local, it exists from the first call on, even when that comes from another static's
  // initialiser.
  static perf::DurationMetricsGroup group;
  return group;
}

}  // namespace hvx::keen_frame::web_cam
