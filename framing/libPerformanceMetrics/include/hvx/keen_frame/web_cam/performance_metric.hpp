// The framing pipeline's process-wide group of duration metrics.
#pragma once

#include "hvx/perf/duration_metric.hpp"

namespace hvx::keen_frame::web_cam {

struct PerformanceMetric {
  // Made empty on first use (thread-safe), destroyed at process exit.
  static perf::DurationMetricsGroup& Get();
};

}  // namespace hvx::keen_frame::web_cam
