// CameraFwUpdater's target ids and the task chosen for each component and product.
#include <gtest/gtest.h>

#include "fwupdaters/rerazu/eeprom_update_task.h"
#include "fwupdaters/rerazu/target.h"

namespace hvx::rerazu_updater {
namespace {

struct target_case {
  const char* target;
  target_parse outcome;
  const char* error_text;
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  const char* serial = "";
  const char* component = "";
};

TEST(CameraTarget, ParsesOrNamesTheFault) {
  const target_case cases[] = {
      {"1a2b_3C4D_8B7C2A1F_rerazu", target_parse::parsed, "", 0x1A2B, 0x3C4D, "8B7C2A1F", "rerazu"},
      {"1a2b_3c4d_SER_IAL_eepromHarvenix", target_parse::parsed, "", 0x1A2B, 0x3C4D, "SER_IAL", "eepromHarvenix"},
      {"1a2b_3c4d_X_eepromVarnell", target_parse::parsed, "", 0x1A2B, 0x3C4D, "X", "eepromVarnell"},
      {"1a2b_3c4d_X_eeprom", target_parse::parsed, "", 0x1A2B, 0x3C4D, "X", "eeprom"},
      {"1a2b_3c4d__rerazu", target_parse::parsed, "", 0x1A2B, 0x3C4D, "", "rerazu"},
      {"1A2B_3C4D_X_Rerazu", target_parse::bad_target, "Invalid target id format"},
      {"1A2B_3C4D_X_webcam", target_parse::bad_target, "Invalid target id format"},
      {"1A2B_3C4_X_rerazu", target_parse::bad_target, "Invalid target id format"},
      {"1a2b_3c4d_rerazu", target_parse::bad_target, "Invalid target id format"},
      {"ffff_3c4d_X_rerazu", target_parse::bad_target, "Wrong value of VID: ffff"},
      {"1a2b_FFFF_X_rerazu", target_parse::bad_target, "Wrong value of PID: FFFF"},
      {"fffe_fffe_X_rerazu", target_parse::parsed, "", 0xFFFE, 0xFFFE, "X", "rerazu"},
  };
  for (const auto& c : cases) {
    update_info info;
    std::string error_text;
    EXPECT_EQ(parse_target(c.target, info, error_text), c.outcome) << c.target;
    EXPECT_EQ(error_text, c.error_text) << c.target;
    if (c.outcome != target_parse::parsed) continue;
    EXPECT_EQ(info.vid, c.vid) << c.target;
    EXPECT_EQ(info.pid, c.pid) << c.target;
    EXPECT_EQ(info.serial_number, c.serial) << c.target;
    EXPECT_EQ(info.component, c.component) << c.target;
  }
}

// The serial is whatever lies between the product id and the component, '_' included, on one
// line; a long one is read like a short one, and a line break in it refuses the id.
TEST(CameraTarget, ReadsAnySerialOfOneLine) {
  update_info info;
  std::string error_text;
  const std::string serial(200000, 'S');
  ASSERT_EQ(parse_target("1a2b_3c4d_" + serial + "_eeprom", info, error_text), target_parse::parsed);
  EXPECT_EQ(info.serial_number.size(), 200000u);
  EXPECT_EQ(info.serial_number, serial);
  EXPECT_EQ(info.component, "eeprom");
  EXPECT_EQ(parse_target("1a2b_3c4d_" + serial, info, error_text), target_parse::bad_target);
  EXPECT_EQ(error_text, "Invalid target id format");

  const target_case cases[] = {
      {"1a2b_3c4d_A_rerazu_eeprom", target_parse::parsed, "", 0x1A2B, 0x3C4D, "A_rerazu", "eeprom"},
      {"1a2b_3c4d_eeprom_rerazu", target_parse::parsed, "", 0x1A2B, 0x3C4D, "eeprom", "rerazu"},
      {"1a2b_3c4d___rerazu", target_parse::parsed, "", 0x1A2B, 0x3C4D, "_", "rerazu"},
      {"1a2b_3c4d_S\xc3\xa9 \t_rerazu", target_parse::parsed, "", 0x1A2B, 0x3C4D, "S\xc3\xa9 \t", "rerazu"},
      {"1a2b_3c4d_S\nN_rerazu", target_parse::bad_target, "Invalid target id format"},
      {"1a2b_3c4d_SN\r_rerazu", target_parse::bad_target, "Invalid target id format"},
      {"1a2b_3c4d_SN_rerazu\n", target_parse::bad_target, "Invalid target id format"},
      {"1a2b_3c4d_SN_rerazu ", target_parse::bad_target, "Invalid target id format"},
      {"1a2b_3c4dXSN_rerazu", target_parse::bad_target, "Invalid target id format"},
      {"1a2b-3c4d_SN_rerazu", target_parse::bad_target, "Invalid target id format"},
      {"1g2b_3c4d_SN_rerazu", target_parse::bad_target, "Invalid target id format"},
      {"1a2b_3c4d_rerazu_", target_parse::bad_target, "Invalid target id format"},
      {"1a2b_3c4d_SNrerazu", target_parse::bad_target, "Invalid target id format"},
      {"", target_parse::bad_target, "Invalid target id format"},
  };
  for (const auto& c : cases) {
    update_info parsed;
    std::string error;
    EXPECT_EQ(parse_target(c.target, parsed, error), c.outcome) << c.target;
    EXPECT_EQ(error, c.error_text) << c.target;
    if (c.outcome != target_parse::parsed) continue;
    EXPECT_EQ(parsed.vid, c.vid) << c.target;
    EXPECT_EQ(parsed.pid, c.pid) << c.target;
    EXPECT_EQ(parsed.serial_number, c.serial) << c.target;
    EXPECT_EQ(parsed.component, c.component) << c.target;
  }
}

TEST(CameraCatalog, HoldsTheFallbackAndThirteenProducts) {
  initialise_product_catalog();
  ASSERT_EQ(product_catalog.size(), 14u);
  int per_type[3] = {};
  int with_eeprom = 0;
  for (const auto& [pid, row] : product_catalog) {
    if (pid == 0) continue;
    ++per_type[row.image_type];
    if (row.has_eeprom) {
      ++with_eeprom;
      EXPECT_EQ(row.image_type, 0);
      EXPECT_TRUE(row.has_region_info);
    }
  }
  EXPECT_EQ(per_type[0], 3);
  EXPECT_EQ(per_type[1], 6);
  EXPECT_EQ(per_type[2], 4);
  EXPECT_EQ(with_eeprom, 3);
  const product_nameplate fallback = find_nameplate_by_pid(0x7777);
  EXPECT_EQ(fallback.name, "generic");
  EXPECT_EQ(fallback.image_type, 0);
  EXPECT_FALSE(fallback.has_eeprom);
  EXPECT_EQ(supported_components(), (std::vector<std::string>{"rerazu", "eeprom", "eepromHarvenix", "eepromVarnell"}));
}

TEST(CameraTaskFactory, EepromNeedsAnEepromProduct) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(create_update_task({0x1A2B, 0x7777, "eeprom", "S"}), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[DFU update]: Failure! Unrecognised component: eeprom\n");

  auto firmware = create_update_task({0x1A2B, 0x7777, "rerazu", "S"});
  ASSERT_NE(firmware, nullptr);
  EXPECT_NE(dynamic_cast<video_device_update_task*>(firmware.get()), nullptr);
  EXPECT_EQ(firmware->get_product_nameplate().name, "generic");
  EXPECT_EQ(firmware->get_update_info().serial_number, "S");

  auto eeprom = create_update_task({0x1A2B, 0x0101, "eepromVarnell", "S"});
  ASSERT_NE(eeprom, nullptr);
  EXPECT_NE(dynamic_cast<video_eeprom_update_task*>(eeprom.get()), nullptr);
}

}  // namespace
}  // namespace hvx::rerazu_updater
