// The highlight manager's rules (cycling, clamping, settings, the stop step
// and the focus screen) against a recording bridge.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manager/highlight_manager_osx.h"

namespace hvx::highlights {
namespace {

class recording_bridge : public controller_bridge {
public:
    util::dictionary get_settings() override { return {}; }
    void set_settings(float laser, float vignette, float magnifier, std::uint32_t laser_color,
                      std::uint32_t vignette_color, std::uint32_t magnifier_color, std::uint32_t outline,
                      bool laser_freeze, bool vignette_freeze, bool magnifier_freeze, bool recenter) override {
        calls.push_back("set_settings");
        last = {laser,          vignette,          magnifier,           laser_color, vignette_color, magnifier_color,
                outline,        laser_freeze,      vignette_freeze,     magnifier_freeze, recenter};
    }
    void start_vignette() override { calls.push_back("start_vignette"); }
    void start_laser() override { calls.push_back("start_laser"); }
    void start_magnifier() override { calls.push_back("start_magnifier"); }
    void start_no_highlight() override { calls.push_back("start_no_highlight"); }
    void stop_current_feature() override { calls.push_back("stop_current_feature"); }
    void on_raw_x_y(int dx, int dy) override { calls.push_back("on_raw_x_y " + std::to_string(dx) + " " + std::to_string(dy)); }
    void set_cursor_following(bool following) override { following_.push_back(following); }
    void start_focus_screen() override { calls.push_back("start_focus_screen"); }
    void recenter_highlight() override { calls.push_back("recenter_highlight"); }
    bool is_focus_screen_active() override { return focus_active; }

    struct values {
        float laser, vignette, magnifier;
        std::uint32_t laser_color, vignette_color, magnifier_color, outline;
        bool laser_freeze, vignette_freeze, magnifier_freeze, recenter;
    } last{};
    std::vector<std::string> calls;
    std::vector<bool> following_;
    bool focus_active = false;
};

class ManagerTest : public ::testing::Test {
protected:
    ManagerTest() : manager([this] { return bridge; }) { manager.initialize(nullptr); }

    std::vector<std::string> calls_after(std::size_t from) const {
        return std::vector<std::string>(bridge->calls.begin() + static_cast<long>(from), bridge->calls.end());
    }
    void set_list(std::vector<EffectType> list, EffectType current) {
        auto s = manager.get_highlights_settings();
        s.effects = std::move(list);
        s.current_effect = current;
        manager.set_highlights_settings(s);
    }

    std::shared_ptr<recording_bridge> bridge = std::make_shared<recording_bridge>();
    highlight_manager_osx manager;
};

TEST_F(ManagerTest, ANewManagerHoldsTheDefaults) {
    auto const s = highlight_manager::get_default_highlights_settings();
    EXPECT_EQ(s.vignette, (EffectSettings{40, 0xB2000000, 0, true, false}));
    EXPECT_EQ(s.magnifier, (EffectSettings{40, 0xFFFFFFFF, 0xFF000000, true, false}));
    EXPECT_EQ(s.laser, (EffectSettings{4, 0xFFFF0900, 0, true, false}));
    EXPECT_FALSE(s.recenter);
    EXPECT_EQ(s.current_effect, effect_vignette);
    EXPECT_EQ(s.effects, (std::vector<EffectType>{effect_vignette, effect_magnifier, effect_circle}));
    EXPECT_EQ(manager.get_highlights_settings(), s);
    // initialize hands the settings to the controller.
    ASSERT_EQ(bridge->calls, std::vector<std::string>{"set_settings"});
    EXPECT_EQ(bridge->last.laser, 4);
    EXPECT_EQ(bridge->last.vignette_color, 0xB2000000u);
    EXPECT_EQ(bridge->last.outline, 0xFF000000u);
}

TEST_F(ManagerTest, EffectNames) {
    struct row {
        int value;
        const char* name;
    } const rows[] = {{0, "effect_none"},      {1, "effect_vignette"},     {2, "effect_magnifier"},
                      {3, "effect_circle"},    {4, "effect_focus_screen"}, {7, ""},
                      {-1, ""}};
    for (auto const& r : rows) {
        EXPECT_EQ(highlight_manager::get_highlight_effect_name(static_cast<EffectType>(r.value)), r.name) << r.value;
    }
}

TEST_F(ManagerTest, DiametersAreClampedPerEffect) {
    struct row {
        const char* effect;
        float written;
        float stored;
    } const rows[] = {
        {"laser", 0.5f, 1},      {"laser", 30, 25},     {"laser", 12, 12},       {"vignette", 100, 80},
        {"vignette", 5, 10},     {"vignette", 33, 33},  {"magnifier", 5, 10},    {"magnifier", 81, 80},
    };
    for (auto const& r : rows) {
        std::string const effect = r.effect;
        if (effect == "laser") manager.set_laser_diameter(r.written);
        if (effect == "vignette") manager.set_vignette_diameter(r.written);
        if (effect == "magnifier") manager.set_magnifier_diameter(r.written);
        auto const s = manager.get_highlights_settings();
        float const stored = effect == "laser" ? s.laser.diameter : effect == "vignette" ? s.vignette.diameter
                                                                                           : s.magnifier.diameter;
        EXPECT_EQ(stored, r.stored) << r.effect << " " << r.written;
    }
}

TEST_F(ManagerTest, TheCycleListDecidesTheCurrentEffect) {
    set_list({}, effect_magnifier);
    EXPECT_EQ(manager.get_effect(), effect_none);
    set_list({effect_circle, effect_vignette}, effect_magnifier);
    EXPECT_EQ(manager.get_effect(), effect_circle);
    set_list({effect_vignette, effect_magnifier, effect_circle}, effect_magnifier);
    EXPECT_EQ(manager.get_effect(), effect_magnifier);
}

TEST_F(ManagerTest, NextHighlightWrapsThroughTheList) {
    struct row {
        std::vector<EffectType> list;
        EffectType current;
        EffectType next;
    } const rows[] = {
        {{effect_vignette, effect_magnifier, effect_circle}, effect_circle, effect_vignette},
        {{effect_vignette, effect_magnifier, effect_circle}, effect_vignette, effect_magnifier},
        {{effect_magnifier}, effect_magnifier, effect_magnifier},
    };
    for (auto const& r : rows) {
        set_list(r.list, r.current);
        EXPECT_EQ(manager.next_highlight(), r.next);
    }
    // From none (an effect the list does not hold): the first entry.
    set_list({effect_vignette, effect_magnifier}, effect_vignette);
    manager.set_effect(effect_none);
    EXPECT_EQ(manager.next_highlight(), effect_vignette);
    set_list({}, effect_none);
    EXPECT_EQ(manager.next_highlight(), effect_none);
}

TEST_F(ManagerTest, SettingsAreCopiedWithoutTheUnusedOutlines) {
    HighlightsSettings s;
    s.vignette = {55, 0x80112233, 0x12345678, false, true};
    s.magnifier = {20, 0xFF445566, 0xFF778899, true, false};
    s.laser = {3, 0xFFAA0000, 0x87654321, false, true};
    s.recenter = true;
    s.current_effect = effect_circle;
    s.effects = {effect_circle};
    manager.set_highlights_settings(s);
    auto const stored = manager.get_highlights_settings();
    EXPECT_EQ(stored.vignette, (EffectSettings{55, 0x80112233, 0, false, true}));
    EXPECT_EQ(stored.magnifier, (EffectSettings{20, 0xFF445566, 0xFF778899, true, false}));
    EXPECT_EQ(stored.laser, (EffectSettings{3, 0xFFAA0000, 0, false, true}));
    EXPECT_TRUE(stored.recenter);
    EXPECT_EQ(stored.current_effect, effect_circle);
    // The controller gets the stored values; cursor control goes on its own.
    EXPECT_EQ(bridge->calls.back(), "set_settings");
    EXPECT_EQ(bridge->last.laser, 3);
    EXPECT_EQ(bridge->last.vignette, 55);
    EXPECT_EQ(bridge->last.magnifier, 20);
    EXPECT_EQ(bridge->last.magnifier_color, 0xFF445566u);
    EXPECT_TRUE(bridge->last.laser_freeze);
    EXPECT_TRUE(bridge->last.vignette_freeze);
    EXPECT_FALSE(bridge->last.magnifier_freeze);
    EXPECT_TRUE(bridge->last.recenter);
    ASSERT_FALSE(bridge->following_.empty());
    EXPECT_FALSE(bridge->following_.back());  // the laser's cursor control
}

TEST_F(ManagerTest, FocusScreenAndNoneFollowTheCursor) {
    auto s = manager.get_highlights_settings();
    s.vignette.cursor_control = false;
    manager.set_highlights_settings(s);
    manager.set_effect(effect_vignette);
    EXPECT_FALSE(bridge->following_.back());
    manager.set_effect(effect_none);
    EXPECT_TRUE(bridge->following_.back());
    manager.set_effect(effect_focus_screen);
    EXPECT_TRUE(bridge->following_.back());
}

TEST_F(ManagerTest, ChangeHighlightToAnUnlistedEffectDoesNothing) {
    set_list({effect_vignette, effect_circle}, effect_vignette);
    auto const before = bridge->calls.size();
    manager.change_highlight(effect_magnifier);
    manager.change_highlight(effect_none);
    EXPECT_EQ(manager.get_effect(), effect_vignette);
    EXPECT_EQ(calls_after(before), std::vector<std::string>{});
    EXPECT_FALSE(manager.change_timer()->IsRunning());

    manager.change_highlight(effect_circle);
    EXPECT_EQ(manager.get_effect(), effect_circle);
    EXPECT_EQ(calls_after(before), std::vector<std::string>{"start_laser"});
    EXPECT_TRUE(manager.change_timer()->IsRunning());
    manager.stop_highlight_change_timer();
    EXPECT_FALSE(manager.change_timer()->IsRunning());
}

TEST_F(ManagerTest, StartFeatureByEffect) {
    struct row {
        EffectType effect;
        std::vector<std::string> calls;
    } const rows[] = {
        {effect_none, {"start_no_highlight"}},       {effect_vignette, {"start_vignette"}},
        {effect_magnifier, {"start_magnifier"}},     {effect_circle, {"start_laser"}},
        {effect_focus_screen, {}},
    };
    for (auto const& r : rows) {
        manager.set_effect(r.effect);
        auto const before = bridge->calls.size();
        manager.start_feature();
        EXPECT_EQ(calls_after(before), r.calls) << r.effect;
        EXPECT_FALSE(manager.get_freeze_state());
    }
}

TEST_F(ManagerTest, StopWithFreezeFreezesOnceAndThenLeavesTheBridgeAlone) {
    auto s = manager.get_highlights_settings();
    s.laser.freeze = true;
    s.current_effect = effect_circle;
    manager.set_highlights_settings(s);
    manager.start_feature();
    auto const before = bridge->calls.size();
    manager.stop_feature(true, false);
    EXPECT_EQ(calls_after(before), std::vector<std::string>{"stop_current_feature"});
    EXPECT_TRUE(manager.get_freeze_state());
    manager.stop_feature(true, false);
    EXPECT_EQ(calls_after(before), std::vector<std::string>{"stop_current_feature"});
    EXPECT_TRUE(manager.get_freeze_state());

    // The frozen effect ends: the controller is told again, and the freeze
    // flag comes back for the effect's next stop.
    manager.stop_freeze();
    EXPECT_EQ(calls_after(before), (std::vector<std::string>{"stop_current_feature", "stop_current_feature"}));
}

TEST_F(ManagerTest, StopWithEffectNoneDoesNothing) {
    set_list({}, effect_none);
    auto const before = bridge->calls.size();
    manager.stop_feature(true, false);
    manager.stop_freeze();
    EXPECT_EQ(calls_after(before), std::vector<std::string>{});
}

TEST_F(ManagerTest, TheTimerTakesAFrozenEffectDownAtOnce) {
    auto s = manager.get_highlights_settings();
    s.vignette.freeze = true;
    manager.set_highlights_settings(s);
    manager.change_highlight(effect_vignette);
    auto const before = bridge->calls.size();
    manager.on_change_highlight_timer();
    // First frozen, then removed.
    EXPECT_EQ(calls_after(before), (std::vector<std::string>{"stop_current_feature", "stop_current_feature"}));
}

TEST_F(ManagerTest, FocusScreenKeepsTheEffectBeforeIt) {
    set_list({effect_vignette, effect_magnifier, effect_circle}, effect_magnifier);
    manager.start_focus_screen();
    manager.start_focus_screen();
    EXPECT_EQ(manager.get_effect(), effect_focus_screen);
    auto const before = bridge->calls.size();
    manager.stop_feature(true, false);
    EXPECT_EQ(calls_after(before), std::vector<std::string>{"stop_current_feature"});
    EXPECT_EQ(manager.get_effect(), effect_magnifier);
    EXPECT_FALSE(manager.get_freeze_state());
}

TEST_F(ManagerTest, MovesQueriesAndRecentering) {
    manager.set_cursor_pos(-3, 7);
    EXPECT_EQ(bridge->calls.back(), "on_raw_x_y -3 7");
    bridge->focus_active = true;
    EXPECT_TRUE(manager.is_focus_screen_active());

    auto const before = bridge->calls.size();
    manager.set_presentation_status(true);
    manager.center_highlight_now();  // recentering not allowed
    auto s = manager.get_highlights_settings();
    s.recenter = true;
    manager.set_highlights_settings(s);
    manager.set_presentation_status(false);
    manager.center_highlight_now();  // no presentation
    manager.set_presentation_status(true);
    manager.center_highlight_now();
    EXPECT_EQ(calls_after(before), (std::vector<std::string>{"set_settings", "recenter_highlight"}));
    manager.set_presentation_status(false);
}

}  // namespace
}  // namespace hvx::highlights
