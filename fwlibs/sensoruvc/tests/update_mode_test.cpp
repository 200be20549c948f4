// The agent's Mirolo helper on the real sensor-chip library and the emulated camera chip: a
// camera in update mode shows the chip's own identity, and the helper finds the chip at the
// arriving camera's location and reads its identity and variant through the library it loads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "agent/devices/rerazu/camera/mirolo_helper.h"
#include "common/testing/cadro_root_test.h"
#include "common/util/paths.h"
#include "detection/native_id.hpp"
#include "emulator_process.hpp"

namespace hvx::devices {
namespace {

using json = nlohmann::json;

constexpr int chip_vid = 0x0BDA;
constexpr int chip_pid = 0x5842;

json update_mode_chip(const std::string& id, int port, const std::string& serial, int variant_byte) {
  return {{"id", id},
          {"kind", "usb"},
          {"vendor_id", chip_vid},
          {"product_id", chip_pid},
          {"ports", {port}},
          {"speed", 2},
          {"interfaces", {{{"class", 14}, {"subclass", 1}}}},
          {"personality", "rts_camera_chip"},
          {"rts_camera_chip",
           {{"code", "rom"},
            {"xmem", {{"0xFEA7", variant_byte}}},
            {"info", {{"vendor_id", 0x2B9A}, {"product_id", 0x0181}, {"data", 5}, {"strings", {"Mirolo", "B", serial}}}}}}};
}

std::string native_at(std::uint32_t location) {
  return device_detection::get_native_id(chip_vid, chip_pid, static_cast<std::int32_t>(location), -1, -1);
}

class update_mode_chip_test : public hvx::testing::cadro_root_test {
 protected:
  void SetUp() override {
    cadro_root_test::SetUp();
    emulator = std::make_unique<hvx::testing::emulator_process>(
        json{{"devices", {update_mode_chip("a_mirolo", 1, "MIR-0001", 0x02), update_mode_chip("b_pelcan", 2, "PEL-0002", 0x00)}}});
    ASSERT_TRUE(emulator->ready());
    ::setenv("CADRO_DEVICE_BUS", emulator->bus_path().c_str(), 1);
    const auto target = hvx::util::paths::app_executables_folder() / sensor_library_file_name;
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(SENSORUVC_LIBRARY, target, std::filesystem::copy_options::overwrite_existing);
  }
  void TearDown() override {
    emulator.reset();
    ::unsetenv("CADRO_DEVICE_BUS");
    cadro_root_test::TearDown();
  }
  std::unique_ptr<hvx::testing::emulator_process> emulator;
};

TEST_F(update_mode_chip_test, each_query_reads_the_chip_at_the_arriving_cameras_location) {
  auto helper = make_mirolo_helper();
  mirolo_chip_info info;
  ASSERT_TRUE(helper->query(chip_vid, chip_pid, native_at(0x01200000), info));
  EXPECT_EQ(info.serial_number, "PEL-0002");
  EXPECT_TRUE(info.is_pelcan);
  EXPECT_EQ(info.vendor_id, 0x2B9A);
  EXPECT_EQ(info.product_id, 0x0181);
  EXPECT_EQ(info.color_code, 5);
  ASSERT_TRUE(helper->query(chip_vid, chip_pid, native_at(0x01100000), info));
  EXPECT_EQ(info.serial_number, "MIR-0001");
  EXPECT_FALSE(info.is_pelcan);

  mirolo_chip_info untouched;
  untouched.serial_number = "kept";
  EXPECT_FALSE(helper->query(chip_vid, chip_pid, native_at(0x01300000), untouched)) << "no chip at that location";
  EXPECT_EQ(untouched.serial_number, "kept");
  const auto xmem = emulator->requests("usb_control");
  EXPECT_TRUE(std::any_of(xmem.begin(), xmem.end(), [](const json& r) {
    return r["request_type"] == 0xC0 && r["request"] == 0x25 && r["index"] == 0xFEA7 && r["length"] == 1;
  })) << "the variant byte is read from chip memory";
}

}  // namespace
}  // namespace hvx::devices
