#include <gtest/gtest.h>

#include "log_watch.hpp"
#include "platform/devices/hex.hpp"
#include "platform/hid/report_descriptor.hpp"

namespace hvx::platform::hid {
namespace {

std::vector<std::uint8_t> bytes(const char* hex) { return from_hex(hex).value(); }

// Two application collections: a vendor channel (ff00:0001, report 1: 63 bytes in, 31 out)
// and a mouse (0001:0002, report 2: 3 bytes in).
const char* two_collections =
    "0600ff 0901 a101 8501 7508 953f 0901 8102 951f 0901 9102 c0"
    "0501 0902 a101 8502 0901 a100 7508 9503 0930 8106 c0 c0";

TEST(ReportDescriptor, ReadsTopLevelCollectionsAndReportSizes) {
  std::string error;
  auto info = parse_report_descriptor(bytes(two_collections), error);
  ASSERT_TRUE(info) << error;
  EXPECT_EQ(info->usage_pairs, (std::vector<std::pair<int, int>>{{0xff00, 1}, {1, 2}}));
  EXPECT_TRUE(info->uses_report_ids);
  EXPECT_EQ(info->max_input_report_size, 64);  // 63 bytes and the report id
  EXPECT_EQ(info->max_output_report_size, 32);
  EXPECT_EQ(info->max_feature_report_size, 0);
}

TEST(ReportDescriptor, ShortOrLyingDescriptorsAreRefusedWithoutReadingPastTheEnd) {
  struct row { const char* hex; const char* reason; };
  const row rows[] = {
      {"0600", "runs past the end"},               // usage page promises two bytes, has one
      {"0501 0902 a101 9503 c0 27ff", "runs past the end"},  // a 4-byte item with one byte left
      {"fe05 01 0102", "past the end"},            // long item claims 5 bytes of data
      {"fe", "cut short"},
      {"0501 0902 a101", "not closed"},
      {"c0", "without collection"},
      {"b4", "pop without push"},
      {"8500", "report id 0"},
      {"76ffff 96ffff 8102", "report sizes beyond reason at offset 6"},  // 65535 fields of 65535 bits
  };
  for (const auto& r : rows) {
    std::string error;
    auto data = bytes(r.hex);
    // Parse from a buffer exactly the descriptor's size, so a read past it would be caught by sanitizers.
    std::vector<std::uint8_t> exact(data.begin(), data.end());
    EXPECT_FALSE(parse_report_descriptor(exact, error)) << r.hex;
    EXPECT_NE(error.find(r.reason), std::string::npos) << r.hex << ": " << error;
  }
}

TEST(ReportDescriptor, BadDescriptorAddsNoUsagesAndIsLogged) {
  hvx::testing::log_watch log;
  device_node node;
  node.path = "test";
  node.properties["ReportDescriptor"] = "0501 0902 a1";
  complete_hid_properties(node);
  EXPECT_FALSE(node.properties.contains("DeviceUsagePairs"));
  EXPECT_EQ(log.count("[HID] report descriptor of [test] skipped: item at offset 4 runs past the end"), 1u);
}

TEST(ReportDescriptor, CompletedNodeCarriesUsagePairsAndSizes) {
  device_node node;
  node.properties["ReportDescriptor"] = to_hex(bytes(two_collections));
  complete_hid_properties(node);
  EXPECT_EQ(node.properties["DeviceUsagePairs"], nlohmann::json::parse(
      R"([{"DeviceUsagePage":65280,"DeviceUsage":1},{"DeviceUsagePage":1,"DeviceUsage":2}])"));
  EXPECT_EQ(node.properties["PrimaryUsagePage"], 0xff00);
  EXPECT_EQ(node.properties["MaxInputReportSize"], 64);
}

}  // namespace
}  // namespace hvx::platform::hid
