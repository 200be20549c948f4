// Presentation facts, colours, rectangles, window lists and the typed
// accessors of the settings dictionaries.
#include <gtest/gtest.h>

#include "macos/PFDictionary.h"
#include "macos/presentation_helper.h"
#include "platform/screens/fake_screens.h"

namespace hvx::util {
namespace {

using namespace ns_dictionary_pzadditions;
using namespace ns_mutable_dictionary_pzadditions;
namespace screens = hvx::platform::screens;

TEST(Dictionary, TypedAccessorsAnswerOnlyForTheirKindOfValue) {
    dictionary d;
    setBoolForKey(d, true, "flag");
    setFloatForKey(d, 12.5f, "size");
    setUnsignedIntegerForKey(d, 7, "count");
    d.set("text", std::string("CursorFirst"));
    d.set("bytes", bytes{1, 2, 3});
    setColorForKey(d, color::rgb(1, 0.5, 0.25, 0.75), "colour");

    struct row {
        const char* key;
        bool as_bool;
        float as_float;
        std::uint64_t as_unsigned;
        bool has_text, has_data, has_colour;
    } const rows[] = {
        {"flag", true, 1, 1, false, false, false},     {"size", true, 12.5f, 12, false, false, false},
        {"count", true, 7, 7, false, false, false},    {"text", false, 0, 0, true, false, false},
        {"bytes", false, 0, 0, false, true, false},    {"colour", false, 0, 0, false, true, true},
        {"missing", false, 0, 0, false, false, false},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.key);
        EXPECT_EQ(boolForKey(d, r.key), r.as_bool);
        EXPECT_FLOAT_EQ(floatForKey(d, r.key), r.as_float);
        EXPECT_EQ(unsignedIntegerForKey(d, r.key), r.as_unsigned);
        EXPECT_EQ(stringForKey(d, r.key).has_value(), r.has_text);
        EXPECT_EQ(dataForKey(d, r.key).has_value(), r.has_data);
        EXPECT_EQ(colorForKey(d, r.key).has_value(), r.has_colour);
    }
    EXPECT_EQ(*stringForKey(d, "text"), "CursorFirst");
    EXPECT_EQ(*dataForKey(d, "bytes"), (bytes{1, 2, 3}));
    EXPECT_EQ(*colorForKey(d, "colour"), color::rgb(1, 0.5, 0.25, 0.75));
    // Bytes that are no colour archive give no colour.
    EXPECT_FALSE(colorForKey(d, "bytes"));
}

TEST(Dictionary, ColoursArchiveAsTheirTagAndFourFloats) {
    auto const archived = archive_color(color::rgb(1, 0, 0, 0.5));
    ASSERT_EQ(archived.size(), 17u);
    EXPECT_EQ(archived[0], 1);
    // 1.0f and 0.5f, little-endian.
    EXPECT_EQ(std::vector<std::uint8_t>(archived.begin() + 1, archived.begin() + 5),
              (std::vector<std::uint8_t>{0x00, 0x00, 0x80, 0x3F}));
    EXPECT_EQ(std::vector<std::uint8_t>(archived.begin() + 13, archived.end()),
              (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x3F}));
    auto const grey = unarchive_color(archive_color(color::white(0.5, 1)));
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->space, color::model::monochrome);
    auto wrong_tag = archived;
    wrong_tag[0] = 9;
    EXPECT_FALSE(unarchive_color(wrong_tag));
    EXPECT_FALSE(unarchive_color(bytes(16, 0)));
}

TEST(PresentationHelper, Colours) {
    auto const vignette = presentation_helper_osx::cs_color_with_argb_value(0xB2000000);
    EXPECT_EQ(vignette, color::rgb(0, 0, 0, 178 / 255.0));
    auto const laser = presentation_helper_osx::cs_color_with_argb_value(0xFFFF0900);
    EXPECT_EQ(laser, color::rgb(1, 9 / 255.0, 0, 1));
    EXPECT_EQ(presentation_helper_osx::color_with_rgb_value(0x12345678), color::rgb(0x34 / 255.0, 0x56 / 255.0, 0x78 / 255.0, 1));
    EXPECT_EQ(presentation_helper_osx::cs_color_to_argb_string(color::rgb(1, 1, 1, 1)), "0xFFFFFFFF");
    EXPECT_EQ(presentation_helper_osx::cs_color_to_argb_string(vignette), "0xB2000000");
    EXPECT_EQ(presentation_helper_osx::cs_color_to_argb_string(color::rgb(0.5, 0.999, 0, 0)), "0x007FFE00");
    EXPECT_EQ(presentation_helper_osx::rgb_space_color(color::white(0.25, 0.5)), color::rgb(0.25, 0.25, 0.25, 0.5));
    EXPECT_EQ(presentation_helper_osx::rgb_space_color(laser), laser);
    EXPECT_EQ(presentation_helper_osx::hvx_light_grey_color(), color::rgb(218 / 255.0, 220 / 255.0, 221 / 255.0, 1));
}

TEST(PresentationHelper, RectanglesAndScreens) {
    auto const two = screens::fake_screens::side_by_side(2, 1920, 1080);
    EXPECT_TRUE(presentation_helper_osx::equal_with_tolerance(1, 1.4, 0.5));
    EXPECT_FALSE(presentation_helper_osx::equal_with_tolerance(1, 1.5, 0.5));
    EXPECT_TRUE(presentation_helper_osx::is_rects_similar({0, 0, 100, 100}, {0.5, -0.5, 100.4, 100.4}));
    EXPECT_FALSE(presentation_helper_osx::is_rects_similar({0, 0, 100, 100}, {0, 0, 101, 100}));
    EXPECT_EQ(presentation_helper_osx::convert_rect_cg_to_ns({10, 20, 30, 40}, two), (rect{10, 1020, 30, 40}));
    EXPECT_EQ(presentation_helper_osx::convert_rect_ns_to_cg({10, 1020, 30, 40}, two), (rect{10, 20, 30, 40}));
    EXPECT_EQ(presentation_helper_osx::convert_rect_cg_to_ns({10, 20, 30, 40}, {}), (rect{10, -60, 30, 40}));
    EXPECT_EQ(presentation_helper_osx::screen_index_with_rect({1920.5, 0, 1920, 1080}, two), 1);
    EXPECT_EQ(presentation_helper_osx::screen_index_with_rect({5, 5, 10, 10}, two), -1);
    auto const d = presentation_helper_osx::convert_rect_to_dict({1, 2, 3, 4});
    EXPECT_EQ(presentation_helper_osx::convert_dict_to_rect(d), (rect{1, 2, 3, 4}));
    dictionary not_a_rect;
    not_a_rect.set("X", std::string("1"));
    EXPECT_EQ(presentation_helper_osx::convert_dict_to_rect(not_a_rect), rect{});
}

class HelperOnFakeScreens : public ::testing::Test {
protected:
    void SetUp() override { screens::install(&fake); }
    void TearDown() override { screens::install(nullptr); }
    screens::fake_screens fake;
};

TEST_F(HelperOnFakeScreens, ScreenByTopLeftCoordinates) {
    fake.set_screens(screens::fake_screens::side_by_side(2, 1920, 1080));
    EXPECT_EQ(presentation_helper_osx::screen_index_by_coords_special({1920, 0, 1920, 1080}), 1);
    EXPECT_EQ(presentation_helper_osx::screen_index_by_coords_special({0, 0, 1920, 1080}), 0);
    // No match: the second of two or more screens, else the first.
    EXPECT_EQ(presentation_helper_osx::screen_index_by_coords_special({7, 7, 7, 7}), 1);
    fake.set_screens(screens::fake_screens::side_by_side(1, 1920, 1080));
    EXPECT_EQ(presentation_helper_osx::screen_index_by_coords_special({7, 7, 7, 7}), 0);
    EXPECT_EQ(presentation_helper_osx::number_of_screens().size(), 1u);
}

TEST_F(HelperOnFakeScreens, WindowsOfAProcess) {
    fake.set_windows(std::vector<screens::window_entry>{
        {101, 42, 0, {0, 0, 800, 600}, true, "slides"},
        {102, 43, 0, {10, 10, 100, 100}, true, "other"},
        {103, 42, 3, {20, 20, 200, 100}, false, "hidden"},
    });
    auto const all = presentation_helper_osx::get_windows_for_pid(42);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(std::get<number>(*all[0].find("kCGWindowNumber")).as_integer(), 101);
    EXPECT_EQ(std::get<number>(*all[0].find("kCGWindowOwnerPID")).as_integer(), 42);
    EXPECT_EQ(*ns_dictionary_pzadditions::stringForKey(all[0], "kCGWindowName"), "slides");
    EXPECT_EQ(presentation_helper_osx::convert_dict_to_rect(*dictionaryForKey(all[1], "kCGWindowBounds")),
              (rect{20, 20, 200, 100}));
    auto const visible = presentation_helper_osx::get_visible_windows_for_pid(42);
    ASSERT_EQ(visible.size(), 1u);
    EXPECT_EQ(presentation_helper_osx::layer_from_windows(all, 103), 3);
    EXPECT_EQ(presentation_helper_osx::layer_from_windows(all, 999), -1);
    EXPECT_TRUE(presentation_helper_osx::window_from_windows(all, 101));
    EXPECT_FALSE(presentation_helper_osx::window_from_windows(all, 102));
    fake.set_windows(std::nullopt);
    EXPECT_TRUE(presentation_helper_osx::get_windows_for_pid(42).empty());
}

TEST(PresentationFacts, NoPresentationScreenUntilOneIsReported) {
    auto& facts = presentation_helper_data::instance();
    EXPECT_EQ(facts.presentation_screen_number(), -1);
    EXPECT_FALSE(facts.is_presentation_active());
    facts.set_presentation_status(true);
    facts.set_presentation_screen_number(5);
    EXPECT_TRUE(facts.is_presentation_active());
    EXPECT_EQ(facts.presentation_screen_number(), 5);
    facts.set_presentation_status(false);
    facts.set_presentation_screen_number(-1);
}

}  // namespace
}  // namespace hvx::util
