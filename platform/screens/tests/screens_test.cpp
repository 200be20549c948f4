// Desktop coordinates against the root window's pixels, and the recording
// fake.
#include <gtest/gtest.h>

#include "platform/screens/fake_screens.h"

namespace hvx::platform::screens {
namespace {

std::vector<screen> layout(pixel_rect primary, pixel_rect other) {
    screen a;
    a.root = primary;
    screen b;
    b.root = other;
    return {a, b};
}

TEST(Coordinates, RootPixelsAndDesktopPoints) {
    auto const side = layout({0, 0, 1920, 1080}, {1920, 0, 1920, 1080});
    EXPECT_EQ(desktop_from_root(side, 1440, 810), (point{1440, 269}));
    EXPECT_EQ(desktop_from_root(side, 0, 1079), (point{0, 0}));
    EXPECT_EQ(root_from_pointer(side, 1450, 829), (point{1450, 829}));
    EXPECT_EQ(root_from_desktop(side, {1920, 0, 1920, 1080}), (pixel_rect{1920, 0, 1920, 1080}));
    EXPECT_EQ(root_from_desktop(side, {100, 200, 300, 400}), (pixel_rect{100, 480, 300, 400}));

    // The primary screen away from the root's origin, another one below it.
    auto const moved = layout({100, 50, 1920, 1080}, {100, 1130, 1280, 1024});
    EXPECT_EQ(root_from_pointer(moved, 10, 20), (point{110, 70}));
    // A pointer position read back is the position warped to.
    EXPECT_EQ(desktop_from_root(moved, 110, 70), (point{10, 1059}));
    EXPECT_EQ(root_from_desktop(moved, {0, -1024, 1280, 1024}), (pixel_rect{100, 1130, 1280, 1024}));
    // Without screens the root's origin stands for the primary's.
    EXPECT_EQ(root_from_pointer({}, 5, 6), (point{5, 6}));
    EXPECT_TRUE((rect{0, 0, 10, 10}).contains({0, 0}));
    EXPECT_FALSE((rect{0, 0, 10, 10}).contains({10, 5}));
    EXPECT_FALSE((rect{0, 0, 10, 10}).contains({5, 10}));
}

TEST(FakeScreens, SideBySideAndItsNotices) {
    fake_screens fake;
    auto const list = fake_screens::side_by_side(2, 1600, 900, 2.0, 5);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].frame, (rect{1600, 0, 1600, 900}));
    EXPECT_EQ(list[1].root, (pixel_rect{1600, 0, 1600, 900}));
    EXPECT_EQ(list[1].number, 6);
    EXPECT_EQ(list[1].scale, 2.0);
    fake.set_screens(list);
    EXPECT_EQ(fake.screens(), list);
    std::vector<change> seen;
    {
        auto watch = fake.watch([&](change c) { seen.push_back(c); });
        fake.announce(change::screens);
        fake.announce(change::user_defaults);
        EXPECT_EQ(fake.watchers(), 1u);
    }
    fake.announce(change::screens);
    EXPECT_EQ(seen, (std::vector<change>{change::screens, change::user_defaults}));
    EXPECT_EQ(fake.watchers(), 0u);
}

}  // namespace
}  // namespace hvx::platform::screens
