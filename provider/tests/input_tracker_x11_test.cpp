// The input event tracker on a private Xvfb, driven by xdotool through
// XTest: XInput 2 raw events back as macOS key codes, modifier flags, button
// numbers, wheel turns and movements.
#include "provider/input_tracker/input_event_tracker.h"

#include "common/testing/thread_gate/thread_gate.h"
#include "platform/input/input_events.hpp"
#include "platform/peer_identity/tests/logged_root_test.h"
#include "platform/x11/testing/x_session.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

namespace hvx::input_tracker {
namespace {

using hvx::testing::eventually;
using strings = std::vector<std::string>;

class input_tracker_x11 : public hvx::testing::logged_root_test {
protected:
    void SetUp() override {
        logged_root_test::SetUp();
        session = std::make_unique<hvx::x11_testing::x_session>(root() / "x");
        ASSERT_TRUE(session->started());
    }
    void TearDown() override {
        session.reset();
        logged_root_test::TearDown();
    }

    input_event_tracker::keyboard_callback keyboard() {
        return [this](keyboard_event const& e) {
            add("key " + std::to_string(e.key_code) + " " + std::to_string(e.pressed));
        };
    }
    input_event_tracker::mouse_callback mouse() {
        return [this](mouse_event const& e) {
            char text[96] = "";
            if (e.move) std::snprintf(text, sizeof text, "move %d %d", e.move->dx, e.move->dy);
            if (e.scroll) std::snprintf(text, sizeof text, "scroll %g %g", e.scroll->first, e.scroll->second);
            if (e.button) std::snprintf(text, sizeof text, "button %d %d", e.button->number, e.button->pressed);
            add(text);
        };
    }
    void xdotool(std::string const& arguments) { ASSERT_EQ(session->run("xdotool " + arguments), 0) << arguments; }
    // Waits until n records have come, and answers them.
    strings records_after(std::size_t n) {
        eventually([&] {
            std::lock_guard lock(mutex);
            return records.size() >= n;
        });
        std::lock_guard lock(mutex);
        return records;
    }

    std::unique_ptr<hvx::x11_testing::x_session> session;

private:
    void add(std::string text) {
        std::lock_guard lock(mutex);
        records.push_back(std::move(text));
    }
    std::mutex mutex;
    strings records;
};

TEST_F(input_tracker_x11, modifier_and_arrow_keys_come_as_their_macos_codes) {
    auto tracker = input_event_tracker_osx::create(keyboard(), nullptr, 0);
    ASSERT_TRUE(tracker->is_running());
    xdotool("keydown Shift_L keyup Shift_L key Up key Caps_Lock key Caps_Lock key p");
    EXPECT_EQ(records_after(8), (strings{"key 56 1", "key 56 0", "key 126 1", "key 126 0", "key 57 1", "key 57 0",
                                        "key 35 1", "key 35 0"}));
}

TEST_F(input_tracker_x11, selection_four_hears_clicks_and_keys_but_no_movements) {
    auto tracker = input_event_tracker_osx::create(keyboard(), mouse(), track_mouse_buttons);
    ASSERT_TRUE(tracker->is_running());
    xdotool("mousemove 200 150 click 1 click 4 key a");
    EXPECT_EQ(records_after(4), (strings{"button 1 1", "button 1 0", "key 0 1", "key 0 0"}));
}

TEST_F(input_tracker_x11, buttons_and_wheels_are_numbered_as_on_the_mac) {
    auto tracker = input_event_tracker_osx::create(nullptr, mouse(), track_scroll_wheel | track_mouse_buttons);
    ASSERT_TRUE(tracker->is_running());
    xdotool("click 3 click 2 click 8 click 9 click 10 click 4 click 5 click 6 click 7");
    EXPECT_EQ(records_after(14), (strings{"button 2 1", "button 2 0", "button 3 1", "button 3 0", "button 4 1",
                                         "button 4 0", "button 5 1", "button 5 0", "button 6 1", "button 6 0",
                                         "scroll 1 0", "scroll -1 0", "scroll 0 -1", "scroll 0 1"}));
}

TEST_F(input_tracker_x11, movements_are_the_pointers_change_relative_or_absolute) {
    session->move_pointer(100, 100);  // a warp: no movement of a device
    auto tracker = input_event_tracker_osx::create(nullptr, mouse(), track_mouse_moved);
    ASSERT_TRUE(tracker->is_running());
    xdotool("mousemove_relative -- -10 25");
    ASSERT_EQ(records_after(1), (strings{"move -10 25"}));
    // An absolute movement of the XTest pointer, as synthesised input posts it.
    auto sink = hvx::platform::input::x11_backend().open();
    ASSERT_NE(sink, nullptr);
    ASSERT_TRUE(sink->move_pointer({120, 150}));
    EXPECT_EQ(records_after(2), (strings{"move -10 25", "move 30 25"}));
}

TEST_F(input_tracker_x11, without_a_display_the_tap_is_refused) {
    session.reset();
    std::string const display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    ::unsetenv("DISPLAY");
    auto tracker = input_event_tracker_osx::create(keyboard(), nullptr, 0);
    if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
    EXPECT_FALSE(tracker->is_running());
    EXPECT_TRUE(wait_for_log("[input_event_tracker_osx] Failed to create tap event, check Accessibility permissions"));
}

// A tap whose thread the system refuses (a task limit reached) leaves a tracker that does not
// run, at once and without waiting for the thread; the refusal is told once for the spell, and
// the tracker made once threads can be had hears the keys.
TEST_F(input_tracker_x11, a_tap_refused_its_thread_does_not_run_and_the_next_tracker_does) {
    hvx::testing::ThreadGate gate;
    gate.Close();
    for (int i = 0; i < 2; ++i) {
        auto tracker = input_event_tracker_osx::create(keyboard(), mouse(), track_mouse_buttons);
        EXPECT_FALSE(tracker->is_running());
    }
    gate.Open();
    auto tracker = input_event_tracker_osx::create(keyboard(), nullptr, 0);
    ASSERT_TRUE(tracker->is_running());
    xdotool("key p");
    EXPECT_EQ(records_after(2), (strings{"key 35 1", "key 35 0"}));
    std::string const refused =
        "[input_event_tracker_osx] No thread for the event tap (Resource temporarily unavailable): input event "
        "tracking is disabled";
    auto const text = log_text();
    auto const first = text.find(refused);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(refused, first + 1), std::string::npos) << text;
}

}  // namespace
}  // namespace hvx::input_tracker
