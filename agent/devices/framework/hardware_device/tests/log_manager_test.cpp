// Traffic dumps follow the flag as the process read it at its first dump.
#include <gtest/gtest.h>

#include "common/testing/cadro_root_test.h"
#include "common/util/features.h"
#include "common/util/paths.h"
#include "hardware_device/log_manager.hpp"
#include "log_watch.hpp"

namespace hardware_device {
namespace {

struct TrafficDumps : hvx::testing::cadro_root_test {};

TEST_F(TrafficDumps, FlagIsReadOnceAndKeptForTheProcess) {
  hvx::testing::write_file(hvx::util::paths::features_file(), "vortel_logging_enabled = true\n");
  hvx::features::create();
  hvx::testing::log_watch log;
  log_command_bytes("sent %s\n", {0x10, 0xff, 0x02});
  log_received_bytes("got %s\n", {0x0a});
  EXPECT_EQ(log.count("sent [10, ff, 2]"), 1u);
  EXPECT_EQ(log.count("got [a]"), 1u);
  // The flag's later state does not matter: each function kept its first reading.
  hvx::features::release();
  log_command_bytes("again %s\n", {0x01});
  EXPECT_EQ(log.count("again [1]"), 1u);
}

}  // namespace
}  // namespace hardware_device
