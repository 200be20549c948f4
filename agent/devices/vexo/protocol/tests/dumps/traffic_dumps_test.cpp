// The connection's hex dumps under the feature flag "vortel_logging_enabled". The flag is read
// once per process at the first dump, so this test runs in a program of its own.
#include <gtest/gtest.h>

#include "agent/devices/vexo/protocol/feature.h"
#include "agent/devices/vexo/protocol/hid_device.h"
#include "common/testing/cadro_root_test.h"
#include "common/util/features.h"
#include "common/util/paths.h"
#include "emulator_process.hpp"
#include "log_watch.hpp"
#include "platform/bus/client.hpp"
#include "../vexo_emulation.h"

namespace vexo {
namespace {

using nlohmann::json;

struct VexoTrafficDumps : hvx::testing::cadro_root_test {};

TEST_F(VexoTrafficDumps, RequestsRepliesAndUnmatchedRepliesAreDumpedUnderTheFlag) {
  hvx::testing::write_file(hvx::util::paths::features_file(), "vortel_logging_enabled = true\n");
  hvx::features::create();
  hvx::testing::log_watch log;
  const json vexo{{"features", {"0003", "0005", {{"id", "2205"}, {"index", 8}}}},
                  {"functions", {{{"feature", "2205"}, {"function", 0}, {"answer", "0100"}, {"header", "081d"}}}}};
  hvx::testing::emulator_process emulator(json{{"devices", {testing::vexo_hid_entry("m", vexo)}}});
  ASSERT_TRUE(emulator.ready());
  auto hid = hvx::platform::hid::make_bus_hid_service(hvx::platform::bus::client::connect(emulator.bus_path()));
  auto device = std::make_shared<HidDevice>(testing::open_hid(hid, "m"), 0x0D, 1);
  ASSERT_TRUE(device->init());
  EXPECT_EQ(log.count("[VEXO] Command added: [0, 1d, 0, 0, 1]"), 1u);
  EXPECT_EQ(log.count("[VEXO] Command starting processing: [0, 1d, 0, 0, 1]"), 1u);
  EXPECT_EQ(log.count("[VEXO] Parse_message, marking as completed: [0, 1d, 4, 2, 1]"), 1u);
  Feature speed(*device, 8);
  std::vector<std::uint8_t> response;
  EXPECT_FALSE(speed.sendRequestSync(0, {}, response, 300));
  EXPECT_EQ(log.count("[VEXO] Processing command has a different SW ID: [8, 1d, 1, 0, 0]"), 1u);
  hvx::features::release();
}

// A ping answered after its attempt timed out reaches the next attempt, which waits for
// another value: the stale echo is dropped and the next attempt succeeds on its own echo.
TEST_F(VexoTrafficDumps, StaleEchoDuringTheNextPingIsABadPing) {
  hvx::testing::write_file(hvx::util::paths::features_file(), "vortel_logging_enabled = true\n");
  hvx::features::create();
  hvx::testing::log_watch log;
  hvx::testing::emulator_process emulator(
      json{{"devices", {testing::vexo_hid_entry("m", {{"ping_delays_ms", {600, 400}}})}}});
  ASSERT_TRUE(emulator.ready());
  auto hid = hvx::platform::hid::make_bus_hid_service(hvx::platform::bus::client::connect(emulator.bus_path()));
  auto device = std::make_shared<HidDevice>(testing::open_hid(hid, "m"), 0x0D, 1);
  ASSERT_TRUE(device->init());
  EXPECT_EQ(log.count("Validation on init TIMEOUT! Attempt: 1"), 1u);
  EXPECT_EQ(log.count("Validation on init succeed! Attempt: 2"), 1u);
  EXPECT_EQ(log.count("[VEXO] Parse_message, bad ping: [0, 1d, 4, 2, 1]"), 1u);
  hvx::features::release();
}

}  // namespace
}  // namespace vexo
