// Running statistics of samples (sum, minimum, maximum, last, exponential moving average, count)
// and the frame-rate estimators built on them.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "hvx/core/timecode.hpp"

namespace hvx::stats {

inline float ToFloat(std::chrono::nanoseconds value) { return static_cast<float>(value.count()); }

template <typename T>
class StatsCollector {
 public:
  struct MovingAverage {
    float average = 0;
    float last = 0;
    float factor = 0;
  };

  void Add(T x) {
    sum_ = sum_ ? *sum_ + x : x;
    if (!min_ || x < *min_) min_ = x;
    if (!max_ || x > *max_) max_ = x;
    if (!moving_average_) {
      moving_average_ = MovingAverage{ToFloat(x), ToFloat(x), smoothing_factor_};
    } else {
      moving_average_->last = ToFloat(x);
      moving_average_->average =
          (1 - moving_average_->factor) * moving_average_->average + moving_average_->factor * ToFloat(x);
    }
    last_ = x;
    ++count_;
  }

  bool empty() const { return !last_.has_value(); }
  // The sum over the count to the nearest whole tick, halves away from zero.
  std::optional<T> Mean() const {
    if (!last_ || count_ == 0) return std::nullopt;
    return T(static_cast<typename T::rep>(std::lroundf(ToFloat(*sum_) / static_cast<float>(count_))));
  }

  const std::optional<T>& sum() const { return sum_; }
  const std::optional<T>& min() const { return min_; }
  const std::optional<T>& max() const { return max_; }
  const std::optional<T>& last() const { return last_; }
  const std::optional<MovingAverage>& moving_average() const { return moving_average_; }
  std::uint64_t count() const { return count_; }
  float smoothing_factor() const { return smoothing_factor_; }
  void SetSmoothingFactor(float factor) { smoothing_factor_ = factor; }

 private:
  std::optional<T> sum_;
  std::optional<T> min_;
  std::optional<T> max_;
  std::optional<T> last_;
  std::optional<MovingAverage> moving_average_;
  std::uint64_t count_ = 0;
  float smoothing_factor_ = 0.9f;
};

class FpsEstimator {
 public:
  virtual ~FpsEstimator();
  virtual void Update(Timecode timecode) = 0;
  virtual std::optional<float> GetFps() const = 0;
  virtual void Reset() = 0;
  std::optional<float> CalculateFps(Timecode timecode) {
    Update(timecode);
    return GetFps();
  }

  // The rate of all intervals since the last reset.
  static std::unique_ptr<FpsEstimator> CreateArithmeticFpsEstimator();
  // The rate of the exponentially smoothed interval; a reset keeps the smoothing factor.
  static std::unique_ptr<FpsEstimator> CreateMovingAverageFpsEstimator(float smoothing);
};

}  // namespace hvx::stats
