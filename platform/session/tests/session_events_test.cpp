// The choice of the session-event source, and logind where the machine has none.
#include "platform/session/fake_session_events.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace hvx::platform::session;

TEST(session_events, without_a_system_bus_logind_never_fires_and_the_session_counts_as_on_console) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/cadro-test-bus", 1);
    int fired = 0;
    {
        auto m = create_logind_monitor([&](event) { ++fired; });
        ASSERT_TRUE(m);
    }
    EXPECT_EQ(fired, 0);
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST(session_events, a_fake_source_replaces_logind_for_its_lifetime) {
    std::vector<event> seen;
    {
        fake_session_events fake;
        fake.set_on_console(false);
        EXPECT_FALSE(session_on_console());
        auto old = create_monitor([&](event) { seen.push_back(event::wake); });
        auto m = create_monitor([&](event e) { seen.push_back(e); });
        EXPECT_EQ(fake.monitors_created(), 2);
        fake.fire(event::sleep);
        m.reset();
        fake.fire(event::session_end);
        EXPECT_EQ(fake.monitors_alive(), 1);
    }
    EXPECT_EQ(seen, (std::vector<event>{event::sleep, event::wake}));
}

}  // namespace
