// The target id, the dongle identity table and the firmware file check, against the texts and
// ids the parent and the catalogue use.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "fwupdaters/halvo_dongle/target.h"

namespace {

std::string invalidText(const std::string& target) {
  std::uint16_t vendor = 0, product = 0;
  std::string id, action;
  try {
    hvx::parse_hvx_device_target_id(target, vendor, product, id, action);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "";
}

TEST(HalvoTargetIdTest, HexFieldsAsTheParserReadsThem) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"2B9A", 0x2B9A}, {"2b9a", 0x2B9A}, {"0x2B9A", 0x2B9A}, {"0X00a101", 0xA101},
               {"  0001", 1},    {"", 0},          {"FFFF", 0xFFFF},   {"10000", -1},
               {"zz12", -1},     {"12g", -1},      {"000000010000", -1}, {"0xx1", -1}};
  for (const auto& c : cases) EXPECT_EQ(hvx::parse_hex_id_to_ushort(c.text), c.value) << '"' << c.text << '"';
}

TEST(HalvoTargetIdTest, FieldsAndActions) {
  std::uint16_t vendor = 0, product = 0;
  std::string id, action = "given";
  hvx::parse_hvx_device_target_id("2B9A_A101_SER1", vendor, product, id, action);
  EXPECT_EQ(vendor, 0x2B9A);
  EXPECT_EQ(product, 0xA101);
  EXPECT_EQ(id, "SER1");
  EXPECT_EQ(action, "given");

  hvx::parse_hvx_device_target_id("2B9A_A111__todfu_more", vendor, product, id, action);
  EXPECT_EQ(product, 0xA111);
  EXPECT_EQ(id, "");
  EXPECT_EQ(action, "todfu");
}

TEST(HalvoTargetIdTest, RefusedTargetsSayWhy) {
  struct Case {
    const char* target;
    const char* text;
  } cases[] = {{"", "Parameter target_id is NULL."},
               {"12_34", "Unexpected target_id format."},
               {"2B9A_A101_", "Unexpected target_id format."},
               {"zz12_0001_x", "Invalid vendor or product in targetId: zz12_0001_x."},
               {"2B9A_1G_x", "Invalid vendor or product in targetId: 2B9A_1G_x."},
               {"0001_A101_x", "Requested vendor ID 1 is not hvx."},
               {"2B9B_A101_x", "Requested vendor ID 11163 is not hvx."}};
  for (const auto& c : cases) EXPECT_EQ(invalidText(c.target), c.text) << c.target;
}

TEST(HalvoUsageTableTest, SixFamiliesPairApplicationAndDfuIdentities) {
  for (int family = 0; family < 6; ++family) {
    const std::uint16_t app = 0xA101 + family, dfu = 0xA111 + family;
    const hvx::usage_record a = hvx::usage_of(0x2B9A, app);
    EXPECT_EQ(a.mode, hvx::application_mode);
    EXPECT_EQ(a.usagePage, 0xFFA0);
    EXPECT_EQ(a.usage, 0x0001);
    const hvx::usage_record d = hvx::usage_of(0x2B9A, dfu);
    EXPECT_EQ(d.mode, hvx::dfu_mode);
    EXPECT_EQ(d.usagePage, 0xFF00);
    EXPECT_EQ(d.usage, 0x0001);
    EXPECT_EQ(hvx::find_usage(hvx::dfu_mode, 0x2B9A, app).product, dfu);
    EXPECT_EQ(hvx::find_usage(hvx::application_mode, 0x2B9A, dfu).product, app);
  }
  for (auto [vendor, product] : {std::pair<int, int>{0x2B9A, 0xA107}, {0x2B9A, 0xA100}, {0x1234, 0xA101}}) {
    EXPECT_THROW(hvx::usage_of(vendor, product), std::invalid_argument);
    try {
      hvx::find_usage(hvx::dfu_mode, vendor, product);
      ADD_FAILURE() << std::hex << product;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Unknown device for given vendor + product id.");
    }
  }
}

TEST(HalvoFirmwareFileTest, OnlyAPresentRegularNonEmptyFile) {
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "halvo_target_test.XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;
  const std::string good = (dir / "fw.dfu").string(), empty = (dir / "empty.dfu").string();
  std::ofstream(good) << "firmware";
  std::ofstream{empty};
  fs::create_symlink(good, dir / "link.dfu");

  EXPECT_EQ(hvx::validate_firmware_file(good), good);
  EXPECT_EQ(hvx::validate_firmware_file((dir / "link.dfu").string()), (dir / "link.dfu").string());
  EXPECT_EQ(hvx::util::get_file_size(good), 8u);
  struct Case {
    std::string path;
    const char* text;
  } cases[] = {{"", "Path to firmware file is empty."},
               {(dir / "missing").string(), "Firmware file does not exist."},
               {dir.string(), "Path to firmware is not a regular file."},
               {empty, "Firmware file is empty."}};
  for (const auto& c : cases) {
    try {
      hvx::validate_firmware_file(c.path);
      ADD_FAILURE() << c.path;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.text) << c.path;
    }
  }
  fs::remove_all(dir);
}

}  // namespace
