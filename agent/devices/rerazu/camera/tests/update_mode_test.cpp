// Cameras in update mode: the bootloaders' empty answers, and the Mirolo helper loading the
// sensor-chip library by path and finding the chip of one arriving camera.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

#include "agent/devices/rerazu/camera/mirolo_helper.h"
#include "agent/devices/rerazu/camera/uvc_bootloader.h"
#include "common/testing/cadro_root_test.h"
#include "common/util/paths.h"
#include "detection/native_id.hpp"

namespace hvx::devices {
namespace {

using hvx::protocol::devices::Rerazu;

// A chip in update mode shows these ids instead of its own. The normal ones, 0x2b9a and 0x0181 in
// chip(), can only be learnt by asking the chip.
constexpr int chip_vid = update_mode_vendor_id;
constexpr int chip_pid = update_mode_product_id;
constexpr std::uint32_t first_location = 0x01100000;
constexpr std::uint32_t second_location = 0x01200000;

// Builds the id that a query receives for an arriving camera. Vendor, product and both trailing
// arguments are fixed, so two ids from here differ by location alone.
std::string native_at(std::uint32_t location) {
  return device_detection::get_native_id(chip_vid, chip_pid, static_cast<std::int32_t>(location), -1, -1);
}

// One entry of the device list the fake library reads. `fail` names the steps this chip refuses,
// such as "open" or "info"; by default it refuses none.
nlohmann::json chip(std::uint32_t location, const std::string& serial, int variant_byte,
                    nlohmann::json fail = nlohmann::json::array()) {
  return {{"location", location},      {"vendor_id", chip_vid},          {"product_id", chip_pid},
          {"normal_vendor_id", 0x2b9a}, {"normal_product_id", 0x0181},    {"color_code", 7},
          {"serial", serial},           {"variant_byte", variant_byte},   {"fail", std::move(fail)}};
}

class mirolo_helper_test : public hvx::testing::cadro_root_test {
 protected:
  // The log folder and the two files named in the environment all lie under root(), so the base
  // set-up runs first. The device list need not exist yet: chips() writes it later to the same
  // path.
  void SetUp() override {
    cadro_root_test::SetUp();
    capture = std::make_unique<hvx::testing::log_capture>(root() / "logs");
    ::setenv("CADRO_FAKE_SENSORUVC", (root() / "chips.json").c_str(), 1);
    ::setenv("CADRO_FAKE_SENSORUVC_LOG", (root() / "calls.log").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("CADRO_FAKE_SENSORUVC");
    ::unsetenv("CADRO_FAKE_SENSORUVC_LOG");
    // The capture works in a folder under root(), so it is released before the base class tears
    // down.
    capture.reset();
    cadro_root_test::TearDown();
  }

  // Puts a library where the agent looks for the sensor-chip library.
  static void install(const char* built) {
    // copy_file does not create missing folders, hence create_directories first. Without
    // overwrite_existing the copy would throw if a library already lay there.
    const auto target = hvx::util::paths::app_executables_folder() / sensor_library_file_name;
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(built, target, std::filesystem::copy_options::overwrite_existing);
  }
  // `initialize` is the result the fake gives to its initialisation call: 0 lets the query go on,
  // a value such as 5 makes it fail.
  void chips(nlohmann::json devices, int initialize = 0) {
    hvx::testing::write_file(root() / "chips.json",
                             nlohmann::json{{"initialize", initialize}, {"devices", std::move(devices)}}.dump());
  }
  // Gives the fake library's call log in call order, one call with its arguments per entry, for
  // example "DEV_Open 0".
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    std::istringstream in(hvx::testing::read_file(root() / "calls.log"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Compares whole messages, so a text that is only part of a longer message does not count.
  bool logged(const std::string& text) {
    for (const auto& m : capture->messages()) {
      if (m == text) return true;
    }
    return false;
  }

  std::unique_ptr<hvx::testing::log_capture> capture;
};

TEST_F(mirolo_helper_test, finds_the_chip_at_the_arriving_cameras_location) {
  install(CADRO_FAKE_SENSORUVC);
  chips({chip(first_location, "FIRST", 0x02), chip(second_location, "SECOND", 0x00)});
  auto helper = make_mirolo_helper();
  mirolo_chip_info info;
  // The second chip is asked for first: a helper that took the first chip with fitting ids would
  // return "FIRST" here.
  ASSERT_TRUE(helper->query(chip_vid, chip_pid, native_at(second_location), info));
  EXPECT_EQ(info.serial_number, "SECOND");
  // The second chip's variant byte is 0x00, so bit 1 is clear and the flag is true. The first
  // chip's 0x02 has the bit set and gives false below.
  EXPECT_TRUE(info.is_pelcan) << "bit 1 of the variant byte clear";
  EXPECT_EQ(info.vendor_id, 0x2b9a);
  EXPECT_EQ(info.product_id, 0x0181);
  EXPECT_EQ(info.color_code, 7);
  ASSERT_TRUE(helper->query(chip_vid, chip_pid, native_at(first_location), info)) << "the loaded library is reused";
  EXPECT_EQ(info.serial_number, "FIRST");
  EXPECT_FALSE(info.is_pelcan);

  const auto c = calls();
  // The log holds arguments in decimal: 131072 is 0x20000, and 65191 in the next check is 0xFEA7.
  EXPECT_NE(std::find(c.begin(), c.end(), "DEV_GetMiroloInfo 1 131072 5000"), c.end());
  EXPECT_NE(std::find(c.begin(), c.end(), "DEV_ReadMem 1 65191 1"), c.end());
  EXPECT_EQ(std::count(c.begin(), c.end(), "DEV_Open 0"), std::count(c.begin(), c.end(), "DEV_Close 0"))
      << "every chip opened is closed";
  // The helper is still alive here, so the library is uninitialised at the end of a query and not
  // only when the helper is destroyed.
  EXPECT_EQ(c.back(), "UnInitialize_RealtekCamera");
}

TEST_F(mirolo_helper_test, a_chip_that_cannot_be_read_is_skipped) {
  install(CADRO_FAKE_SENSORUVC);
  // Two chips share the first location. The one listed first refuses "info", so the search has to
  // go on to "GOOD" instead of giving up at the first match.
  chips({chip(first_location, "BROKEN", 0x02, {"info"}), chip(first_location, "GOOD", 0x02),
         chip(second_location, "UNOPENED", 0x02, {"open"})});
  mirolo_chip_info info;
  ASSERT_TRUE(make_mirolo_helper()->query(chip_vid, chip_pid, native_at(first_location), info));
  EXPECT_EQ(info.serial_number, "GOOD");

  mirolo_chip_info untouched;
  untouched.serial_number = "kept";
  // The only chip at this location cannot be opened, so the query fails. A failed query must leave
  // the caller's info alone, which "kept" shows below.
  EXPECT_FALSE(make_mirolo_helper()->query(chip_vid, chip_pid, native_at(second_location), untouched));
  EXPECT_FALSE(make_mirolo_helper()->query(chip_vid, 0x1234, native_at(first_location), untouched))
      << "the chip must show the arriving ids";
  EXPECT_EQ(untouched.serial_number, "kept");
}

TEST_F(mirolo_helper_test, a_refused_initialisation_is_not_undone) {
  install(CADRO_FAKE_SENSORUVC);
  // The 5 makes the fake refuse initialisation, although a fitting chip is listed.
  chips({chip(first_location, "FIRST", 0x02)}, 5);
  mirolo_chip_info info;
  EXPECT_FALSE(make_mirolo_helper()->query(chip_vid, chip_pid, native_at(first_location), info));
  // The whole log is compared: after the refusal no chip is looked for, and the uninitialise call
  // is not made either.
  EXPECT_EQ(calls(), (std::vector<std::string>{"Initialize_RealtekCamera"}));
}

TEST_F(mirolo_helper_test, a_missing_or_incomplete_library_fails_the_query) {
  mirolo_chip_info info;
  // Runs before install(), so there is no file to load. A new helper is made for the later query,
  // so it shares no state with this one.
  EXPECT_FALSE(make_mirolo_helper()->query(chip_vid, chip_pid, native_at(first_location), info)) << "no library";
  install(CADRO_FAKE_SENSORUVC_INCOMPLETE);
  chips({chip(first_location, "FIRST", 0x02)});
  EXPECT_FALSE(make_mirolo_helper()->query(chip_vid, chip_pid, native_at(first_location), info));
  EXPECT_TRUE(logged("[Mirolo] missing [DEV_ReadMem] in the sensor library"));
  // The fitting chip is listed, yet even initialisation is not called: the functions are looked up
  // before the first of them is used.
  EXPECT_TRUE(calls().empty()) << "nothing of an incomplete library is called";
}

TEST(uvc_bootloader_test, answers_empty_and_refuses_every_write) {
  camera_nameplate row;
  row.codename = "Mirolo 1080";
  mirolo_bootloader bootloader(row, 9);
  EXPECT_EQ(bootloader.color_code(), 9);
  EXPECT_EQ(bootloader.nameplate().codename, "Mirolo 1080");
  // A protobuf message with no field set serialises to zero bytes, so each of these checks covers
  // all fields of an answer at once.
  EXPECT_EQ(bootloader.get_capabilities().ByteSizeLong(), 0u);
  EXPECT_EQ(bootloader.get_camera_settings().ByteSizeLong(), 0u);
  EXPECT_EQ(bootloader.get_video_settings().ByteSizeLong(), 0u);
  EXPECT_EQ(bootloader.get_audio_settings().ByteSizeLong(), 0u);
  EXPECT_EQ(bootloader.get_keenframe_settings().ByteSizeLong(), 0u);
  EXPECT_EQ(bootloader.get_keenframe_hw_settings().ByteSizeLong(), 0u);
  EXPECT_EQ(bootloader.get_usb_speed(), hvx::protocol::devices::INVALID_SPEED);
  Rerazu::CameraSettings camera;
  // The request carries a real value, so the refusal cannot come from having nothing to apply. The
  // empty video and audio requests below are refused as well.
  camera.mutable_zoom()->set_value(200);
  EXPECT_FALSE(bootloader.set_camera_settings(camera));
  EXPECT_FALSE(bootloader.set_video_settings({}));
  EXPECT_FALSE(bootloader.set_audio_settings({}));
  Rerazu::KeenframeSettings keenframe;
  keenframe.set_enabled(true);
  EXPECT_FALSE(bootloader.set_keenframe_settings(keenframe, 2));
  EXPECT_TRUE(keenframe.enabled()) << "the argument is left as it was";
  EXPECT_FALSE(bootloader.set_keenframe_hw_settings(keenframe));
  EXPECT_TRUE(bootloader.versions().m_versions.empty());
  // Without a colour code argument the base bootloader reports 0, where the one above returned the
  // 9 it was given.
  uvc_bootloader plain(row);
  EXPECT_EQ(plain.color_code(), 0);
}

}  // namespace
}  // namespace hvx::devices
