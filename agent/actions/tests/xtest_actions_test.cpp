// The executors against a private Xvfb, read back by xev: a keystroke with
// its modifier, the back button, continuous scrolling, an emoji, and wheel
// switching with its delayed release.
#include "agent/actions/executors/input_executors.h"
#include "agent/actions/executors/system_executors.h"
#include "common/testing/cadro_root_test.h"
#include "platform/x11/testing/x_session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

namespace ae = hvx::action_engine;
using strings = std::vector<std::string>;

class xtest_actions : public hvx::testing::cadro_root_test {
protected:
    void SetUp() override {
        cadro_root_test::SetUp();
        session = std::make_unique<hvx::x11_testing::x_session>(root() / "x");
        ASSERT_TRUE(session->started());
        xev = std::make_unique<hvx::x11_testing::xev_window>(*session, root() / "xev.txt");
        ASSERT_TRUE(xev->ready());
    }
    void TearDown() override {
        xev.reset();
        session.reset();
        cadro_root_test::TearDown();
    }
    strings briefs(std::size_t n) {
        EXPECT_TRUE(xev->wait_for(n)) << xev->output();
        strings lines;
        for (auto const& e : xev->events()) lines.push_back(e.brief());
        return lines;
    }
    // What the server holds down now: every key event went up again.
    bool nothing_held() {
        std::map<unsigned, int> balance;
        for (auto const& e : xev->events()) {
            if (e.type == "KeyPress") ++balance[e.keycode];
            if (e.type == "KeyRelease") --balance[e.keycode];
        }
        return std::all_of(balance.begin(), balance.end(), [](auto const& b) { return b.second == 0; });
    }

    std::unique_ptr<hvx::x11_testing::x_session> session;
    std::unique_ptr<hvx::x11_testing::xev_window> xev;
};

TEST_F(xtest_actions, a_keystroke_arrives_with_its_modifier_and_leaves_nothing_held) {
    ae::keyboard_input_generator keyboard;
    ae::input_params keys;
    keys.keys = {"MetaLeft", "c"};
    ASSERT_TRUE(keyboard.perform(keys));
    keys.state = 1;
    ASSERT_TRUE(keyboard.perform(keys));
    auto const events = briefs(6);
    EXPECT_NE(std::find(events.begin(), events.end(), "KeyPress c 0x40"), events.end()) << xev->output();
    EXPECT_NE(std::find(events.begin(), events.end(), "KeyRelease c 0x40"), events.end());
    EXPECT_TRUE(nothing_held());
}

TEST_F(xtest_actions, the_back_button_is_button_8) {
    ae::mouse_input_generator mouse;
    ae::button_params back;
    back.button = ae::button_params::back;
    ASSERT_TRUE(mouse.perform(back));
    back.state = 1;
    ASSERT_TRUE(mouse.perform(back));
    EXPECT_EQ(briefs(2), (strings{"ButtonPress 8 0x0", "ButtonRelease 8 0x0"}));
}

TEST_F(xtest_actions, scrolling_left_is_button_6_until_a_stop) {
    ae::scroll_generator scrolling;
    ae::scroll_params p;
    p.mode = ae::scroll_params::start;
    p.direction = 0;
    p.speed = 50;
    ASSERT_TRUE(scrolling.perform(p));
    ASSERT_TRUE(xev->wait_for(40));
    p.mode = ae::scroll_params::stop;
    ASSERT_TRUE(scrolling.perform(p));
    auto const stopped = xev->events().size();
    // Nothing more once the stop has returned, but what was sent before it.
    xev->wait_for(stopped + 3, std::chrono::milliseconds(100));
    EXPECT_LE(xev->events().size(), stopped + 2);
    auto const events = xev->events();
    EXPECT_TRUE(std::all_of(events.begin(), events.end(), [](auto const& e) { return e.button == 6; }));
}

TEST_F(xtest_actions, an_emoji_arrives_as_its_keysym) {
    ae::unicode_generator unicode;
    ae::unicode_params p;
    p.text = u"\U0001F600";
    ASSERT_TRUE(unicode.perform(p));
    ASSERT_TRUE(xev->wait_for(2));
    auto const press = xev->events()[0];
    EXPECT_EQ(press.type, "KeyPress");
    EXPECT_EQ(press.keysym, 0x101f600u) << xev->output();
    // Clients read a changed map a while after the key that needs it, so the
    // lent keycode keeps its symbol once the text is typed.
    char line[64];
    std::snprintf(line, sizeof line, "keycode %3u = U0001F600", press.keycode);
    EXPECT_NE(session->output_of("xmodmap -pke").find(line), std::string::npos) << line;
}

TEST_F(xtest_actions, wheel_steps_hold_super_until_half_a_second_after_the_last) {
    ae::wheel_switch_executor switcher;
    auto step = [&](std::int32_t s) {
        ae::switch_params p;
        p.kind = ae::switch_params::applications;
        p.step = s;
        return switcher.perform(p);
    };
    ASSERT_TRUE(step(ae::switch_params::next));
    ASSERT_TRUE(step(ae::switch_params::next));
    ASSERT_TRUE(step(ae::switch_params::hold_inactive));
    auto const declared_over = std::chrono::steady_clock::now();
    ASSERT_TRUE(xev->wait_for(6)) << xev->output();
    EXPECT_EQ(briefs(6), (strings{"KeyPress Super_L 0x0", "KeyPress Tab 0x40", "KeyRelease Tab 0x40",
                                  "KeyPress Right 0x40", "KeyRelease Right 0x40", "KeyRelease Super_L 0x40"}));
    EXPECT_GE(xev->events()[5].seen - declared_over, std::chrono::milliseconds(495));
}

}  // namespace
