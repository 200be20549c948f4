// The update holds logind's sleep and idle lock for as long as it runs, and does without one
// where there is no logind.
#include <gtest/gtest.h>

#include "common/testing/cadro_root_test.h"
#include "common/testing/test_process.h"
#include "platform/session/testing/fake_logind.h"

namespace {

class keep_power_on_test : public hvx::testing::cadro_root_test {};

TEST_F(keep_power_on_test, an_update_holds_the_lock_until_it_ends) {
  hvx::testing::fake_logind logind(root());
  ASSERT_TRUE(logind.ready());
  const auto go = root() / "go";
  hvx::testing::test_process updater({FWU_TEST_UPDATER, "-u", "-t", "await:" + go.string(), "-o", "off"},
                                     root() / "out");
  ASSERT_TRUE(hvx::testing::eventually([&] { return logind.calls().size() == 1; }));
  EXPECT_EQ(logind.calls()[0], "sleep:idle|FwuTestUpdater|uninterruptible operation|block");
  EXPECT_FALSE(logind.released(0));
  hvx::testing::write_file(go, "");
  EXPECT_EQ(updater.wait(), 0);
  EXPECT_TRUE(hvx::testing::eventually([&] { return logind.released(0); }));

  // A version query takes none.
  const auto version = hvx::testing::run_command(std::string(FWU_TEST_UPDATER) + " -v -t code:0");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(logind.calls().size(), 1u);
}

TEST_F(keep_power_on_test, without_logind_the_update_runs_and_says_nothing_of_it) {
  hvx::testing::fake_logind bus_only(root(), false);
  ASSERT_TRUE(bus_only.ready());
  const auto run = hvx::testing::run_command(std::string(FWU_TEST_UPDATER) + " -u -t 'print:done' 2>&1");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "done\n> finished: success!\n");
}

}  // namespace
