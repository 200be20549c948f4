// The controller bridge: queued requests reach the controller also when
// they are made before the queue has run at all; direct reads answer
// nothing until the controller is known; the settings dictionary it builds.
#include <gtest/gtest.h>

#include "macos/FeaturesMetal/PFVignetteMetal.h"
#include "manager/highlight_manager_osx.h"
#include "manager/presenter_feature_controller_osx.h"
#include "tests/highlight_fixture.h"

namespace hvx::highlights::testing {
namespace {

using namespace util::ns_dictionary_pzadditions;

// Drives the bridge through a manager, through its static dictionary builder and as an object of
// its own, and checks what reaches the controller. Requests are made first and run() then lets the
// main queue carry them out, so checks placed before run() see the state without the queued work.
// Teardown releases the process-wide bridge that a manager's initialize may have made.
class BridgeTest : public highlight_fixture {
protected:
    void TearDown() override {
        // Released while the fixture is still up, because the bridge's destructor takes the main
        // queue's lock.
        presenter_feature_controller_osx::release();
        highlight_fixture::TearDown();
    }
};

TEST_F(BridgeTest, RequestsRightAfterInitialisationAreKept) {
    set_mouse(100, 100);
    highlight_manager_osx manager;
    // The default factory makes the process-wide bridge, so the controller lookup and the first
    // settings are now waiting in the queue.
    manager.initialize(nullptr);
    auto s = manager.get_highlights_settings();
    s.current_effect = effect_vignette;
    // start_feature picks the effect from the stored settings, so the vignette has to be set
    // before it.
    manager.set_highlights_settings(s);
    // Before the queue runs: the controller is not known yet.
    EXPECT_FALSE(manager.is_focus_screen_active());
    manager.start_feature();
    manager.set_cursor_pos(10, 0);
    run();
    auto& c = controller();
    ASSERT_TRUE(c.vignetteController());
    EXPECT_TRUE(c.isCursorOn());  // the cursor control set before the lookup ran
    // The pointer was at (100, 100) and the queued move adds (10, 0), which shows that the move
    // ran after the start.
    EXPECT_EQ(c.highlightLocation(), (PFPoint{110, 100}));
    EXPECT_EQ(c.highlightSettings().size(), 12u);
    manager.start_focus_screen();
    run();
    EXPECT_TRUE(manager.is_focus_screen_active());
}

TEST_F(BridgeTest, TheSettingsDictionary) {
    // The values differ from one another and the freeze flags alternate, so a swap of neighbouring
    // arguments shows up under the wrong key.
    auto const d = presenter_feature_controller_osx::settings_dictionary(3, 55, 20, 0xFFAA0000, 0x80112233,
                                                                         0xFF445566, 0xFF778899, true, false, true,
                                                                         true);
    EXPECT_EQ(d.size(), 12u);
    // Keys and value are spelled out instead of taken from the constants, so a changed constant
    // fails here.
    EXPECT_EQ(*stringForKey(d, "CursorHighlightBehaviour"), "CursorFirst");
    EXPECT_FLOAT_EQ(floatForKey(d, "kHighlightCircleDiameterKey"), 3);
    EXPECT_FLOAT_EQ(floatForKey(d, "kHighlightVignetteDiameterKey"), 55);
    EXPECT_FLOAT_EQ(floatForKey(d, "kHighlightMagnifierDiameterKey"), 20);
    struct colour_row {
        const char* key;
        util::color expected;
    } const colours[] = {
        {"kHighlightCircleInnerColorKey", util::color::rgb(0xAA / 255.0, 0, 0, 1)},
        {"kHighlightVignetteColorKey", util::color::rgb(0x11 / 255.0, 0x22 / 255.0, 0x33 / 255.0, 0x80 / 255.0)},
        {"kHighlightMagnifierInnerColorKey", util::color::rgb(0x44 / 255.0, 0x55 / 255.0, 0x66 / 255.0, 1)},
        {"kHighlightMagnifierOuterColorKey", util::color::rgb(0x77 / 255.0, 0x88 / 255.0, 0x99 / 255.0, 1)},
    };
    for (auto const& r : colours) {
        auto c = colorForKey(d, r.key);
        ASSERT_TRUE(c) << r.key;
        EXPECT_NEAR(c->red, r.expected.red, 1e-6) << r.key;
        EXPECT_NEAR(c->green, r.expected.green, 1e-6) << r.key;
        EXPECT_NEAR(c->blue, r.expected.blue, 1e-6) << r.key;
        EXPECT_NEAR(c->alpha, r.expected.alpha, 1e-6) << r.key;
    }
    EXPECT_TRUE(boolForKey(d, "kHighlightCircleFreezeEffectKey"));
    EXPECT_FALSE(boolForKey(d, "kHighlightVignetteFreezeEffectKey"));
    EXPECT_TRUE(boolForKey(d, "kHighlightMagnifierFreezeEffectKey"));
    EXPECT_TRUE(boolForKey(d, "kCursorCenteringKey"));
}

TEST_F(BridgeTest, ASettingsChangeRestylesTheRunningEffect) {
    presenter_feature_controller_osx bridge;
    bridge.set_cursor_following(true);
    bridge.start_vignette();
    run();
    // The views are taken before the change, so the checks below show that the running effect was
    // restyled and not replaced.
    auto views = controller().vignetteController()->featureWindowControllers();
    bridge.set_settings(4, 60, 40, 0xFFFF0900, 0x80FF0000, 0xFFFFFFFF, 0xFF000000, false, false, false, false);
    run();
    auto vc = std::dynamic_pointer_cast<PFVignetteViewMetalController>(views[0]->featureViewController());
    EXPECT_DOUBLE_EQ(vc->featureDiameter(), 60);
    EXPECT_NEAR(vc->backgroundColor().red, 1, 1e-6);
    EXPECT_NEAR(vc->backgroundColor().alpha, 0x80 / 255.0, 1e-6);
    auto const u = draws_of(views[0]->featureView().get()).back().fragment_floats(4);
    // The radius is 60 / 100 x 200 = 120. Float 8 is the red of the colour outside the circle,
    // 0xFF / 255 = 1.
    EXPECT_NEAR(u[0], 120, 1e-4);
    EXPECT_NEAR(u[8], 1, 1e-6);
    EXPECT_EQ(bridge.get_settings().size(), 12u);
}

}  // namespace
}  // namespace hvx::highlights::testing
