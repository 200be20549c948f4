// The service's reporters and their routing to the log.
#include <gtest/gtest.h>

#include "hvx/keen_frame/reporters.hpp"
#include "hvx/testing/log_capture.hpp"
#include "common/testing/fresh_process.h"

namespace hvx::keen_frame {
namespace {

TEST(ReportersTest, names_and_identity) {
  EXPECT_EQ(AnomalyReporter().name(), "Keenframe ANOMALY");
  EXPECT_EQ(InfoReporter().name(), "Keenframe INFO");
  EXPECT_EQ(&AnomalyReporter(), &AnomalyReporter());
}

// The routing is made once for the process: the case runs in a process of its own.
TEST(ReportersTest, reports_reach_the_log_once_the_routing_is_ensured_and_only_once) {
  hvx::testing::InFreshProcess([] {
    hvx::testing::LogCapture capture;
    AnomalyReporter().Report("before", "routing", "not logged");
    EXPECT_TRUE(capture.texts().empty());
    EnsureAnomalyReporterToLog();
    EnsureAnomalyReporterToLog();
    EnsureInfoReporterToLog();
    AnomalyReporter().Report("A", "B", "C");
    InfoReporter().Report("P", "E", "M");
    auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, logger::LogLevel::Warning);
    EXPECT_EQ(records[0].text, "\n-->Keenframe ANOMALY [B] in [A], content:\n\tC\n");
    EXPECT_EQ(records[0].function, "operator()");
    EXPECT_EQ(records[1].level, logger::LogLevel::Info);
    EXPECT_EQ(records[1].text, "\n-->Keenframe INFO [E] in [P], content:\n\tM\n");
  });
}

}  // namespace
}  // namespace hvx::keen_frame
