// The choice of the session-event source, and logind where the machine has none.
#include "platform/session/fake_session_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <vector>

#include "common/testing/cadro_root_test.h"
#include "common/testing/thread_gate/thread_gate.h"
#include "common/util/async_job.h"
#include "platform/session/testing/fake_logind.h"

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

class logind_monitor_test : public hvx::testing::cadro_root_test {};

// A monitor whose thread the system refuses (a task limit reached) throws nothing and hears logind
// once threads can be had again: the sleep announced meanwhile comes then, and so does the wake
// after it. The waiting is told once when it begins and once when it ends.
TEST_F(logind_monitor_test, a_monitor_refused_its_thread_hears_logind_once_threads_can_be_had) {
    hvx::testing::fake_logind logind(root());
    ASSERT_TRUE(logind.ready());
    hvx::testing::log_capture log(root() / "log");
    // The jobs' timer thread stands, as in a program that has run for a while.
    ASSERT_TRUE(hvx::testing::jobs_have_their_threads());
    std::mutex mutex;
    std::vector<event> seen;
    auto events = [&] {
        std::lock_guard lock(mutex);
        return seen;
    };
    hvx::testing::ThreadGate gate;
    gate.Close();
    std::unique_ptr<monitor> m;
    ASSERT_NO_THROW(m = create_logind_monitor([&](event e) {
                        std::lock_guard lock(mutex);
                        seen.push_back(e);
                    }));
    ASSERT_TRUE(m);
    ASSERT_TRUE(logind.announce_sleep(true));
    gate.Open();
    ASSERT_TRUE(hvx::testing::eventually([&] { return events() == std::vector<event>{event::sleep}; }))
        << "the sleep announced while the monitor had no thread";
    ASSERT_TRUE(logind.announce_sleep(false));
    ASSERT_TRUE(hvx::testing::eventually([&] { return events() == (std::vector<event>{event::sleep, event::wake}); }));
    m.reset();
    auto const messages = log.messages();
    auto logged = [&](const std::string& text) { return std::count(messages.begin(), messages.end(), text); };
    EXPECT_EQ(logged("No thread for the logind session watch (Resource temporarily unavailable): its sleep, wake and "
                     "session events wait for one"),
              1);
    EXPECT_EQ(logged("the logind session watch has its thread: what waited for it is taken up"), 1);
}

}  // namespace
