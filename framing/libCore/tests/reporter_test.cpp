// Information reporters: order of delivery, ids and the log receivers.
#include <gtest/gtest.h>

#include "hvx/core/information_reporter.hpp"
#include "hvx/testing/log_capture.hpp"

namespace hvx {
namespace {

// Registers lambdas as receivers, sends reports and compares what arrived, in which order and
// under which ids. Global receivers belong to no reporter, so the fixture drops them after each
// test; otherwise a lambda holding references to a finished test's locals could still be called by
// a later report. A reporter's own ids are compared with fixed numbers, global ids only with one
// another.
class ReporterTest : public ::testing::Test {
 protected:
  void TearDown() override { UnregisterAllGlobalReceivers(); }
};

TEST_F(ReporterTest, a_report_goes_to_the_reporters_receivers_then_to_the_global_ones) {
  InformationReporter reporter("R");
  std::vector<std::string> calls;
  // A report without receivers must pass quietly; the list checked below has no trace of it.
  reporter.Report("p", "e", "nobody listens");
  EXPECT_EQ(reporter.RegisterReceiver([&](std::string_view p, std::string_view e, std::string_view m) {
    calls.push_back("own1 " + std::string(p) + " " + std::string(e) + " " + std::string(m));
  }), 0u);
  std::uint64_t global = RegisterGlobalReceiver(
      [&](std::string_view r, std::string_view p, std::string_view e, std::string_view m) {
        calls.push_back("global " + std::string(r) + " " + std::string(p) + " " + std::string(e) + " " + std::string(m));
      });
  // This receiver is registered after the global one but expected before it, so ownership decides
  // the order first and registration second.
  EXPECT_EQ(reporter.RegisterReceiver([&](std::string_view, std::string_view, std::string_view) { calls.push_back("own2"); }),
            1u);
  reporter.ReportFmt("place", "event", "n={}", 3);
  EXPECT_EQ(calls, (std::vector<std::string>{"own1 place event n=3", "own2", "global R place event n=3"}));
  EXPECT_EQ(reporter.name(), "R");

  calls.clear();
  EXPECT_FALSE(reporter.UnregisterReceiver(7));
  EXPECT_TRUE(reporter.UnregisterReceiver(0));
  EXPECT_FALSE(reporter.UnregisterReceiver(0));
  // Ids 0 and 1 were handed out and 0 was removed; the next id is 2, so a freed id is not reused.
  EXPECT_EQ(reporter.RegisterReceiver([](std::string_view, std::string_view, std::string_view) {}), 2u);
  EXPECT_TRUE(UnregisterGlobalReceiver(global));
  EXPECT_FALSE(UnregisterGlobalReceiver(global));
  reporter.Report("a", "b", "c");
  // Receiver 0 and the global one are gone and receiver 2 records nothing, which leaves receiver 1
  // as the only voice.
  EXPECT_EQ(calls, std::vector<std::string>{"own2"});
  reporter.UnregisterAllReceivers();
  reporter.Report("a", "b", "c");
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(ReporterTest, global_ids_count_across_the_process) {
  std::uint64_t a = RegisterGlobalReceiver([](auto, auto, auto, auto) {});
  std::uint64_t b = RegisterGlobalReceiver([](auto, auto, auto, auto) {});
  // Only the difference is checked, because other tests in the same process may already have
  // advanced the counter.
  EXPECT_EQ(b, a + 1);
  InformationReporter fresh("fresh");
  EXPECT_EQ(fresh.RegisterReceiver([](auto, auto, auto) {}), 0u);
}

TEST_F(ReporterTest, an_empty_receiver_throws_when_its_turn_comes) {
  InformationReporter reporter("R");
  int before = 0, after = 0;
  reporter.RegisterReceiver([&](auto, auto, auto) { ++before; });
  reporter.RegisterReceiver(InformationReceiver());
  reporter.RegisterReceiver([&](auto, auto, auto) { ++after; });
  // The exception leaves Report at the second receiver, so the first has run and the third is not
  // reached.
  EXPECT_THROW(reporter.Report("p", "e", "m"), std::bad_function_call);
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 0);
}

TEST_F(ReporterTest, log_receivers_write_name_event_place_and_message) {
  hvx::testing::LogCapture capture;
  InformationReporter reporter("Reporter");
  reporter.RegisterReceiver(ReportToLogReceiver("Own"));
  reporter.RegisterReceiver(ReportToLogWarnReceiver("OwnWarn"));
  RegisterGlobalReceiver(GlobalReportToLogReceiver());
  RegisterGlobalReceiver(GlobalReportToLogWarnReceiver());
  reporter.Report("P", "E", "M");
  auto records = capture.records();
  ASSERT_EQ(records.size(), 4u);
  const std::pair<logger::LogLevel, const char*> expected[] = {
      {logger::LogLevel::Info, "Own: [E] in [P]: M"},
      {logger::LogLevel::Warning, "OwnWarn: [E] in [P]: M"},
      {logger::LogLevel::Info, "Reporter: [E] in [P]: M"},
      {logger::LogLevel::Warning, "Reporter: [E] in [P]: M"},
  };
  // Own receivers write the name they were made with, global ones the name of the reporter.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(records[i].level, expected[i].first);
    EXPECT_EQ(records[i].text, expected[i].second);
    EXPECT_EQ(records[i].function, "SimpleReportLogger");
  }
}

}  // namespace
}  // namespace hvx
