// The X11 screen source against a private Xvfb: the monitor in desktop
// coordinates, the window manager's client list, and the user's defaults
// changing with xrdb.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>

#include "common/testing/cadro_root_test.h"
#include "common/testing/thread_gate/thread_gate.h"
#include "common/util/async_job.h"
#include "platform/screens/screens.h"
#include "platform/x11/testing/x_session.hpp"

namespace hvx::platform::screens {
namespace {

using hvx::testing::eventually;

// Runs the X11 source against a session started anew for each test, while a second Xlib connection
// or xrdb plays the other programs on the desktop. Effects arrive asynchronously, so the tests
// poll with eventually instead of checking once.
class X11Screens : public hvx::testing::cadro_root_test {
protected:
    void SetUp() override {
        cadro_root_test::SetUp();
        // The session keeps its files under root(), so the base class is set up first and, in
        // TearDown, torn down last.
        session = std::make_unique<x11_testing::x_session>(root() / "x");
        ASSERT_TRUE(session->started());
    }
    void TearDown() override {
        session.reset();
        cadro_root_test::TearDown();
    }
    std::unique_ptr<x11_testing::x_session> session;
};

TEST_F(X11Screens, TheMonitorIsTheOnlyScreen) {
    auto const list = x11_source().screens();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].frame, (rect{0, 0, 1280, 1024}));
    EXPECT_EQ(list[0].root, (pixel_rect{0, 0, 1280, 1024}));
    EXPECT_EQ(list[0].name, "screen");
    EXPECT_EQ(list[0].scale, 1.0);
    Display* d = XOpenDisplay(session->display().c_str());
    ASSERT_NE(d, nullptr);
    // With True the atom is only looked up, not created: if no monitor had brought it into being,
    // the result would be None and the comparison would fail.
    EXPECT_EQ(list[0].number, static_cast<std::int64_t>(XInternAtom(d, "screen", True)));
    XCloseDisplay(d);
}

TEST_F(X11Screens, ResourceChangesAreUserDefaultsChanges) {
    // Atomic because the callback runs on the source's thread while the test reads the count.
    std::atomic<int> defaults{0};
    auto watch = x11_source().watch([&](change c) {
        if (c == change::user_defaults) ++defaults;
    });
    auto const file = root() / "resources";
    std::ofstream(file) << "Glarion.test: 1\n";
    ASSERT_TRUE(eventually([&] {
        if (defaults > 0) return true;
        // The merge is repeated on each attempt, so the test does not depend on the watch
        // listening before the first one.
        session->run("xrdb -merge " + file.string());
        return defaults > 0;
    }));
}

// A watch whose thread the system refuses (a task limit reached) throws nothing and is asked for
// again on the jobs' timer: the change made meanwhile comes once threads can be had.
TEST_F(X11Screens, AWatchRefusedItsThreadReportsOnceThreadsCanBeHad) {
    // The jobs' timer thread stands, as in a program that has run for a while.
    ASSERT_TRUE(hvx::testing::jobs_have_their_threads());
    hvx::testing::log_capture log(root() / "log");
    std::atomic<int> defaults{0};
    hvx::testing::ThreadGate gate;
    // Closed before watch is called, because that call is what asks for the thread.
    gate.Close();
    // Declared after the counter, so the subscription ends before the counter its callback uses is
    // destroyed.
    std::unique_ptr<subscription> watch;
    ASSERT_NO_THROW(watch = x11_source().watch([&](change c) {
        if (c == change::user_defaults) ++defaults;
    }));
    auto const file = root() / "resources";
    std::ofstream(file) << "Glarion.test: 1\n";
    // Merged only once, unlike in the test above: the notice awaited after the gate opens has to
    // come from this change.
    session->run("xrdb -merge " + file.string());
    EXPECT_EQ(defaults, 0);
    gate.Open();
    ASSERT_TRUE(eventually([&] { return defaults > 0; })) << "the change made while the watch had no thread";
    auto const messages = log.messages();
    // Exactly one message is expected, however often the thread was asked for in the meantime.
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "No thread for the screens' watch (Resource temporarily unavailable): the screen and "
                         "user-defaults changes wait for one"),
              1);
}

TEST_F(X11Screens, TheClientListWithProcessesAndNames) {
    EXPECT_FALSE(x11_source().windows(false)) << "no window manager, no client list";
    ASSERT_TRUE(session->start_window_manager());
    Display* d = XOpenDisplay(session->display().c_str());
    ASSERT_NE(d, nullptr);
    Window const w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 320, 200, 0, 0, 0);
    // Xlib takes format-32 property data as an array of long, which has 64 bits on 64-bit Linux,
    // so the pid is widened first.
    unsigned long const pid = static_cast<unsigned long>(getpid());
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XStoreName(d, w, "probe");
    XMapWindow(d, w);
    // Makes sure the server has the window, its properties and the map request before the polling
    // starts.
    XSync(d, False);
    std::optional<window_entry> found;
    auto remap = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    ASSERT_TRUE(eventually([&] {
        auto list = x11_source().windows(true);
        if (!list) return false;
        for (auto const& e : *list) {
            if (e.number == w && e.on_screen) found = e;
        }
        // Allows 300 ms between attempts, so the window manager has time to answer one map request
        // before the next.
        if (!found && std::chrono::steady_clock::now() > remap) {
            // Mapped while the window manager was still starting: ask again.
            XUnmapWindow(d, w);
            XMapWindow(d, w);
            XSync(d, False);
            remap = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        }
        return found.has_value();
    }));
    EXPECT_EQ(found->pid, getpid());
    EXPECT_EQ(found->name, "probe");
    EXPECT_EQ(found->bounds.width, 320);
    EXPECT_EQ(found->bounds.height, 200);
    XUnmapWindow(d, w);
    XSync(d, False);
    // The unmapped window has to leave the on-screen list. An unreadable list counts as not yet,
    // so losing the list cannot pass for the window's absence.
    ASSERT_TRUE(eventually([&] {
        auto list = x11_source().windows(true);
        if (!list) return false;
        for (auto const& e : *list) {
            if (e.number == w) return false;
        }
        return true;
    }));
    XCloseDisplay(d);
}

}  // namespace
}  // namespace hvx::platform::screens
