// The input event tracker on a fake event tap: the event mask it asks for,
// the records it makes of each event type, and when it does not run.
#include "provider/input_tracker/input_event_tracker.h"

#include "platform/input/fake_event_tap.hpp"
#include "platform/peer_identity/tests/logged_root_test.h"
#include "platform/queries/fake_window_system.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

namespace hvx::input_tracker {
namespace {

namespace pi = hvx::platform::input;
namespace tap_type = hvx::platform::input::tap_type;

// What the callbacks received, one text per record: "key 56 1", "move 3 -2",
// "scroll 0 -1.5", "button 6 1".
class recorder {
public:
    input_event_tracker::keyboard_callback keyboard() {
        return [this](keyboard_event const& e) {
            add("key " + std::to_string(e.key_code) + " " + std::to_string(e.pressed));
        };
    }
    input_event_tracker::mouse_callback mouse() {
        return [this](mouse_event const& e) {
            std::string text;
            if (e.move) text += "move " + std::to_string(e.move->dx) + " " + std::to_string(e.move->dy);
            if (e.scroll) text += "scroll " + number(e.scroll->first) + " " + number(e.scroll->second);
            if (e.button) text += "button " + std::to_string(e.button->number) + " " + std::to_string(e.button->pressed);
            add(text);
        };
    }
    std::vector<std::string> records() {
        std::lock_guard lock(mutex_);
        return records_;
    }

private:
    static std::string number(float value) {
        if (value == 0) return std::signbit(value) ? "-0" : "0";
        char text[32];
        std::snprintf(text, sizeof text, "%g", value);
        return text;
    }
    void add(std::string text) {
        std::lock_guard lock(mutex_);
        records_.push_back(std::move(text));
    }
    std::mutex mutex_;
    std::vector<std::string> records_;
};

pi::tap_event event_of(int type) {
    pi::tap_event e;
    e.type = type;
    return e;
}

class input_tracker_test : public hvx::testing::logged_root_test {
protected:
    hvx::platform::desktop::fake_window_system desktop;
    pi::fake_tap_source taps;
    recorder seen;

    // Hands the events to the tap and waits until the tracker has had them.
    void emit(std::vector<pi::tap_event> const& events) {
        for (auto const& e : events) taps.emit(e);
        ASSERT_TRUE(taps.wait_delivered());
    }
};

TEST(input_tracker_mask, keyboard_moved_wheel_and_buttons_have_their_mask_words) {
    EXPECT_EQ(input_event_tracker_osx::event_mask(true, false, 0), 0x1C00u);
    EXPECT_EQ(input_event_tracker_osx::event_mask(false, true, track_mouse_moved), 0x20u);
    EXPECT_EQ(input_event_tracker_osx::event_mask(false, true, track_scroll_wheel), 0x400000u);
    EXPECT_EQ(input_event_tracker_osx::event_mask(false, true, track_mouse_buttons), 0x600001Eu);
    EXPECT_EQ(input_event_tracker_osx::event_mask(true, true, 7), 0x1C00u | 0x20u | 0x400000u | 0x600001Eu);
    // A mouse selection without a mouse callback selects nothing.
    EXPECT_EQ(input_event_tracker_osx::event_mask(false, false, 7), 0u);
}

TEST_F(input_tracker_test, a_keyboard_only_tracker_taps_key_events_alone) {
    auto tracker = input_event_tracker_osx::create(seen.keyboard(), nullptr, 0);
    ASSERT_TRUE(tracker->is_running());
    EXPECT_EQ(taps.masks(), std::vector<std::uint64_t>{0x1C00});

    auto down = event_of(tap_type::key_down);
    down.key_code = 126;
    auto up = event_of(tap_type::key_up);
    up.key_code = 126;
    auto move = event_of(tap_type::mouse_moved);
    move.delta_x = 5;
    emit({down, move, up, event_of(tap_type::left_mouse_down)});
    EXPECT_EQ(seen.records(), (std::vector<std::string>{"key 126 1", "key 126 0"}));
}

TEST_F(input_tracker_test, selection_four_brings_clicks_and_keys_but_no_movements_or_wheel_turns) {
    auto tracker = input_event_tracker_osx::create(seen.keyboard(), seen.mouse(), track_mouse_buttons);
    ASSERT_TRUE(tracker->is_running());
    auto move = event_of(tap_type::mouse_moved);
    move.delta_x = 5;
    auto wheel = event_of(tap_type::scroll_wheel);
    wheel.scroll_axis1 = 1;
    auto key = event_of(tap_type::key_down);
    key.key_code = 0;
    emit({move, wheel, event_of(tap_type::left_mouse_down), event_of(tap_type::left_mouse_up), key});
    EXPECT_EQ(seen.records(), (std::vector<std::string>{"button 1 1", "button 1 0", "key 0 1"}));
}

TEST_F(input_tracker_test, modifier_keys_report_the_state_of_their_own_flag) {
    auto tracker = input_event_tracker_osx::create(seen.keyboard(), nullptr, 0);
    struct row {
        std::uint16_t code;
        std::uint64_t flags;
    } const rows[] = {
        {56, 0x20000}, {56, 0},             // Shift down, up
        {60, 0x20000},                      // right Shift with shift set
        {57, 0x10000}, {57, 0},             // Caps Lock on, off
        {58, 0x80000}, {61, 0x20000},       // Option; right Option while only shift is set
        {59, 0x40000}, {62, 0x40000},       // Control, right Control
        {63, 0x800000},                     // Function
        {55, 0x100000}, {54, 0x100000},     // Command, right Command
        {0, 0x20000},                       // a flags change of a key that is no modifier
    };
    std::vector<pi::tap_event> events;
    for (auto const& r : rows) {
        auto e = event_of(tap_type::flags_changed);
        e.key_code = r.code;
        e.flags = r.flags;
        events.push_back(e);
    }
    emit(events);
    EXPECT_EQ(seen.records(), (std::vector<std::string>{"key 56 1", "key 56 0", "key 60 1", "key 57 1", "key 57 0",
                                                        "key 58 1", "key 61 0", "key 59 1", "key 62 1", "key 63 1",
                                                        "key 55 1", "key 54 1", "key 0 0"}));
}

TEST_F(input_tracker_test, mouse_records_number_buttons_and_drop_empty_movements) {
    auto tracker = input_event_tracker_osx::create(nullptr, seen.mouse(), 7);
    std::vector<pi::tap_event> events;
    auto still = event_of(tap_type::mouse_moved);
    events.push_back(still);  // both deltas 0: nothing
    auto move = event_of(tap_type::mouse_moved);
    move.delta_x = 3;
    move.delta_y = -2;
    events.push_back(move);
    auto sideways = event_of(tap_type::scroll_wheel);
    sideways.scroll_axis2 = 1.5;
    events.push_back(sideways);
    auto up = event_of(tap_type::scroll_wheel);
    up.scroll_axis1 = 1;
    events.push_back(up);
    events.push_back(event_of(tap_type::scroll_wheel));  // no turn: nothing
    struct button {
        int type;
        std::int64_t number;
    } const buttons[] = {{tap_type::right_mouse_down, 1}, {tap_type::other_mouse_up, 2}, {tap_type::other_mouse_down, 3},
                         {tap_type::other_mouse_down, 4}, {tap_type::other_mouse_down, 5},
                         {tap_type::other_mouse_up, 9}};
    for (auto const& b : buttons) {
        auto e = event_of(b.type);
        e.button_number = b.number;
        events.push_back(e);
    }
    emit(events);
    EXPECT_EQ(seen.records(),
              (std::vector<std::string>{"move 3 -2", "scroll 0 -1.5", "scroll 1 0", "button 2 1", "button 3 0",
                                        "button 4 1", "button 5 1", "button 6 1", "button 6 0"}));
}

TEST_F(input_tracker_test, a_tap_disabled_for_taking_too_long_is_enabled_again_and_sends_nothing) {
    auto tracker = input_event_tracker_osx::create(seen.keyboard(), seen.mouse(), 7);
    emit({event_of(tap_type::tap_disabled_by_timeout)});
    EXPECT_EQ(taps.enables(), 1);
    EXPECT_TRUE(seen.records().empty());
}

TEST_F(input_tracker_test, without_accessibility_trust_the_tracker_exists_but_does_not_run) {
    desktop.trusted = false;
    auto tracker = input_event_tracker_osx::create(seen.keyboard(), seen.mouse(), 7);
    EXPECT_FALSE(tracker->is_running());
    EXPECT_TRUE(taps.masks().empty());
    EXPECT_TRUE(wait_for_log(
        "[input_event_tracker_osx] Accessibility permissions are not granted, input event tracking is disabled"));
}

TEST_F(input_tracker_test, a_refused_tap_and_an_empty_mask_leave_the_tracker_stopped) {
    taps.refuse = true;
    auto refused = input_event_tracker_osx::create(seen.keyboard(), nullptr, 0);
    EXPECT_FALSE(refused->is_running());
    EXPECT_TRUE(wait_for_log("[input_event_tracker_osx] Failed to create tap event, check Accessibility permissions"));

    taps.refuse = false;
    auto empty = input_event_tracker_osx::create(nullptr, seen.mouse(), 0);
    EXPECT_FALSE(empty->is_running());
    EXPECT_EQ(taps.masks().size(), 1u);  // only the refused one was asked for
}

TEST_F(input_tracker_test, no_callback_runs_after_the_tracker_is_destroyed) {
    auto tracker = input_event_tracker_osx::create(seen.keyboard(), nullptr, 0);
    ASSERT_EQ(taps.running(), 1);
    tracker.reset();
    EXPECT_EQ(taps.running(), 0);
    auto key = event_of(tap_type::key_down);
    taps.emit(key);
    EXPECT_TRUE(seen.records().empty());
}

}  // namespace
}  // namespace hvx::input_tracker
