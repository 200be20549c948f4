// The benchmarks' floor client against the emulator: it sends the given requests with the handle
// it opened, one at a time, and counts answers and events as the emulator gave them.
#include <gtest/gtest.h>

#include "bus_floor.h"
#include "emulator_process.hpp"
#include "floor_replay.hpp"

namespace hvx::emulator {
namespace {

using hvx::testing::emulator_process;
using nlohmann::json;

json scenario() {
  return {{"devices",
           {{{"id", "echo"}, {"kind", "hid"}, {"vendor_id", 0x1234}, {"product_id", 1}, {"ports", {3}},
             {"usages", {{0xFF00, 1}}}, {"personality", "echo"}, {"feature_reports", {{"7", "0701020304"}}}}}}};
}

int replay(emulator_process& emulator, const char* open, const std::vector<std::string>& bodies, std::size_t untimed,
           int open_wait_ms, bus_floor_run& run, std::string& error) {
  std::vector<const char*> lines;
  for (const auto& b : bodies) lines.push_back(b.c_str());
  char text[300] = "";
  const int status = bus_floor_replay(emulator.bus_path().c_str(), open, open_wait_ms, "hid_close", lines.data(),
                                      lines.size(), untimed, &run, text, sizeof text);
  error = text;
  return status;
}

TEST(bus_floor, sends_each_body_with_its_own_handle_and_counts_what_came_back) {
  emulator_process emulator(scenario());
  ASSERT_TRUE(emulator.ready());
  const std::vector<std::string> bodies = {
      R"({"op":"hid_output","report_id":0,"data":"0a0b"})",
      R"({"op":"hid_output","report_id":0,"data":"0c0d0e"})",
      R"({"op":"hid_get_feature","report_id":7,"length":5})",
      R"({"op":"hid_get_feature","report_id":9,"length":5})",  // a report the device lacks
  };
  bus_floor_run run{};
  std::string error;
  ASSERT_EQ(replay(emulator, R"({"op":"hid_open","device":"echo"})", bodies, 1, 1000, run, error), 0) << error;
  // The first body went before the clock: it is neither counted nor timed.
  EXPECT_EQ(run.requests, 3u);
  EXPECT_EQ(run.ok, 2u);
  EXPECT_EQ(run.failed, 1u);
  EXPECT_EQ(run.stalled, 0u);
  EXPECT_EQ(run.events, 1u);  // the echo of the second output report
  EXPECT_GE(run.total_s, run.span_s);

  const auto opened = emulator.requests("hid_open");
  ASSERT_EQ(opened.size(), 1u);
  const auto outputs = emulator.requests("hid_output");
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0]["data"], "0a0b");
  EXPECT_EQ(outputs[1]["data"], "0c0d0e");
  const auto features = emulator.requests("hid_get_feature");
  ASSERT_EQ(features.size(), 2u);
  EXPECT_EQ(features[0]["report_id"], 7);
  EXPECT_EQ(features[0]["length"], 5);
  const auto closed = emulator.requests("hid_close");
  ASSERT_EQ(closed.size(), 1u);
  // Every request carries the handle the open answered with, and numbers of their own.
  const auto handle = closed[0]["handle"];
  for (const auto& r : {outputs[0], outputs[1], features[0], features[1]}) EXPECT_EQ(r["handle"], handle);
  EXPECT_EQ(outputs[0]["req"], 2);
  EXPECT_EQ(closed[0]["req"], 6);
}

TEST(bus_floor, the_bodies_of_a_recorded_window_are_its_requests_without_number_and_handle) {
  emulator_process emulator(scenario());
  ASSERT_TRUE(emulator.ready());
  bus_floor_run run{};
  std::string error;
  ASSERT_EQ(replay(emulator, R"({"op":"hid_open","device":"echo"})",
                   {R"({"op":"hid_output","report_id":5,"data":"0501"})", R"({"op":"hid_output","report_id":5,"data":"0502"})",
                    R"({"op":"hid_output","report_id":5,"data":"0503"})"},
                   0, 1000, run, error),
            0)
      << error;
  const auto all = emulator.timed_requests();
  ASSERT_FALSE(all.empty());
  const auto window = hvx::testing::window_of(
      all, all.front().client, [](const json& r) { return r.value("data", "") == "0502"; },
      [](const json& r) { return r.value("op", "") == "hid_output"; });
  ASSERT_EQ(window.size(), 2u);
  EXPECT_GE(window[1].time_us, window[0].time_us);
  EXPECT_EQ(hvx::testing::floor_bodies(window),
            (std::vector<std::string>{R"({"data":"0502","op":"hid_output","report_id":5})",
                                      R"({"data":"0503","op":"hid_output","report_id":5})"}));
}

TEST(bus_floor, an_open_refused_until_the_wait_ends_is_an_error) {
  emulator_process emulator(scenario());
  ASSERT_TRUE(emulator.ready());
  bus_floor_run run{};
  std::string error;
  EXPECT_EQ(replay(emulator, R"({"op":"hid_open","device":"absent"})", {}, 0, 50, run, error), -1);
  EXPECT_NE(error.find("the open was refused"), std::string::npos) << error;
  EXPECT_GE(emulator.requests("hid_open").size(), 2u);  // asked again while it waited
}

}  // namespace
}  // namespace hvx::emulator
