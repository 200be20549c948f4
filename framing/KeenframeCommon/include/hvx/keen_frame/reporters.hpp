// The auto-framing service's two process-wide reporters, for anomalies and for information, and
// the one-time routing of each to the log.
#pragma once

#include "hvx/core/export.hpp"
#include "hvx/core/information_reporter.hpp"

namespace hvx::keen_frame {

// "Keenframe ANOMALY" and "Keenframe INFO", made on first use.
HVX_API InformationReporter& AnomalyReporter();
HVX_API InformationReporter& InfoReporter();

// Register, once per process, a receiver that logs each report (at Warning and at Info).
HVX_API void EnsureAnomalyReporterToLog();
HVX_API void EnsureInfoReporterToLog();

}  // namespace hvx::keen_frame
