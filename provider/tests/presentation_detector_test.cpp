// The presentation detector over the foreground watcher, a fake window
// system and fake screens, with real processes in application bundles (the
// watcher names an application by the bundle of its executable): which
// contexts it keeps as applications come to the front, and the one report of
// each start and end.
#include "provider/presentation/presentation_detector.h"

#include "agent/actions/foreground/foreground_app_watcher.h"
#include "common/testing/test_process.h"
#include "platform/log_stream/fake_log_source.hpp"
#include "platform/peer_identity/tests/logged_root_test.h"
#include "platform/queries/fake_window_system.h"
#include "platform/screens/fake_screens.h"

#include <gtest/gtest.h>

#include <mutex>

namespace hvx::presentation {
namespace {

namespace desktop = hvx::platform::desktop;
namespace screens = hvx::platform::screens;
using hvx::testing::eventually;

constexpr std::int64_t first_screen = 500;

desktop::app_window window(std::uint32_t id, std::string title, desktop::window_frame frame = {100, 100, 800, 600}) {
    desktop::app_window w;
    w.id = id;
    w.title = std::move(title);
    w.frame = frame;
    return w;
}

constexpr desktop::window_frame whole_screen{0, 0, 1920, 1080};

struct report {
    pid_t pid;
    bool presenting;
    std::int32_t screen;
};

class presentation_detector_test : public hvx::testing::logged_root_test {
protected:
    void SetUp() override {
        logged_root_test::SetUp();
        fake_screens.set_screens(screens::fake_screens::side_by_side(1, 1920, 1080, 1.0, first_screen));
        screens::install(&fake_screens);
        hvx::util::set_frontmost_app_source([] { return hvx::input_tracker::current_frontmost_application(); });
        hvx::input_tracker::foreground_app_watcher::create();
    }
    void TearDown() override {
        presentation_detector::release();
        hvx::input_tracker::foreground_app_watcher::release();
        hvx::util::set_frontmost_app_source(nullptr);
        processes.clear();
        screens::install(nullptr);
        logged_root_test::TearDown();
    }

    // A process of an application bundle with that identifier.
    pid_t start_app(std::string const& name, std::string const& bundle_id) {
        auto const bundle = apps() / (name + ".app");
        auto const program = bundle / "Contents" / "MacOS" / name;
        std::filesystem::create_directories(program.parent_path());
        std::filesystem::copy_file("/bin/sleep", program);
        hvx::testing::write_file(bundle / "Contents" / "Info.plist",
                                 "<plist><dict><key>CFBundleIdentifier</key><string>" + bundle_id +
                                     "</string><key>CFBundleName</key><string>" + name + "</string></dict></plist>");
        processes.push_back(std::make_unique<hvx::testing::test_process>(std::vector<std::string>{program, "600"}));
        return processes.back()->pid();
    }
    void bring_to_front(pid_t pid, desktop::window_id id) {
        windows.activate(desktop::front_window{pid, id});
        ASSERT_TRUE(eventually([&] { return hvx::util::frontmost_app().pid == pid; }));
    }
    void start_detector() {
        presentation_detector::create(
            [this](presentation_state const& state) {
                std::lock_guard lock(mutex);
                reports.push_back({state.application.pid, state.presenting, state.audience_screen_number});
            },
            std::chrono::milliseconds(50));
    }
    std::vector<report> reports_after(std::size_t n) {
        eventually([&] {
            std::lock_guard lock(mutex);
            return reports.size() >= n;
        });
        std::lock_guard lock(mutex);
        return reports;
    }
    // Waits until the detector answers for the frontmost application.
    bool has_context_for(pid_t pid) {
        return eventually([&] { return presentation_detector::instance()->current_state().application.pid == pid; });
    }

    desktop::fake_window_system windows;
    screens::fake_screens fake_screens;
    hvx::platform::log_stream::fake_log_source logs;
    std::vector<std::unique_ptr<hvx::testing::test_process>> processes;
    std::mutex mutex;
    std::vector<report> reports;
};

TEST_F(presentation_detector_test, a_presentation_in_the_background_is_still_followed_to_its_end) {
    pid_t const keynote = start_app("Keynote", "com.apple.Keynote");
    pid_t const safari = start_app("Safari", "com.apple.Safari");
    windows.set_app_windows(keynote, {window(1, "Q3.key")});
    windows.set_app_windows(safari, {window(5, "Start Page")});
    bring_to_front(keynote, 1);
    start_detector();
    ASSERT_TRUE(has_context_for(keynote));

    windows.set_app_windows(keynote, {window(1, "Q3.key"), window(2, "", whole_screen)});
    auto seen = reports_after(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].pid, keynote);
    EXPECT_TRUE(seen[0].presenting);
    EXPECT_EQ(seen[0].screen, first_screen);

    bring_to_front(safari, 5);
    ASSERT_TRUE(has_context_for(safari));
    windows.set_app_windows(keynote, {window(1, "Q3.key")});
    seen = reports_after(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].pid, keynote);
    EXPECT_FALSE(seen[1].presenting);
}

TEST_F(presentation_detector_test, a_context_that_does_not_present_goes_when_another_application_comes_to_the_front) {
    pid_t const keynote = start_app("Keynote", "com.apple.Keynote");
    pid_t const safari = start_app("Safari", "com.apple.Safari");
    windows.set_app_windows(keynote, {window(1, "Q3.key")});
    windows.set_app_windows(safari, {window(5, "Start Page")});
    bring_to_front(keynote, 1);
    start_detector();
    ASSERT_TRUE(has_context_for(keynote));
    bring_to_front(safari, 5);
    ASSERT_TRUE(has_context_for(safari));

    // Keynote's show would come first in a poll that still had its context.
    windows.set_app_windows(keynote, {window(1, "Q3.key"), window(2, "", whole_screen)});
    desktop::app_window show = window(6, "", whole_screen);
    show.full_screen = true;
    windows.set_app_windows(safari, {show});
    auto const seen = reports_after(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].pid, safari);
}

TEST_F(presentation_detector_test, an_unrecognised_application_in_front_has_a_blank_state) {
    pid_t const keynote = start_app("Keynote", "com.apple.Keynote");
    pid_t const editor = start_app("TextEdit", "com.apple.TextEdit");
    windows.set_app_windows(keynote, {window(1, "Q3.key"), window(2, "", whole_screen)});
    bring_to_front(keynote, 1);
    start_detector();
    ASSERT_EQ(reports_after(1).size(), 1u);

    // The presenting context stays while the editor is in front.
    bring_to_front(editor, 9);
    auto state = presentation_detector::instance()->current_state();
    EXPECT_EQ(state.application.pid, 0);
    EXPECT_EQ(state.audience_screen_number, -1);
    EXPECT_FALSE(state.presenting);
    presentation_detector::instance()->mark_start_requested(hvx::util::frontmost_app());  // no context: nothing

    windows.set_app_windows(keynote, {window(1, "Q3.key")});
    auto const seen = reports_after(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].pid, keynote);
    EXPECT_FALSE(seen[1].presenting);
}

}  // namespace
}  // namespace hvx::presentation
