// The emulator's record of requests: bounded by count and by text, the oldest going first, and
// the control command that reads it.
#include <gtest/gtest.h>
#include <malloc.h>

#include "emulator_process.hpp"
#include "platform/bus/client.hpp"
#include "request_record.hpp"

namespace hvx::emulator {
namespace {

std::string line(int n, const char* op) {
  return nlohmann::json{{"client", 1}, {"request", {{"op", op}, {"req", n}}}}.dump();
}

std::vector<int> numbers(const nlohmann::json& entries) {
  std::vector<int> kept;
  for (const auto& e : entries) kept.push_back(e["request"]["req"]);
  return kept;
}

TEST(RequestRecord, KeepsTheNewestWithinBothBoundsAndCountsWhatWent) {
  const std::size_t one = line(1, "hid_output").size() + request_record::entry_overhead;
  struct row {
    std::size_t max_entries, max_bytes;
    std::vector<int> kept;
  };
  const row rows[] = {
      {10, 100 * one, {1, 2, 3, 4, 5}},  // within both
      {3, 100 * one, {3, 4, 5}},         // by count
      {10, 2 * one + 1, {4, 5}},         // by text
      {10, one - 1, {}},                 // a line longer than the whole bound is not kept
  };
  for (const auto& r : rows) {
    request_record record(r.max_entries, r.max_bytes);
    for (int n = 1; n <= 5; ++n) record.add("hid_output", line(n, "hid_output"));
    EXPECT_EQ(numbers(record.entries("")), r.kept) << r.max_entries << " " << r.max_bytes;
    EXPECT_EQ(record.dropped(), 5 - r.kept.size());
  }
}

TEST(RequestRecord, HoldsNoMoreMemoryThanItsBoundWhateverRoomItsLinesWereGiven) {
  // Lines with far more room than text, as text grown by appending has: the record keeps within
  // its bound in memory held, not only in text counted.
  constexpr std::size_t bound = std::size_t{1} << 20;
  const auto held = [] { return mallinfo2().uordblks; };
  const std::size_t before = held();
  {
    request_record record(1000, bound);
    for (int n = 1; n <= 400; ++n) {
      std::string text;
      text.reserve(64 * 1024);
      text.append(line(n, "hid_output"));
      record.add("hid_output", std::move(text));
    }
    EXPECT_EQ(record.entries("").size(), 400u);
    EXPECT_LT(held() - before, bound) << "the record holds more than its bound";
  }
}

TEST(RequestRecord, AnswersOneOpAndStartsAfreshWhenCleared) {
  request_record record(3, 1 << 20);
  record.add("hid_open", line(1, "hid_open"));
  record.add("hid_output", line(2, "hid_output"));
  record.add("hid_output", line(3, "hid_output"));
  record.add("hid_close", line(4, "hid_close"));
  EXPECT_EQ(numbers(record.entries("hid_output")), (std::vector<int>{2, 3}));
  EXPECT_EQ(nlohmann::json::parse(record.answer("hid_output")),
            (nlohmann::json{{"ok", true}, {"dropped", 1}, {"requests", record.entries("hid_output")}}));
  EXPECT_EQ(numbers(record.entries("hid_open")), std::vector<int>{});  // the oldest went
  EXPECT_EQ(record.dropped(), 1u);
  record.clear();
  EXPECT_TRUE(record.entries("").empty());
  EXPECT_EQ(record.dropped(), 0u);
}

TEST(RequestRecord, TheControlCommandGivesTheRecordOfOneOp) {
  hvx::testing::emulator_process emulator(nlohmann::json{
      {"devices", {{{"id", "m"}, {"kind", "hid"}, {"vendor_id", 1}, {"product_id", 2}, {"usages", {{1, 2}}}}}}});
  ASSERT_TRUE(emulator.ready());
  auto client = platform::bus::client::connect(emulator.bus_path());
  ASSERT_TRUE(client);
  auto opened = client->request({{"op", "hid_open"}, {"device", "m"}});
  ASSERT_TRUE(opened.ok());
  ASSERT_TRUE(client->request({{"op", "hid_output"}, {"handle", opened.data["handle"]}, {"report_id", 0}, {"data", "01"}}).ok());
  auto answer = emulator.command({{"cmd", "requests"}, {"op", "hid_output"}});
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["dropped"], 0);
  ASSERT_EQ(answer["requests"].size(), 1u);
  const auto& entry = answer["requests"][0];
  EXPECT_EQ(entry["request"]["data"], "01");
  EXPECT_EQ(entry["request"]["req"], 2);
  EXPECT_TRUE(entry["client"].is_number_integer());
  EXPECT_TRUE(entry["time_ms"].is_number_integer());
  EXPECT_TRUE(entry["time_us"].is_number_integer());
  EXPECT_EQ(emulator.command({{"cmd", "requests"}, {"op", 5}}),
            (nlohmann::json{{"ok", false}, {"error", "\"op\" must be a text"}}));
  // Cleared after the answer: the next one starts empty.
  EXPECT_EQ(emulator.command({{"cmd", "requests"}, {"clear", true}})["requests"].size(), 2u);
  EXPECT_TRUE(emulator.command({{"cmd", "requests"}})["requests"].empty());
}

}  // namespace
}  // namespace hvx::emulator
