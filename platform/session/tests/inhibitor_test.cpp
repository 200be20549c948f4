// The inhibitor lock against a private system bus that serves logind's manager, or not.
#include "platform/session/inhibitor.h"

#include <gtest/gtest.h>

#include "common/testing/cadro_root_test.h"
#include "platform/session/testing/fake_logind.h"

namespace {

using namespace hvx::platform::session;

class inhibitor_test : public hvx::testing::cadro_root_test {};

TEST_F(inhibitor_test, the_lock_blocks_sleep_and_idle_until_it_goes) {
  hvx::testing::fake_logind logind(root());
  ASSERT_TRUE(logind.ready());
  auto lock = inhibit_sleep_and_idle("FwuTestUpdater", "uninterruptible operation");
  ASSERT_TRUE(lock);
  EXPECT_GE(lock->fd(), 3);
  EXPECT_EQ(logind.calls(), (std::vector<std::string>{"sleep:idle|FwuTestUpdater|uninterruptible operation|block"}));
  EXPECT_FALSE(logind.released(0)) << "held while the object lives";
  lock.reset();
  EXPECT_TRUE(hvx::testing::eventually([&] { return logind.released(0); }));
}

TEST_F(inhibitor_test, without_logind_or_without_a_bus_there_is_no_lock) {
  {
    hvx::testing::fake_logind bus_only(root(), false);
    ASSERT_TRUE(bus_only.ready());
    EXPECT_FALSE(inhibit_sleep_and_idle("x", "y"));
  }
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/cadro-test-bus", 1);
  EXPECT_FALSE(inhibit_sleep_and_idle("x", "y"));
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
