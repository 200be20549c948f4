// The EEPROM task's S-record reading: lines, checksums, blocks and the bytes they place.
#include <gtest/gtest.h>

#include <string>

#include "fwupdaters/rerazu/eeprom_update_task.h"

namespace hvx::rerazu_updater {
namespace {

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Data AA 55 at 0x0000, and the end of the block.
const std::string signature_record = "S1050000AA55FB\n";
const std::string end_record = "S9030000FC\n";

struct parse_case {
  const char* name;
  std::string image;
  bool parses;
  std::size_t data_bytes;
};

TEST(EepromImage, ParsesOnlyWellFormedS19) {
  const parse_case cases[] = {
      {"signature and end", "S00600004844521B\n" + signature_record + end_record, true, 2},
      {"CR LF line ends", "S1050000AA55FB\r\nS9030000FC\r\n", true, 2},
      {"lower-case digits", "S1050000aa55fb\nS9030000fc\n", true, 2},
      {"a wrong checksum", "S1050000AA55FC\n" + end_record, false, 0},
      {"a trailing blank", "S1050000AA55FB \n" + end_record, false, 0},
      {"an S3 record", "S30700000000AA55F9\n" + end_record, false, 0},
      {"a count that does not fit", "S1060000AA55FB\n" + end_record, false, 0},
      {"a short line", "S1050\n", false, 0},
      {"nothing", "", false, 0},
      {"two S9 lines append the block twice", signature_record + end_record + end_record, true, 4},
      {"records after the last S9 are dropped", signature_record + end_record + "S1050002AA55F9\n", true, 2},
  };
  for (const auto& c : cases) {
    video_eeprom_update_task task;
    ASSERT_TRUE(c.image.empty() || task.set_image(bytes_of(c.image))) << c.name;
    EXPECT_EQ(task.parse_s19(), c.parses) << c.name;
    if (c.parses) {
      EXPECT_EQ(task.count_image_bytes(), c.data_bytes) << c.name;
    }
  }
}

TEST(EepromImage, AFinalLineWithoutALineEndIsLost) {
  video_eeprom_update_task task;
  ASSERT_TRUE(task.set_image(bytes_of(signature_record + "S9030000FC")));
  ASSERT_TRUE(task.parse_s19());
  EXPECT_TRUE(task.image_blocks().empty());
  std::uint8_t value = 0;
  EXPECT_FALSE(task.read_image_byte(0, value));
}

TEST(EepromImage, BytesComeFromTheFirstRecordHoldingTheAddress) {
  // AA at 0000 and 55 at 0001 in two records; a later record over 0000 does not win.
  video_eeprom_update_task task;
  ASSERT_TRUE(task.set_image(bytes_of("S1040000AA51\nS104000155A5\nS104000011EA\n" + end_record)));
  ASSERT_TRUE(task.parse_s19());
  std::uint8_t value = 0;
  ASSERT_TRUE(task.read_image_byte(0x0000, value));
  EXPECT_EQ(value, 0xAA);
  ASSERT_TRUE(task.read_image_byte(0x0001, value));
  EXPECT_EQ(value, 0x55);
  EXPECT_FALSE(task.read_image_byte(0x0002, value));
  EXPECT_EQ(task.image_blocks().at(0).records.size(), 3u);
}

}  // namespace
}  // namespace hvx::rerazu_updater
