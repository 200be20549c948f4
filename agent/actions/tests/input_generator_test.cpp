// The input generator's name tables, checked against the key codes of the
// macOS ANSI layout and the system's key types, and what it posts for names,
// combinations, clicks, scrolling and text through a recording input backend.
#include "agent/actions/input/input_generator.h"
#include "agent/actions/input/key_names.h"
#include "agent/actions/tests/logged_test.h"
#include "platform/input/fake_input.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

namespace in = hvx::util::input;
using hvx::platform::input::fake_input;
using strings = std::vector<std::string>;

// The generator posts to the fake backend, which writes each event as one line of text. The
// backend is declared first, so it exists before the generator is created and is destroyed after
// it.
class input_generator : public hvx::actions_testing::logged_test {
protected:
    fake_input input;
    std::unique_ptr<in::InputGenerator> generator = in::InputGenerator::create();
};

TEST(key_names, the_keyboard_table_holds_the_ansi_key_codes_in_its_order) {
    std::vector<std::pair<std::string, std::uint16_t>> const expected = {
        {"1", 18}, {"2", 19}, {"3", 20}, {"4", 21}, {"5", 23}, {"6", 22}, {"7", 26}, {"8", 28}, {"9", 25},
        {"0", 29}, {"a", 0}, {"b", 11}, {"c", 8}, {"d", 2}, {"e", 14}, {"f", 3}, {"g", 5}, {"h", 4},
        {"i", 34}, {"j", 38}, {"k", 40}, {"l", 37}, {"m", 46}, {"n", 45}, {"o", 31}, {"p", 35}, {"q", 12},
        {"r", 15}, {"s", 1}, {"t", 17}, {"u", 32}, {"v", 9}, {"w", 13}, {"x", 7}, {"y", 16}, {"z", 6},
        {",", 43}, {".", 47}, {";", 41}, {"'", 39}, {"[", 33}, {"]", 30}, {"/", 44}, {"\\", 42}, {"-", 27},
        {"=", 24}, {"AltLeft", 58}, {"AltRight", 61}, {"CapsLock", 57}, {"ControlLeft", 59},
        {"ControlRight", 62}, {"MetaLeft", 55}, {"MetaRight", 54}, {"ShiftLeft", 56}, {"ShiftRight", 60},
        {"Enter", 36}, {"Space", 49}, {"Tab", 48}, {"Delete", 51}, {"End", 119}, {"Help", 114}, {"Home", 115},
        {"PageDown", 121}, {"PageUp", 116}, {"ArrowDown", 125}, {"ArrowLeft", 123}, {"ArrowRight", 124},
        {"ArrowUp", 126}, {"Escape", 53}, {"F1", 122}, {"F2", 120}, {"F3", 99}, {"F4", 118}, {"F5", 96},
        {"F6", 97}, {"F7", 98}, {"F8", 100}, {"F9", 101}, {"F10", 109}, {"F11", 103}, {"F12", 111},
        {"F13", 105}, {"F14", 107}, {"F15", 113}, {"F16", 106}, {"F17", 64}, {"F18", 79}, {"F19", 80},
        {"F20", 90}, {"Numpad0", 82}, {"Numpad1", 83}, {"Numpad2", 84}, {"Numpad3", 85}, {"Numpad4", 86},
        {"Numpad5", 87}, {"Numpad6", 88}, {"Numpad7", 89}, {"Numpad8", 91}, {"Numpad9", 92}, {"NumpadAdd", 69},
        {"NumpadDecimal", 65}, {"NumpadDivide", 75}, {"NumpadEnter", 76}, {"NumpadEqual", 81},
        {"NumpadMultiply", 67}, {"NumpadSubtract", 78}, {"Dictation", 176}, {"DoNotDisturb", 178},
    };
    // The count guards the long list against a lost or doubled row. The comparison that follows
    // covers the order too, since names for codes are searched in these tables.
    ASSERT_EQ(expected.size(), 108u);
    EXPECT_EQ(in::keyboard_keys(), expected);
    for (auto const& [name, code] : expected) {
        // The lookup returns a pointer because 0 is a valid code, that of "a", and could not mean
        // "not found". The ASSERT stops the test before a null pointer is read on the next line.
        ASSERT_NE(in::keyboard_code(name), nullptr) << name;
        EXPECT_EQ(*in::keyboard_code(name), code) << name;
    }
    EXPECT_EQ(in::keyboard_code("A"), nullptr) << "lookups are case-sensitive";
    EXPECT_EQ(in::keyboard_code("`"), nullptr) << "no grave accent, forward delete or fn key";
}

TEST(key_names, the_media_mouse_and_scroll_tables) {
    // These codes overlap with the keyboard's: 0 is also "a", 7 is also "x" and 16 is also "y". A
    // code alone therefore does not tell the kind of key, and the media keys need a table of their
    // own.
    std::vector<std::pair<std::string, std::uint16_t>> const media = {
        {"AudioVolumeUp", 0},   {"AudioVolumeDown", 1}, {"BrightnessUp", 2},    {"BrightnessDown", 3},
        {"AudioVolumeMute", 7}, {"MediaPlayPause", 16}, {"MediaTrackNext", 17}, {"MediaTrackPrevious", 18},
    };
    EXPECT_EQ(in::media_keys(), media);

    struct button_row {
        char const* name;
        int button, press, release;
    };
    // Left and right have event types of their own. The other three share 25 and 26, so only the
    // button number tells them apart, and a wrong number there would press another button without
    // an error.
    for (auto const& row : {button_row{"MouseClickLeft", 0, 1, 2}, button_row{"MouseClickRight", 1, 3, 4},
                            button_row{"MouseClickMiddle", 2, 25, 26}, button_row{"MouseClickBack", 3, 25, 26},
                            button_row{"MouseClickForward", 4, 25, 26}}) {
        // at() throws for a missing name, which fails the test, where operator[] on a map would
        // add an empty row.
        auto const& entry = in::mouse_buttons().at(row.name);
        EXPECT_EQ(entry.button, row.button) << row.name;
        EXPECT_EQ(entry.press_type, row.press) << row.name;
        EXPECT_EQ(entry.release_type, row.release) << row.name;
    }
    EXPECT_EQ(in::mouse_buttons().size(), 5u);

    struct scroll_row {
        char const* name;
        int first, second;
    };
    // The first number is the vertical step, positive for forward; the second is the horizontal
    // one, positive for left. Exactly one of the two is nonzero in each row.
    for (auto const& row : {scroll_row{"MouseScrollForward", 1, 0}, scroll_row{"MouseScrollBackward", -1, 0},
                            scroll_row{"MouseScrollRight", 0, -1}, scroll_row{"MouseScrollLeft", 0, 1}}) {
        EXPECT_EQ(in::scroll_steps().at(row.name).first, row.first) << row.name;
        EXPECT_EQ(in::scroll_steps().at(row.name).second, row.second) << row.name;
    }
    EXPECT_EQ(in::scroll_steps().size(), 4u);
}

TEST(key_names, names_for_codes_come_from_the_keyboard_table_first) {
    std::string name;
    EXPECT_TRUE(in::key_name_for_code(36, name));
    EXPECT_EQ(name, "Enter");
    EXPECT_TRUE(in::key_name_for_code(16, name));
    EXPECT_EQ(name, "y") << "not MediaPlayPause";
    EXPECT_TRUE(in::key_name_for_code(7, name));
    EXPECT_EQ(name, "x") << "not AudioVolumeMute";
    EXPECT_TRUE(in::key_name_for_code(178, name));
    EXPECT_EQ(name, "DoNotDisturb");
    // On an unknown code the output argument must keep what the caller had in it.
    name = "unchanged";
    EXPECT_FALSE(in::key_name_for_code(200, name));
    EXPECT_EQ(name, "unchanged");

    EXPECT_TRUE(in::has_media_key({"MetaLeft", "AudioVolumeUp"}));
    // One media key is enough for true, wherever it stands, but the name must match in letter
    // case.
    EXPECT_FALSE(in::has_media_key({"MetaLeft", "c", "audiovolumeup"}));
    EXPECT_FALSE(in::has_media_key({}));
}

TEST_F(input_generator, unknown_names_and_other_letter_cases_are_refused) {
    EXPECT_FALSE(generator->generate_key("metaleft", true, false));
    // Refusing means returning false, posting nothing and writing a log line that contains the
    // name as given.
    EXPECT_FALSE(generator->generate_key("Nothing", true, true));
    EXPECT_TRUE(input.events().empty());
    EXPECT_TRUE(logged("[InputGeneratorImpl] failed to process name: metaleft"));
    EXPECT_TRUE(logged("[InputGeneratorImpl] failed to process name: Nothing"));
}

TEST_F(input_generator, a_held_modifier_goes_with_the_following_keys) {
    // The last argument asks for an event for the modifier itself. When it is false the modifier
    // is only remembered and its flag is added to the events that follow, mouse clicks included.
    EXPECT_TRUE(generator->generate_key("MetaLeft", true, false));
    EXPECT_TRUE(input.events().empty()) << "a modifier alone posts nothing";
    EXPECT_TRUE(generator->generate_key("c", true, false));
    EXPECT_TRUE(generator->generate_key("AltRight", true, false));
    EXPECT_TRUE(generator->generate_key("MouseClickRight", true, false));
    // Letting go of MetaLeft removes only its own flag. Meta is 0x100000 and Alt 0x80000: the
    // click has both, 0x180000, and the release of "c" after this line has Alt alone.
    EXPECT_TRUE(generator->generate_key("MetaLeft", false, false));
    EXPECT_TRUE(generator->generate_key("c", false, false));
    EXPECT_EQ(input.events(), (strings{"key 8 down flags=0x100000", "button 1 down click=1 flags=0x180000",
                                       "key 8 up flags=0x80000"}));
}

TEST_F(input_generator, a_modifier_event_asked_for_carries_no_added_flags) {
    EXPECT_TRUE(generator->generate_key("ShiftLeft", true, true));
    EXPECT_TRUE(generator->generate_key("a", true, true));
    EXPECT_TRUE(generator->generate_key("ShiftLeft", false, true));
    // The two events for key 56 show 0x0, yet the press of "a" between them has 0x20000, so the
    // modifier is still remembered when its event is posted.
    EXPECT_EQ(input.events(), (strings{"key 56 down flags=0x0", "key 0 down flags=0x20000", "key 56 up flags=0x0"}));
}

TEST_F(input_generator, combinations_post_their_keys_with_the_combination_flags) {
    EXPECT_TRUE(generator->generate_keys({"MetaLeft", "m"}, true));
    // The combination sets its own flags and does not add to earlier ones: Meta from the press
    // above is never released, but this release has Shift alone. No event is posted for the
    // modifiers.
    EXPECT_TRUE(generator->generate_keys({"ShiftLeft", "a"}, false));
    EXPECT_TRUE(generator->generate_key("c", true, false));
    EXPECT_EQ(input.events(),
              (strings{"key 46 down flags=0x100000", "key 0 up flags=0x20000", "key 8 down flags=0x0"}))
        << "the flags are clear after the release";

    input.clear();
    // Control 0x40000 and Shift 0x20000 make 0x60000. Both releases have the full flags, because
    // the modifiers are cleared only after the last key is up.
    EXPECT_TRUE(generator->generate_keys({"ControlLeft", "ShiftRight", "Tab", "a"}, false));
    EXPECT_EQ(input.events(), (strings{"key 0 up flags=0x60000", "key 48 up flags=0x60000"})) << "in reverse order";
    EXPECT_FALSE(generator->generate_keys({}, true));
    EXPECT_TRUE(logged("[InputGeneratorImpl] empty names"));
}

TEST_F(input_generator, a_combination_that_fails_part_way_lets_go_of_what_it_pressed) {
    // "a" and "b" are pressed before the unknown name stops the walk, and "c" is never tried. The
    // two are then released, last first and still with Shift, so no key stays down after a
    // failure.
    EXPECT_FALSE(generator->generate_keys({"ShiftLeft", "a", "b", "Nope", "c"}, true));
    EXPECT_EQ(input.events(), (strings{"key 0 down flags=0x20000", "key 11 down flags=0x20000",
                                       "key 11 up flags=0x20000", "key 0 up flags=0x20000"}));
    EXPECT_TRUE(logged("[InputGeneratorImpl] failed to generate input for names: ShiftLeft, a, b, Nope, c, pressed: 1"));
    input.clear();
    EXPECT_TRUE(generator->generate_key("c", true, false));
    EXPECT_EQ(input.events(), (strings{"key 8 down flags=0x0"})) << "no modifier is left held";

    input.clear();
    // A release goes through the list from the end and does not stop at the unknown name: "b" goes
    // up, the bad name makes the result false, and "a" still goes up.
    EXPECT_FALSE(generator->generate_keys({"a", "Nope", "b"}, false));
    EXPECT_EQ(input.events(), (strings{"key 11 up flags=0x0", "key 0 up flags=0x0"}))
        << "a key that cannot go up keeps no other key down";
}

TEST_F(input_generator, presses_within_the_double_click_interval_count_up_to_three) {
    // Four rounds, one more than the highest count, show that the fourth press stays at 3 and does
    // not start again at 1. A release repeats the count of its press.
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(generator->generate_key("MouseClickLeft", true, false));
        EXPECT_TRUE(generator->generate_key("MouseClickLeft", false, false));
    }
    EXPECT_EQ(input.events(),
              (strings{"button 0 down click=1 flags=0x0", "button 0 up click=1 flags=0x0",
                       "button 0 down click=2 flags=0x0", "button 0 up click=2 flags=0x0",
                       "button 0 down click=3 flags=0x0", "button 0 up click=3 flags=0x0",
                       "button 0 down click=3 flags=0x0", "button 0 up click=3 flags=0x0"}));

    input.clear();
    // With an interval of zero no press follows closely enough, so the next one counts 1 again.
    input.interval_seconds = 0.0;
    EXPECT_TRUE(generator->generate_key("MouseClickBack", true, false));
    // A second generator has no earlier press to count from and also starts at 1.
    EXPECT_TRUE(in::InputGenerator::create()->generate_key("MouseClickBack", true, false));
    EXPECT_EQ(input.events(), (strings{"button 3 down click=1 flags=0x0", "button 3 down click=1 flags=0x0"}));
}

TEST_F(input_generator, named_scroll_steps_post_lines_on_the_press_only) {
    // A scroll step has no release, but a caller that sends press and release in pairs must not
    // see an error, so the call returns true and posts nothing.
    EXPECT_TRUE(generator->generate_key("MouseScrollForward", false, false));
    EXPECT_TRUE(input.events().empty());
    EXPECT_TRUE(generator->generate_key("MetaLeft", true, false));
    EXPECT_TRUE(generator->generate_key("MouseScrollLeft", true, false));
    EXPECT_TRUE(generator->generate_key("MouseScrollBackward", true, false));
    // The two numbers are those of the scroll table. Held modifiers apply to scroll steps just as
    // they do to keys.
    EXPECT_EQ(input.events(), (strings{"lines 0 1 flags=0x100000", "lines -1 0 flags=0x100000"}));
}

TEST_F(input_generator, pixel_scrolls_are_forty_pixels_a_unit_and_sideways_with_shift) {
    EXPECT_TRUE(generator->generate_scroll(0, 1));
    EXPECT_TRUE(generator->generate_scroll(0.5, -0.2));
    // Works out to -0.5 pixels, which becomes 0. The event is still posted and the call succeeds.
    EXPECT_TRUE(generator->generate_scroll(-0.0125, 0.0));
    // Shift is read from the backend here, not from a modifier pressed through the generator. Both
    // amounts are then added into the second number: 1 * 40 - 0.25 * 40 = 30, and the first is 0.
    // Without Shift the second amount simply changes its sign, as in 1 to -40.
    input.held_flags = hvx::platform::input::flag_shift;
    EXPECT_TRUE(generator->generate_scroll(1, 0.25));
    EXPECT_EQ(input.events(), (strings{"pixels 0 -40", "pixels 20 8", "pixels 0 0", "pixels 0 30"}));
}

TEST_F(input_generator, media_keys_and_text) {
    EXPECT_TRUE(generator->generate_key("MediaPlayPause", true, false));
    EXPECT_TRUE(generator->generate_key("MediaPlayPause", false, false));
    // The escape takes exactly eight hex digits, so the A after it is a letter of its own. The
    // first character needs two UTF-16 units, D83D and DE00, and all three units go out in one
    // event.
    EXPECT_TRUE(generator->generate_unicode(u"\U0001F600A", true));
    EXPECT_EQ(input.events(), (strings{"media 16 down", "media 16 up", "text D83D DE00 0041 down"}));
}

TEST_F(input_generator, without_a_desktop_every_event_fails_with_its_line) {
    // The backend has no event source now, so keys, clicks, media keys and text fail at the same
    // first step and share one log line.
    input.available = false;
    EXPECT_FALSE(generator->generate_key("a", true, false));
    EXPECT_FALSE(generator->generate_key("MouseClickLeft", true, false));
    EXPECT_FALSE(generator->generate_key("AudioVolumeUp", true, false));
    EXPECT_FALSE(generator->generate_unicode(u"a", true));
    EXPECT_TRUE(logged("[InputGeneratorImpl] failed to create source"));
    // Scrolling reports a line of its own, the same for pixel scrolls and for named steps.
    EXPECT_FALSE(generator->generate_scroll(0, 1));
    EXPECT_FALSE(generator->generate_key("MouseScrollForward", true, false));
    EXPECT_TRUE(logged("[InputGeneratorImpl] failed to create event for scroll input"));
    EXPECT_TRUE(generator->generate_key("ShiftLeft", true, false)) << "a modifier alone needs no desktop";
}

TEST_F(input_generator, refused_events_are_reported_by_kind) {
    // In contrast to the test above, the source can be had but each event is refused. The failure
    // comes later, and each kind of event has its own log line.
    input.failing = true;
    EXPECT_FALSE(generator->generate_key("a", true, false));
    EXPECT_TRUE(logged("[InputGeneratorImpl] failed to create keyboard event"));
    EXPECT_FALSE(generator->generate_key("MouseClickLeft", true, false));
    EXPECT_TRUE(logged("[InputGeneratorImpl] failed to create location event"));
    EXPECT_FALSE(generator->generate_key("AudioVolumeUp", true, false));
    EXPECT_TRUE(logged("[InputGeneratorImpl] failed to create NS event"));
}

}  // namespace
