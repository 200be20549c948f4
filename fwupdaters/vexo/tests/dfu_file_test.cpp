// The JSON DFU file: what a file gives, and the faults that refuse it with their log lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fwupdaters/device_layer/tests/recording_logger.hpp"
#include "fwupdaters/vexo/dfu_file.h"

namespace hvx::vexo_updater {
namespace {

using bytes = std::vector<std::uint8_t>;

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

class VexoDfuFile : public ::testing::Test {
 protected:
  void SetUp() override {
    hardware_device::LogManager::registerLogger(std::make_unique<hardware_device::testing::recording_logger>(m_lines),
                                                false);
  }
  void TearDown() override { hardware_device::LogManager::unregisterLogger(); }
  // One line as "<severity letter>:<text>".
  bool has_line(const std::string& wanted) { return m_lines->count(wanted) > 0; }
  std::shared_ptr<hardware_device::testing::log_lines> m_lines = std::make_shared<hardware_device::testing::log_lines>();
};

TEST_F(VexoDfuFile, TheFirstItemOfTheEntityGivesIdentifierAndBlocks) {
  const std::string file = "\xEF\xBB\xBF" R"({"version": 3, "contents": [
      {"entity": 0, "payload": "wrong"},
      {"entity": "1", "payload": "main", "magicStr": "0X0a0B", "build": "x"},
      {"entity": "1", "payload": "other", "magicStr": "ff"}],
    "payloads": {"main": {"blocks": [{"data": "0x00112233"}, {"data": "aAbB"}]}, "other": {"blocks": []}}})";
  bytes identifier;
  std::vector<bytes> blocks;
  ASSERT_TRUE(parse_dfu_file(1, text(file), identifier, blocks));
  EXPECT_EQ(identifier, (bytes{0x0A, 0x0B}));
  EXPECT_EQ(blocks, (std::vector<bytes>{{0x00, 0x11, 0x22, 0x33}, {0xAA, 0xBB}}));
  EXPECT_TRUE(has_line("W:[Adapter] No 'entity' key in the 'content' item\n"));
}

TEST_F(VexoDfuFile, FaultsAndTheirLines) {
  struct fault {
    const char* file;
    const char* line;
  };
  const fault faults[] = {
      {R"({"contents": [{"entity": 1, "payload": "p", "magicStr": "01"}], "payloads": {}})",
       "[Adapter] No 'payload' found for entity: 1\n"},
      {R"({"contents": [{"entity": "1", "payload": "p", "magicStr": "0x"}], "payloads": {}})",
       "[Adapter] Failed to parse 'magicStr' data: 0x\n"},
      {R"({"contents": [{"entity": "1", "payload": "p", "magicStr": "01"}], "payloads": {"p": {"blocks": [{"data": "123"}]}}})",
       "[Adapter] Failed to parse 'chunk' data: 123\n"},
      {R"({"contents": [{"entity": "1", "payload": "p"}]})", "[Adapter] No 'magicStr' key in the 'content' item\n"},
      {R"({"contents": [{"entity": "1", "magicStr": "01"}]})", "[Adapter] No 'payload' key in the 'content' item\n"},
      {R"({"contents": {}})", "[Adapter] No 'contents' key to parse DFU data\n"},
      {R"({"contents": [{"entity": "1", "payload": "p", "magicStr": "01"}]})", "[Adapter] No 'payloads' key to parse DFU data\n"},
      {R"({"contents": [{"entity": "1", "payload": "p", "magicStr": "01"}], "payloads": {"q": {}}})",
       "[Adapter] No 'p' key in the 'payloads' items\n"},
      {R"({"contents": [{"entity": "1", "payload": "p", "magicStr": "01"}], "payloads": {"p": {}}})",
       "[Adapter] No 'blocks' key in the 'p' item\n"},
      {R"({"contents": [{"entity": "1", "payload": "p", "magicStr": "01"}], "payloads": {"p": {"blocks": [{}]}}})",
       "[Adapter] No 'data' key in the 'blocks' item\n"},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.file);
    m_lines->clear();
    bytes identifier;
    std::vector<bytes> blocks;
    EXPECT_FALSE(parse_dfu_file(1, text(f.file), identifier, blocks));
    EXPECT_TRUE(has_line(std::string("E:") + f.line));
  }
}

TEST_F(VexoDfuFile, TextThatIsNoJsonNamesTheReadersMessage) {
  bytes identifier;
  std::vector<bytes> blocks;
  EXPECT_FALSE(parse_dfu_file(1, text("not json"), identifier, blocks));
  const auto lines = m_lines->all();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("E:[Adapter] Failed to parse DFU data: ", 0), 0u) << lines[0];
}

TEST(VexoHexString, DigitsPrefixesAndFaults) {
  bytes out{0x01};
  EXPECT_TRUE(parse_hex_string("0xFfa0", out));
  EXPECT_EQ(out, (bytes{0x01, 0xFF, 0xA0}));
  EXPECT_FALSE(parse_hex_string("abc", out));  // odd: untouched
  EXPECT_EQ(out.size(), 3u);
  EXPECT_FALSE(parse_hex_string("0x", out));
  EXPECT_EQ(out.size(), 3u);
  EXPECT_FALSE(parse_hex_string("0g", out));  // a bad digit empties
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace hvx::vexo_updater
