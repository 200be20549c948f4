// Named duration metrics: starts and ends of a recurring event paired first in, first out, their
// statistics, and groups of metrics looked up by name. Every log line begins with "[PERF]".
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "hvx/stats/stats_collector.hpp"

namespace hvx::perf {

class DurationMetric {
 public:
  explicit DurationMetric(std::string_view name) : name_(name) {}
  virtual ~DurationMetric();
  virtual bool MarkStart() = 0;
  virtual bool MarkEnd() = 0;
  virtual std::optional<std::chrono::nanoseconds> GetDuration() const = 0;
  virtual stats::StatsCollector<std::chrono::nanoseconds> GetFullStats() const = 0;
  virtual void LogStats() const = 0;
  virtual void Reset() = 0;
  std::string_view GetName() const { return name_; }

 private:
  std::string name_;
};

class RepeatedEventDuration : public DurationMetric {
 public:
  explicit RepeatedEventDuration(std::string_view name, std::size_t max_concurrent_events = 5);
  bool MarkStart() override;
  bool MarkEnd() override;
  std::optional<std::chrono::nanoseconds> GetDuration() const override;
  stats::StatsCollector<std::chrono::nanoseconds> GetFullStats() const override;
  void LogStats() const override;
  void Reset() override;
  bool DiscardLast();
  bool DiscardAllPending();

 private:
  mutable std::mutex mutex_;
  stats::StatsCollector<std::chrono::nanoseconds> stats_;
  std::deque<std::chrono::steady_clock::time_point> pending_;
  std::size_t max_concurrent_events_;
  std::size_t skipped_ = 0;
};

class DurationMetricsGroup {
 public:
  // A null metric is ignored; otherwise it is reset, then stored under its name (replacing).
  void AddMetric(std::shared_ptr<DurationMetric> metric);
  template <typename T, typename... Args>
  void AddMetric(Args&&... args) {
    AddMetric(std::make_shared<T>(std::forward<Args>(args)...));
  }
  bool Remove(std::string_view name);
  void Clear();
  bool MarkStart(std::string_view name);
  bool MarkEnd(std::string_view name);
  std::shared_ptr<DurationMetric> FindMetric(std::string_view name) const;
  std::weak_ptr<DurationMetric> TryGetMetric(std::string_view name) const;
  void Enumerate(std::function<void(const DurationMetric*)>&& function) const;
  void LogAll() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<DurationMetric>> metrics_;
};

// Marks the start of the named metric of a group and its end when the scope is left, also
// through an exception.
class ScopedDuration {
 public:
  ScopedDuration(DurationMetricsGroup& group, std::string_view name) : group_(group), name_(name) {
    group_.MarkStart(name_);
  }
  ~ScopedDuration() { group_.MarkEnd(name_); }
  ScopedDuration(const ScopedDuration&) = delete;
  ScopedDuration& operator=(const ScopedDuration&) = delete;

 private:
  DurationMetricsGroup& group_;
  std::string_view name_;
};

}  // namespace hvx::perf
