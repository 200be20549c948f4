// The MST chip's programming over the bridge library's HID I2C functions, against the emulated
// dock's HID function with its MST chip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/testing/cadro_root_test.h"
#include "common/util/fwu_clock.h"
#include "common/util/paths.h"
#include "emulator_process.hpp"
#include "fwupdaters/zubrik/mst.h"
#include "iUsbI2cBridge.h"
#include "platform/devices/hex.hpp"

namespace hvx::zubrik::mst {
namespace {

using json = nlohmann::json;

// The dock's HID function: a vendor collection of 192-byte reports without ids.
json dock_hid(json mst) {
  // 0x2B9A and 0x5411 are the maker's vendor id and the main board's product id, the function that
  // also carries the MST chip.
  return {{"id", "dock"},
          {"kind", "hid"},
          {"vendor_id", 0x2B9A},
          {"product_id", 0x5411},
          {"ports", {3}},
          {"report_descriptor", "0600ff0901a10115002600ff750895c00901810295c009029102c0"},
          {"personality", "rts_dock"},
          {"rts_dock", {{"function", "hid"}, {"version", {1, 2}}, {"mst", std::move(mst)}}}};
}

// Owns the emulated dock for one test. A test calls start with the chip's behaviour before it uses
// the MST functions, and state afterwards to see what the chip received.
class MstChip : public hvx::testing::cadro_root_test {
 protected:
  void start(json mst) {
    // Comes before any MST call, since sleep_ms waits through this clock; TearDown resets it.
    fwu::clock::set_percent_for_testing(5);
    emulator = std::make_unique<hvx::testing::emulator_process>(json{{"devices", {dock_hid(std::move(mst))}}});
    ASSERT_TRUE(emulator->ready());
    ::setenv("CADRO_DEVICE_BUS", emulator->bus_path().c_str(), 1);
    // By now the emulator is ready and the environment names its bus. Listing comes before opening
    // because OpenDevice takes the listed type and location.
    ASSERT_EQ(Init(), 1);
    int types[IUSBI2C_MAX_DEVICES], locations[IUSBI2C_MAX_DEVICES], pids[IUSBI2C_MAX_DEVICES], vids[IUSBI2C_MAX_DEVICES];
    ASSERT_EQ(ListAvailableDevices(types, locations, pids, vids), 1);
    ASSERT_EQ(OpenDevice(types[0], locations[0]), 1);
  }
  void TearDown() override {
    // The library is shut down while the emulator still exists; only then is the emulator
    // destroyed.
    Deinit();
    emulator.reset();
    ::unsetenv("CADRO_DEVICE_BUS");
    fwu::clock::reset_for_testing();
    cadro_root_test::TearDown();
  }
  json state() { return emulator->command({{"cmd", "personality"}, {"device", "dock"}, {"action", "state"}}); }

  std::unique_ptr<hvx::testing::emulator_process> emulator;
};

TEST_F(MstChip, AThousandByteImageGoesAsSevenPiecesAndARest) {
  // The chip is ready at once: the project id address is read 200 ms after its command, unpolled.
  start({{"version", {3, 7}}, {"busy_reads", 0}, {"project_id_address", 0x10}, {"project_id_length", 4}});
  // 1000 is 7 * 128 + 104, so both full pieces and a shorter last one are sent.
  std::vector<std::uint8_t> image(1000);
  // The values repeat only every 256 bytes, so neighbouring pieces of 128 differ and swapping them
  // would show in the received image.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 11 + 1);
  const auto path = root() / "mst.bin";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), 1000);

  std::vector<int> progress;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(UpdateMSTFw(path.string(), [&](int p) { progress.push_back(p); }), 0u);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Each value but the last is i / 7 of 100 rounded down, such as 6 / 7 to 85; the rest adds no
  // step before the final 100.
  EXPECT_EQ(progress, (std::vector<int>{0, 14, 28, 42, 57, 71, 85, 100}));
  EXPECT_NE(out.find("\rIsp last Remain Progress: 104"), std::string::npos) << out;
  const json s = state();
  EXPECT_EQ(s["mst_image"], platform::to_hex(image));
  EXPECT_EQ(s["mst_pieces"], json({128, 128, 128, 128, 128, 128, 128, 104}));
  // enable ISP prior, project id address, its verification (0x03 and the 5 bytes at 0x10),
  // start, finish, exit.
  std::string verify = "03" + platform::to_hex(std::vector<std::uint8_t>(image.begin() + 0x10, image.begin() + 0x15));
  EXPECT_EQ(s["mst_commands"], json({"0101", "02", verify, "050080", "06", "07"}));
}

TEST_F(MstChip, TheVersionIsTheAnswersThirdByte) {
  start({{"version", {3, 7}}});
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(GetICFwVersion(), 7);
  ::testing::internal::GetCapturedStdout();
  // The mode request is not in this list: it goes to another slave and register than the commands.
  EXPECT_EQ(state()["mst_commands"], json({"04", "08"}));
}

TEST_F(MstChip, AChipThatNeverEntersTheUpdateModeIsGivenUp) {
  start({{"no_update_mode", true}});
  ::testing::internal::CaptureStdout();
  // This code comes back only after all 101 rounds have passed without a ready status.
  EXPECT_EQ(ChangToFwUpdateMode(), 0x4302u);
  ::testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace hvx::zubrik::mst
