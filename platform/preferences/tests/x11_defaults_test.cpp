// The X server's input settings under the user-defaults names and units,
// changed through Xlib on a private Xvfb, and their change notices.
#include "common/testing/cadro_root_test.h"
#include "platform/preferences/user_defaults.h"
#include "platform/x11/testing/x_session.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <atomic>

namespace {

namespace pp = hvx::platform::preferences;

class x11_defaults : public hvx::testing::cadro_root_test {
protected:
    void SetUp() override {
        cadro_root_test::SetUp();
        session = std::make_unique<hvx::x11_testing::x_session>(root() / "x");
        ASSERT_TRUE(session->started());
        display = XOpenDisplay(session->display().c_str());
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override {
        if (display) XCloseDisplay(display);
        session.reset();
        cadro_root_test::TearDown();
    }
    void repeat(bool on, unsigned delay_ms, unsigned interval_ms) {
        XkbDescPtr keyboard = XkbGetMap(display, 0, XkbUseCoreKbd);
        XkbGetControls(display, XkbRepeatKeysMask | XkbControlsEnabledMask, keyboard);
        keyboard->ctrls->repeat_delay = delay_ms;
        keyboard->ctrls->repeat_interval = interval_ms;
        if (on) {
            keyboard->ctrls->enabled_ctrls |= XkbRepeatKeysMask;
        } else {
            keyboard->ctrls->enabled_ctrls &= ~XkbRepeatKeysMask;
        }
        XkbSetControls(display, XkbRepeatKeysMask | XkbControlsEnabledMask, keyboard);
        XkbFreeKeyboard(keyboard, 0, True);
        XSync(display, False);
    }
    void pointer_map(std::vector<unsigned char> map) {
        while (XSetPointerMapping(display, map.data(), static_cast<int>(map.size())) == MappingBusy) {
        }
        XSync(display, False);
    }

    std::unique_ptr<hvx::x11_testing::x_session> session;
    Display* display = nullptr;
};

TEST_F(x11_defaults, key_repeat_in_ticks_of_15_ms_and_off) {
    auto& defaults = pp::x11_defaults();
    EXPECT_TRUE(defaults.available());
    repeat(true, 300, 30);
    EXPECT_EQ(defaults.number("KeyRepeat"), std::optional<double>(2));
    EXPECT_EQ(defaults.number("InitialKeyRepeat"), std::optional<double>(20));
    repeat(false, 300, 30);
    EXPECT_EQ(defaults.number("InitialKeyRepeat"), std::optional<double>(300000));
    EXPECT_EQ(defaults.number("InitialKeyRepeat_Level_Saved"), std::nullopt);
    EXPECT_EQ(defaults.number("com.apple.mouse.doubleClickThreshold"), std::nullopt);
}

TEST_F(x11_defaults, the_pointer_mapping_and_acceleration) {
    auto& defaults = pp::x11_defaults();
    int const buttons = XGetPointerMapping(display, nullptr, 0);
    std::vector<unsigned char> map(static_cast<std::size_t>(buttons));
    for (int i = 0; i < buttons; ++i) map[i] = static_cast<unsigned char>(i + 1);
    EXPECT_EQ(defaults.number("com.apple.mouse.swapLeftRightButton"), std::optional<double>(0));
    EXPECT_EQ(defaults.number("com.apple.swipescrolldirection"), std::optional<double>(0));
    std::swap(map[0], map[2]);
    std::swap(map[3], map[4]);
    pointer_map(map);
    EXPECT_EQ(defaults.number("com.apple.mouse.swapLeftRightButton"), std::optional<double>(1));
    EXPECT_EQ(defaults.number("com.apple.swipescrolldirection"), std::optional<double>(1));
    XChangePointerControl(display, True, True, 3, 1, 4);
    XSync(display, False);
    EXPECT_EQ(defaults.number("com.apple.mouse.scaling"), std::optional<double>(1.5));
}

TEST_F(x11_defaults, changes_of_the_controls_and_the_pointer_mapping_are_noticed) {
    std::atomic<int> notices{0};
    auto watch = pp::x11_defaults().watch([&] { ++notices; });
    ASSERT_NE(watch, nullptr);
    repeat(true, 500, 40);
    ASSERT_TRUE(hvx::testing::eventually([&] { return notices >= 1; }));
    int const after_controls = notices;
    int const buttons = XGetPointerMapping(display, nullptr, 0);
    std::vector<unsigned char> map(static_cast<std::size_t>(buttons));
    for (int i = 0; i < buttons; ++i) map[i] = static_cast<unsigned char>(i + 1);
    std::swap(map[0], map[2]);
    pointer_map(map);
    ASSERT_TRUE(hvx::testing::eventually([&] { return notices > after_controls; }));
    watch.reset();
    int const stopped = notices;
    repeat(true, 600, 40);
    XSync(display, False);
    EXPECT_EQ(notices, stopped) << "no notice after the watch is gone";
}

}  // namespace
