// The XTest backend against a private Xvfb, read back by xev: key codes,
// flag words held around events, buttons, line and pixel scrolling, media
// keys, text through remapped keycodes, and navigation swipes.
#include "common/testing/cadro_root_test.h"
#include "platform/input/input_events.hpp"
#include "platform/x11/testing/x_session.hpp"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <unistd.h>

namespace {

namespace pi = hvx::platform::input;
using hvx::x11_testing::x_event;
using strings = std::vector<std::string>;

class x11_input : public hvx::testing::cadro_root_test {
protected:
    void SetUp() override {
        cadro_root_test::SetUp();
        session = std::make_unique<hvx::x11_testing::x_session>(root() / "x");
        ASSERT_TRUE(session->started()) << "Xvfb did not start";
        xev = std::make_unique<hvx::x11_testing::xev_window>(*session, root() / "xev.txt");
        ASSERT_TRUE(xev->ready());
        sink = pi::x11_backend().open();
        ASSERT_NE(sink, nullptr);
    }
    void TearDown() override {
        sink.reset();
        xev.reset();
        session.reset();
        cadro_root_test::TearDown();
    }

    strings briefs(std::size_t n) {
        EXPECT_TRUE(xev->wait_for(n)) << "only " << xev->events().size() << " events";
        strings lines;
        for (auto const& e : xev->events()) lines.push_back(e.brief());
        return lines;
    }
    strings button_presses(std::size_t n) {
        strings presses;
        for (auto const& line : briefs(n)) {
            if (line.rfind("ButtonPress", 0) == 0) presses.push_back(line);
        }
        return presses;
    }

    std::unique_ptr<hvx::x11_testing::x_session> session;
    std::unique_ptr<hvx::x11_testing::xev_window> xev;
    std::unique_ptr<pi::event_sink> sink;
};

TEST_F(x11_input, a_flag_word_is_held_around_its_key_and_let_go_after) {
    ASSERT_TRUE(sink->key(8, true, pi::flag_command));
    ASSERT_TRUE(sink->key(8, false, pi::flag_command | pi::flag_shift));
    EXPECT_EQ(briefs(8), (strings{"KeyPress Super_L 0x0", "KeyPress c 0x40", "KeyRelease Super_L 0x40",
                                  "KeyPress Super_L 0x0", "KeyPress Shift_L 0x40", "KeyRelease C 0x41",
                                  "KeyRelease Shift_L 0x41", "KeyRelease Super_L 0x40"}));
    EXPECT_EQ(sink->modifier_flags(), 0u) << "nothing stays held";
}

TEST_F(x11_input, a_modifier_already_down_is_not_pressed_again) {
    ASSERT_TRUE(sink->key(55, true, 0));
    EXPECT_EQ(sink->modifier_flags(), pi::flag_command);
    ASSERT_TRUE(sink->key(48, true, pi::flag_command));
    ASSERT_TRUE(sink->key(48, false, pi::flag_command));
    ASSERT_TRUE(sink->key(55, false, 0));
    EXPECT_EQ(briefs(4), (strings{"KeyPress Super_L 0x0", "KeyPress Tab 0x40", "KeyRelease Tab 0x40",
                                  "KeyRelease Super_L 0x40"}));
}

TEST_F(x11_input, buttons_and_line_scrolls) {
    ASSERT_TRUE(sink->button(pi::button_back, true, 1, 0, {}));
    ASSERT_TRUE(sink->button(pi::button_back, false, 1, 0, {}));
    ASSERT_TRUE(sink->button(pi::button_forward, true, 1, pi::flag_control, {}));
    ASSERT_TRUE(sink->button(pi::button_forward, false, 1, 0, {}));
    ASSERT_TRUE(sink->scroll_lines(1, 0, 0));
    ASSERT_TRUE(sink->scroll_lines(0, -2, 0));
    // Twelve events: the control key goes down and up around the press of button 9.
    EXPECT_EQ(button_presses(12), (strings{"ButtonPress 8 0x0", "ButtonPress 9 0x4", "ButtonPress 4 0x0", "ButtonPress 7 0x0",
                                "ButtonPress 7 0x0"}));
    EXPECT_FALSE(sink->button(7, true, 1, 0, {})) << "no such button";
}

TEST_F(x11_input, pixel_scrolls_make_a_click_per_forty_pixels_and_keep_the_rest) {
    ASSERT_TRUE(sink->scroll_pixels(0, 30));
    ASSERT_TRUE(sink->scroll_pixels(0, 30));   // 60: one click, 20 kept
    ASSERT_TRUE(sink->scroll_pixels(0, -100));  // -80: two clicks the other way
    ASSERT_TRUE(sink->scroll_pixels(39, 0));
    ASSERT_TRUE(sink->scroll_pixels(1, 0));
    EXPECT_EQ(button_presses(8),
              (strings{"ButtonPress 6 0x0", "ButtonPress 7 0x0", "ButtonPress 7 0x0", "ButtonPress 4 0x0"}));
}

TEST_F(x11_input, media_keys_are_the_xf86_keys) {
    ASSERT_TRUE(sink->media_key(0, true));
    ASSERT_TRUE(sink->media_key(0, false));
    ASSERT_TRUE(sink->media_key(16, true));
    ASSERT_TRUE(sink->media_key(16, false));
    ASSERT_TRUE(xev->wait_for(4));
    auto const events = xev->events();
    EXPECT_EQ(events[0].keysym, 0x1008ff13u);
    EXPECT_EQ(events[2].keysym, 0x1008ff14u);
    EXPECT_FALSE(sink->media_key(5, true)) << "no such key type";
}

TEST_F(x11_input, text_arrives_as_its_keysyms_and_an_unpaired_surrogate_is_left_out) {
    ASSERT_TRUE(sink->text(u"\U0001F600", true));
    ASSERT_TRUE(sink->text(u"\U0001F600", false));
    ASSERT_TRUE(sink->text(std::u16string(u"A") + char16_t(0xDC00) + u"\u00e9" + char16_t(0xD83D), true));
    ASSERT_TRUE(xev->wait_for(8));
    auto const events = xev->events();
    std::vector<unsigned long> pressed;
    for (auto const& e : events) {
        bool const modifier = e.keysym >= 0xffe1 && e.keysym <= 0xffee;  // 'A' comes with shift
        if (e.type == "KeyPress" && !modifier) pressed.push_back(e.keysym);
    }
    EXPECT_EQ(pressed, (std::vector<unsigned long>{0x101f600, 0x41, 0xe9})) << xev->output();
}

// Whether the server's keyboard map has the keysym on some keycode, read on a
// connection of the test's own.
bool server_maps(unsigned long keysym) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    int min_kc = 0, max_kc = 0;
    XDisplayKeycodes(d, &min_kc, &max_kc);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(d, KeyCode(min_kc), max_kc - min_kc + 1, &per);
    bool found = false;
    for (int i = 0; map && i < (max_kc - min_kc + 1) * per; ++i) found = found || map[i] == keysym;
    if (map) XFree(map);
    XCloseDisplay(d);
    return found;
}

TEST_F(x11_input, a_lent_keysym_outlives_the_sink_that_typed_it_and_goes_back_later) {
    ASSERT_FALSE(server_maps(0x101f600));
    ASSERT_TRUE(sink->text(u"\U0001F600", true));
    ASSERT_TRUE(sink->text(u"\U0001F600", false));
    sink.reset();
    // A client that reads the map only now still finds the character.
    EXPECT_TRUE(server_maps(0x101f600));
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server_maps(0x101f600) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(server_maps(0x101f600)) << "the spare keycode was not given back";
}

// The connection kept for a lent keycode belongs to the server that is gone:
// a new server on the same display number gets a connection of its own at
// once, well within the keycode's hold.
TEST_F(x11_input, a_server_in_the_place_of_one_gone_is_typed_to_on_a_new_connection) {
    // The servers of tests running beside this one take the first free numbers: a number well
    // above those stays this test's own between the two servers.
    sink.reset();
    xev.reset();
    session.reset();
    int number = -1;
    for (int tries = 0; tries < 50 && number < 0; ++tries) {
        int const wanted = 400 + static_cast<int>((::getpid() + 7 * tries) % 400);
        session = std::make_unique<hvx::x11_testing::x_session>(root() / "x-own", "1280x1024x24", wanted);
        if (session->started()) number = wanted;
    }
    ASSERT_GE(number, 0) << "Xvfb did not start on a number of its own";
    xev = std::make_unique<hvx::x11_testing::xev_window>(*session, root() / "xev-own.txt");
    ASSERT_TRUE(xev->ready());
    sink = pi::x11_backend().open();
    ASSERT_NE(sink, nullptr);
    ASSERT_TRUE(sink->text(u"\U0001F600", true));
    ASSERT_TRUE(sink->text(u"\U0001F600", false));
    sink.reset();
    xev.reset();
    session.reset();
    session = std::make_unique<hvx::x11_testing::x_session>(root() / "x-again", "1280x1024x24", number);
    ASSERT_TRUE(session->started()) << "Xvfb did not start again on :" << number;
    ASSERT_EQ(session->display_number(), number);
    xev = std::make_unique<hvx::x11_testing::xev_window>(*session, root() / "xev-again.txt");
    ASSERT_TRUE(xev->ready());
    sink = pi::x11_backend().open();
    ASSERT_NE(sink, nullptr);
    ASSERT_TRUE(sink->text(u"\u00e9", true));
    ASSERT_TRUE(sink->key(0, true, 0));
    ASSERT_TRUE(sink->key(0, false, 0));
    strings presses;
    for (auto const& line : briefs(4)) {
        if (line.rfind("KeyPress", 0) == 0) presses.push_back(line);
    }
    EXPECT_EQ(presses, (strings{"KeyPress eacute 0x0", "KeyPress a 0x0"})) << xev->output();
}

// A gesture record as the injectors write it: the header and integer entries.
std::vector<std::uint8_t> gesture_record(std::vector<std::pair<int, std::int32_t>> const& integers) {
    std::vector<std::uint8_t> bytes = {0, 0, 0, 2};
    for (auto [field, value] : integers) {
        auto const v = static_cast<std::uint32_t>(value);
        bytes.insert(bytes.end(), {0, 1, 0x40, static_cast<std::uint8_t>(field), static_cast<std::uint8_t>(v >> 24),
                                   static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                                   static_cast<std::uint8_t>(v)});
    }
    return bytes;
}

TEST_F(x11_input, navigation_swipes_are_the_back_and_forward_buttons_and_zoom_is_dropped) {
    ASSERT_TRUE(sink->gesture(gesture_record({{55, 29}, {110, 16}, {115, 0}, {132, 1}})));
    ASSERT_TRUE(sink->gesture(gesture_record({{55, 29}, {110, 16}, {115, 4}, {132, 4}})));
    ASSERT_TRUE(sink->gesture(gesture_record({{55, 29}, {110, 8}, {132, 2}})));
    ASSERT_TRUE(sink->gesture(gesture_record({{55, 29}, {110, 16}, {115, 8}, {132, 4}})));
    EXPECT_FALSE(sink->gesture({0, 0, 0, 2, 0, 9})) << "a record cut short";
    EXPECT_EQ(button_presses(4), (strings{"ButtonPress 8 0x0", "ButtonPress 9 0x0"}));
}

TEST(x11_input_without_server, no_display_gives_no_sink) {
    char const* saved = std::getenv("DISPLAY");
    std::string const previous = saved ? saved : "";
    ::unsetenv("DISPLAY");
    EXPECT_EQ(pi::x11_backend().open(), nullptr);
    ::setenv("DISPLAY", ":65000", 1);
    EXPECT_EQ(pi::x11_backend().open(), nullptr) << "nothing listens there";
    if (saved) {
        ::setenv("DISPLAY", previous.c_str(), 1);
    } else {
        ::unsetenv("DISPLAY");
    }
}

}  // namespace
