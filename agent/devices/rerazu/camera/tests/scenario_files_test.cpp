// The emulator's camera scenario files are the emulated cameras of the catalog as they are
// built now: regenerate them with cadro-camera-scenarios when this fails.
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/devices/rerazu/camera/emulation/emulated_camera.h"
#include "common/testing/cadro_root_test.h"

namespace hvx::devices::emulation {
namespace {

// Holds the stored scenario files and the entries built for one camera to what the catalog yields
// now. The first test compares each standard scenario with the file of the same name, and a file
// that does not parse counts as a mismatch instead of throwing. The second builds entries
// directly, without files.
TEST(camera_scenario_files, match_the_emulated_cameras_of_the_catalog) {
  const camera_catalog catalog;
  const std::filesystem::path folder = std::filesystem::path(CADRO_SOURCE_DIR) / "tools" / "device_emulator" / "scenarios";
  for (const auto& [name, scenario] : standard_scenarios(catalog)) {
    const auto stored = nlohmann::json::parse(hvx::testing::read_file(folder / name), nullptr, false);
    EXPECT_EQ(stored, scenario) << name << " is out of date";
  }
}

TEST(camera_scenario_files, a_camera_has_its_video_interface_and_side_channels_at_one_place) {
  const camera_catalog catalog;
  const auto entries = camera_entries(row_by_codename(catalog, "Juniper"), emulated_camera_at("cam", {3, 1}, "0xab"));
  // An assertion rather than an expectation, because the lines below index both entries.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["kind"], "usb");
  EXPECT_EQ(entries[0]["personality"], "uvc_camera");
  EXPECT_EQ(entries[1]["kind"], "hid");
  EXPECT_EQ(entries[1]["id"], "cam-hid");
  // Equal ports and serial are what tie the two separate entries to one physical camera.
  EXPECT_EQ(entries[0]["ports"], entries[1]["ports"]);
  EXPECT_EQ(entries[0]["serial"], entries[1]["serial"]);
  bool app_settings = false;
  for (const auto& c : entries[0]["uvc"]["controls"]) app_settings |= c["unit"] == units::app_settings;
  EXPECT_TRUE(app_settings) << "an auto-framing camera keeps the shared record";
  auto update = row_by_codename(catalog, "Mirolo 1080");
  // Only the kind of the copied row changes, so the missing HID entry can come only from update
  // mode.
  update.kind = kinds::camera_update;
  EXPECT_EQ(camera_entries(update, emulated_camera_at("dfu", {1}, "")).size(), 1u) << "no side channels in update mode";
}

}  // namespace
}  // namespace hvx::devices::emulation
