// The gesture triggers on a clock the test moves by hand: four-way swipes
// and clicks, continuous drags, volume steps, zoom and rotate, free movement
// with panning, and the presenter highlight's effect, cursor and clicks.
#include "agent/actions/tests/actions_testing.h"
#include "agent/actions/tests/route_recorder.h"
#include "agent/actions/triggers/gesture_triggers.h"
#include "agent/actions/triggers/key_triggers.h"
#include "common/ipc/tests/ipc_test_support.h"
#include "platform/input/fake_input.hpp"
#include "proto/hvx/protocol/glarion.pb.h"

#include <gtest/gtest.h>

namespace {

namespace dv = hvx::devices;
namespace co = hvx::devices::common_options;
using hvx::actions_testing::manual_clock;
using hvx::actions_testing::recording_engine;
using hvx::platform::input::fake_input;
using strings = std::vector<std::string>;

class gesture_triggers : public hvx::ipc_testing::router_test {
protected:
    // A four-way trigger whose slots type their own letter.
    std::unique_ptr<dv::gestures_4ways_trigger> four_ways(bool locked = false, std::int64_t pause = 0,
                                                          std::int64_t cooldown = 0) {
        std::array<dv::gestures_4ways_trigger::slot, 5> slots;
        char const* letters[] = {"l", "r", "u", "d", "c"};
        for (int i = 0; i < 5; ++i) {
            slots[i].trigger = std::make_unique<dv::keystroke_trigger>(strings{letters[i]});
            slots[i].pause_duration_ms = pause;
            slots[i].action_duration_ms = cooldown;
        }
        return std::make_unique<dv::gestures_4ways_trigger>(std::move(slots), locked);
    }
    std::string fired() {
        std::string keys;
        for (auto const& line : engine.actions()) {
            if (line.rfind("3 keys 0 ", 0) == 0) keys += line.substr(9);
        }
        return keys;
    }
    // A report every 10 ms.
    void move(dv::gestures_trigger& t, int dx, int dy, int times = 1, int ms = 10) {
        for (int i = 0; i < times; ++i) {
            clock.advance_ms(ms);
            t.on_move(static_cast<std::int16_t>(dx), static_cast<std::int16_t>(dy));
        }
    }

    recording_engine engine;
    manual_clock clock;
    fake_input input;
};

TEST(gesture_math, curve_and_dominant_axis) {
    EXPECT_EQ(dv::gesture_curve(20), 66);
    EXPECT_EQ(dv::gesture_curve(-20), -66);
    EXPECT_EQ(dv::gesture_curve(0), 0);
    int dx = 3, dy = 2;
    dv::dominant_axis(dx, dy);
    EXPECT_EQ(std::make_pair(dx, dy), std::make_pair(0, 0)) << "a ratio of 1.5 keeps nothing";
    dx = 4, dy = -2;
    dv::dominant_axis(dx, dy);
    EXPECT_EQ(std::make_pair(dx, dy), std::make_pair(4, 0));
}

TEST_F(gesture_triggers, a_gesture_whose_only_report_is_the_first_is_a_click) {
    auto t = four_ways();
    t->on_gesture_start();
    move(*t, 300, 0);
    clock.advance_ms(400);
    t->on_gesture_end(false);
    EXPECT_EQ(fired(), "c");
    EXPECT_EQ(engine.actions().front(), "3 keys 0 c");

    t->on_gesture_start();
    clock.advance_ms(600);
    t->on_gesture_end(false);
    t->on_gesture_start();
    t->on_gesture_end(true);
    EXPECT_EQ(fired(), "c") << "too long, or the wheel was used";
}

TEST_F(gesture_triggers, the_first_report_chooses_nothing_and_a_swipe_must_reach_251) {
    auto t = four_ways();
    t->on_gesture_start();
    move(*t, 20, 0);  // discarded
    move(*t, 20, 0);  // 66: chooses the horizontal axis, fires nothing
    move(*t, 3, 2);   // contributes nothing
    move(*t, 20, 0, 3);
    EXPECT_EQ(fired(), "") << "198 so far";
    move(*t, 20, 0);
    EXPECT_EQ(fired(), "r");
    t->on_gesture_end(false);
    EXPECT_EQ(fired(), "r") << "a gesture that moved is no click";
}

TEST_F(gesture_triggers, without_the_lock_the_axis_is_free_again_after_a_swipe) {
    auto t = four_ways();
    t->on_gesture_start();
    move(*t, 0, 0);
    move(*t, 20, 0, 5);  // right
    move(*t, 0, -20);    // choose vertical (up is negative on the device)
    move(*t, 0, -20, 4);
    EXPECT_EQ(fired(), "ru");

    auto locked = four_ways(true);
    engine.clear();
    locked->on_gesture_start();
    move(*locked, 0, 0);
    move(*locked, 20, 0, 5);
    move(*locked, 0, -20, 10);
    move(*locked, -20, 0, 5);
    EXPECT_EQ(fired(), "rl") << "only horizontal swipes while the button is held";
}

TEST_F(gesture_triggers, a_pause_window_swallows_the_same_direction_until_it_closes) {
    auto t = four_ways(false, 300);
    t->on_gesture_start();
    move(*t, 0, 0);
    move(*t, 20, 0, 5);
    EXPECT_EQ(fired(), "r");
    move(*t, 20, 0, 10, 100);
    EXPECT_EQ(fired(), "r") << "reports less than 300 ms apart are swallowed";
    move(*t, 20, 0, 1, 300);  // the window closes; this report counts again
    move(*t, 20, 0, 4);
    EXPECT_EQ(fired(), "rr");

    engine.clear();
    move(*t, -20, 0);  // leftward movement summing 50 ends the window
    move(*t, -20, 0, 5);
    EXPECT_EQ(fired(), "l");
}

TEST_F(gesture_triggers, continuous_drags_choose_an_axis_at_20_then_10_and_switch_at_50) {
    struct recorder : dv::gestures_continuous_trigger {
        strings calls;
        void on_horizontal(std::int16_t v) override { calls.push_back("h" + std::to_string(v)); }
        void on_vertical(std::int16_t v) override { calls.push_back("v" + std::to_string(v)); }
        void on_click() override { calls.push_back("click"); }
        void on_continuous_end() override { calls.push_back("end"); }
    } t;
    t.on_gesture_start();
    move(t, 0, 0);
    move(t, 19, 0);
    move(t, 1, 0);  // 20 within 501 ms
    move(t, 0, 30);
    move(t, 0, 30);  // 60 > 50: vertical
    t.on_gesture_end(false);
    EXPECT_EQ(t.calls, (strings{"h-1", "v-30", "end"}));

    t.calls.clear();
    t.on_gesture_start();
    clock.advance_ms(600);
    move(t, 0, 0);
    move(t, 0, -10);  // later 10 suffices
    clock.advance_ms(100);
    t.on_gesture_end(false);
    EXPECT_EQ(t.calls, (strings{"v10", "end"}));

    t.calls.clear();
    t.on_gesture_start();
    t.on_gesture_end(false);
    EXPECT_EQ(t.calls, strings{"click"});
}

TEST_F(gesture_triggers, volume_steps_at_a_vertical_sum_above_200) {
    dv::gestures_volume_control_trigger t("mouse");
    EXPECT_EQ(engine.actions(), (strings{"9 provider 0 mouse", "9 provider 0 mouse"}));
    engine.clear();
    t.on_gesture_start();
    move(t, 0, 0);
    move(t, 0, -100, 2);
    EXPECT_TRUE(engine.actions().empty()) << "200 is not enough";
    move(t, 0, -1);
    EXPECT_EQ(engine.actions(), (strings{"9 keys 0 AudioVolumeUp", "9 keys 1 AudioVolumeUp"}));
    move(t, 0, 201);
    EXPECT_EQ(engine.actions().back(), "9 keys 1 AudioVolumeDown");
    t.on_gesture_end(false);
}

TEST_F(gesture_triggers, changing_axis_pauses_zoom_and_rotate_for_300_ms) {
    dv::gestures_zoom_rotate_trigger t;
    t.on_gesture_start();
    move(t, 0, 0);
    move(t, 30, 0);  // rotate begins and changes
    std::size_t const rotating = input.gestures().size();
    EXPECT_EQ(rotating, 2u);
    move(t, 0, 60);  // vertical: the rotate ends
    EXPECT_EQ(input.gestures().size(), 3u);
    move(t, 0, 60, 5, 50);  // within 300 ms: ignored
    EXPECT_EQ(input.gestures().size(), 3u);
    move(t, 0, 60, 1, 60);  // 310 ms after the end: a zoom begins and changes
    EXPECT_EQ(input.gestures().size(), 5u);
    t.on_gesture_end(false);
    EXPECT_EQ(input.gestures().size(), 6u) << "the zoom ends with the gesture";
}

TEST_F(gesture_triggers, free_movement_starts_past_20_counts_and_pans_a_pixel_a_count) {
    dv::gestures_pan_trigger pan;
    pan.on_gesture_start();
    move(pan, 5, 5);  // discarded
    move(pan, 12, 16);
    EXPECT_TRUE(input.events().empty()) << "exactly 20 does not start moving";
    move(pan, 0, 1);
    EXPECT_EQ(input.events(), strings{"pixels -1 0"}) << "(12, 17) is past 20";
    move(pan, 12, -17);
    EXPECT_EQ(input.events().back(), "pixels 17 -12");
    pan.on_gesture_end(false);

    input.clear();
    pan.on_gesture_start();
    clock.advance_ms(200);
    pan.on_gesture_end(false);
    EXPECT_EQ(input.events(), strings{"gesture"}) << "a quick click is a smart zoom";
}

// --- the presenter highlight ---------------------------------------------------------

class highlight : public gesture_triggers {
protected:
    static co::glarion_settings settings(std::vector<co::glarion_effect> selected, co::glarion_effect current) {
        co::glarion_settings s;
        s.selected_effects = std::move(selected);
        s.current_effect = current;
        return s;
    }
    void SetUp() override {
        gesture_triggers::SetUp();
        recorder = std::make_unique<hvx::actions_testing::route_recorder>(
            strings{dv::glarion_routes::start_effect, dv::glarion_routes::stop_effect,
                    dv::glarion_routes::change_effect, dv::glarion_routes::set_cursor_position,
                    dv::glarion_routes::settings});
    }
    void TearDown() override {
        recorder.reset();
        gesture_triggers::TearDown();
    }
    std::unique_ptr<hvx::actions_testing::route_recorder> recorder;

    std::vector<std::pair<int, int>> cursor_moves() {
        std::vector<std::pair<int, int>> moves;
        for (auto const& m : recorder->messages()) {
            hvx::protocol::graphics::GlarionCursorPosition p;
            if (m.path() == dv::glarion_routes::set_cursor_position && m.payload().UnpackTo(&p)) {
                moves.emplace_back(p.dx(), p.dy());
            }
        }
        return moves;
    }
};

TEST_F(highlight, movements_are_merged_for_15_ms_and_flushed_every_90_ms) {
    dv::glarion_trigger t(settings({co::glarion_laser}, co::glarion_laser), nullptr);
    t.on_gesture_start();
    move(t, 0, 0, 1, 3);
    move(t, 30, 0, 1, 3);  // past 20: the effect starts, the movement goes out
    move(t, 1, 2, 3, 3);   // 3 ms apart: pending
    ASSERT_TRUE(recorder->wait_for(2));
    EXPECT_EQ(cursor_moves(), (std::vector<std::pair<int, int>>{{30, 0}}));
    move(t, 1, 0, 1, 6);  // 15 ms after the last send
    ASSERT_TRUE(recorder->wait_for(3));
    EXPECT_EQ(cursor_moves().back(), std::make_pair(4, 6));
    move(t, 2, 2, 1, 3);
    clock.advance_ms(90);  // the flush
    ASSERT_TRUE(recorder->wait_for(4));
    EXPECT_EQ(cursor_moves().back(), std::make_pair(2, 2));
    t.on_gesture_end(false);
    ASSERT_TRUE(recorder->wait_for(5));
    EXPECT_EQ(recorder->seen(),
              (strings{"SET /internal/glarion/start_effect", "SET /internal/glarion/set_cursor_position",
                       "SET /internal/glarion/set_cursor_position", "SET /internal/glarion/set_cursor_position",
                       "SET /internal/glarion/stop_effect"}));
    clock.advance_ms(500);
    EXPECT_EQ(recorder->seen().size(), 5u) << "no flush after the end";
}

TEST_F(highlight, one_effect_at_a_time_across_remotes) {
    dv::glarion_trigger first(settings({co::glarion_laser}, co::glarion_laser), nullptr);
    dv::glarion_trigger second(settings({co::glarion_vignette}, co::glarion_vignette), nullptr);
    first.on_gesture_start();
    move(first, 0, 0);
    move(first, 30, 0);
    second.on_gesture_start();
    move(second, 0, 0);
    move(second, 30, 0);
    move(second, 30, 0, 3, 20);
    ASSERT_TRUE(recorder->wait_for(2));
    drain_main_loop();
    EXPECT_EQ(recorder->seen(),
              (strings{"SET /internal/glarion/start_effect", "SET /internal/glarion/set_cursor_position"}))
        << "the second remote sends no start and no cursor";
    second.on_gesture_end(false);
    first.on_gesture_end(false);
}

TEST_F(highlight, a_double_click_changes_to_the_next_selected_effect) {
    std::vector<co::glarion_effect> changed;
    dv::glarion_trigger t(settings({co::glarion_vignette, co::glarion_laser}, co::glarion_laser),
                          [&](co::glarion_effect e) { changed.push_back(e); });
    auto click = [&](int ms_before) {
        clock.advance_ms(ms_before);
        t.on_gesture_start();
        t.on_gesture_end(false);
    };
    click(0);
    click(400);
    EXPECT_EQ(changed, std::vector<co::glarion_effect>{co::glarion_vignette}) << "after the last, the first";
    click(400);
    EXPECT_EQ(changed.size(), 1u) << "a third click begins a new pair";
    click(400);
    EXPECT_EQ(changed, (std::vector<co::glarion_effect>{co::glarion_vignette, co::glarion_laser}));
    click(600);
    click(600);
    EXPECT_EQ(changed.size(), 2u) << "600 ms apart never";
    ASSERT_TRUE(recorder->wait_for(2));
    hvx::protocol::graphics::GlarionChangeEffect first_change;
    ASSERT_TRUE(recorder->messages()[0].payload().UnpackTo(&first_change));
    EXPECT_EQ(first_change.next_effect(), hvx::protocol::graphics::VIGNETTE);
    EXPECT_EQ(first_change.current_settings().current_effect(), hvx::protocol::graphics::LASER);
}

TEST_F(highlight, settings_reach_a_running_effect) {
    dv::glarion_trigger t(settings({co::glarion_laser}, co::glarion_laser), nullptr);
    t.update_settings(settings({co::glarion_magnifier}, co::glarion_magnifier));
    t.on_gesture_start();
    move(t, 0, 0);
    move(t, 30, 0);
    t.update_settings(settings({co::glarion_vignette}, co::glarion_vignette));
    ASSERT_TRUE(recorder->wait_for(3));
    auto const messages = recorder->messages();
    hvx::protocol::graphics::GlarionParams started, updated;
    ASSERT_TRUE(messages[0].payload().UnpackTo(&started));
    EXPECT_EQ(started.current_effect(), hvx::protocol::graphics::MAGNIFIER) << "the settings at the start";
    EXPECT_EQ(messages[2].path(), dv::glarion_routes::settings);
    ASSERT_TRUE(messages[2].payload().UnpackTo(&updated));
    EXPECT_EQ(updated.current_effect(), hvx::protocol::graphics::VIGNETTE);
    t.on_gesture_end(false);
}

TEST(next_effect, follows_the_current_one_in_the_selected_effects) {
    struct row {
        std::vector<co::glarion_effect> selected;
        std::optional<co::glarion_effect> current;
        std::int32_t next;
    };
    for (auto const& r : {row{{co::glarion_vignette, co::glarion_laser}, co::glarion_laser, 1},
                          row{{co::glarion_vignette, co::glarion_laser}, co::glarion_magnifier, 1},
                          row{{co::glarion_vignette, co::glarion_laser}, co::glarion_vignette, 3},
                          row{{co::glarion_vignette, co::glarion_laser}, std::nullopt, 1},
                          row{{}, co::glarion_laser, 0}}) {
        co::glarion_settings s;
        s.selected_effects = r.selected;
        s.current_effect = r.current;
        EXPECT_EQ(co::next_glarion_effect(co::to_proto_glarion_params(s)), r.next);
    }
    EXPECT_EQ(co::next_glarion_effect(co::to_proto_glarion_params({})), 0) << "no selected effects";
    EXPECT_EQ(co::to_glarion_effect(7), co::glarion_none);
}

}  // namespace
