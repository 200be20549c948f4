// The effect controller, the highlight position and the effects on fake
// layers: two 1920 x 1080 screens side by side, the pointer at desktop
// (1440, 270) on the left one, a main queue on a clock of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "common/testing/cadro_root_test.h"
#include "macos/FeaturesMetal/PFLaserMetal.h"
#include "macos/FeaturesMetal/PFMagnifierMetal.h"
#include "macos/FeaturesMetal/PFVignetteMetal.h"
#include "macos/PFFocusController.h"
#include "macos/PFNotificationCenter.h"
#include "macos/PFPointFunctions.h"
#include "manager/presenter_feature_controller_osx.h"
#include "tests/highlight_fixture.h"

namespace hvx::highlights::testing {
namespace {

using hvx::testing::eventually;

// Calls the effect controller directly and checks its state, the recorded draw calls, the fake
// windows, the capture streams and the pointer moves. run() carries out queued work and advance()
// moves the test clock, so a check before either sees what a call did at once. The helpers build
// settings and find the views and window records behind an effect. Index 0 stands for the left
// screen and index 1 for the right one. Desktop y grows upwards, while the pointer is warped in
// coordinates that grow downwards.
util::dictionary settings_with(bool laser_freeze, bool vignette_freeze, bool magnifier_freeze, bool recenter = false) {
    return presenter_feature_controller_osx::settings_dictionary(4, 40, 40, 0xFFFF0900, 0xB2000000, 0xFFFFFFFF,
                                                                 0xFF000000, laser_freeze, vignette_freeze,
                                                                 magnifier_freeze, recenter);
}

// Gives the views in the order of the window controllers. A null controller gives an empty list,
// so a size check fails before an index is used. Entries can be null when there is no graphics
// device.
template <class Controller>
std::vector<std::shared_ptr<PFFeatureViewMetal>> views_of(const std::shared_ptr<Controller>& c) {
    std::vector<std::shared_ptr<PFFeatureViewMetal>> views;
    if (!c) return views;
    for (auto const& wc : c->featureWindowControllers()) views.push_back(wc->featureView());
    return views;
}

// Compares a slice of a uniform or vertex buffer: from = 2 with ten expected values needs at least
// 12 floats and checks floats 2 to 11. A failed size check leaves this helper but not the calling
// test.
void expect_floats(const std::vector<float>& actual, std::size_t from, const std::vector<float>& expected,
                   double tolerance = 1e-4) {
    ASSERT_GE(actual.size(), from + expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(actual[from + i], expected[i], tolerance) << "float " << from + i;
    }
}

class ControllerTest : public highlight_fixture {
protected:
    void SetUp() override {
        highlight_fixture::SetUp();
        // Many expected numbers follow from this point. In the scene a screen is 400 high and
        // 711.11 wide with its origin in the middle, so x is (1440 / 960 - 1) x 355.56 = 177.78
        // and y is (1 - 270 / 540) x 200 = 100.
        set_mouse(1440, 270);
    }

    // Matches a window to its fake record by window number and gives null if there is none.
    // Callers that use the result without a check rely on the window having been made.
    std::shared_ptr<overlay::fake_window_record> record_of(const PFOverlayWindow& w) const {
        for (auto const& r : windows_.windows()) {
            if (r->id == w.windowNumber()) return r;
        }
        return nullptr;
    }

    std::shared_ptr<overlay::fake_window_record> record_of(const std::shared_ptr<PFFeatureViewMetal>& view) const {
        // A missing view and a view without a window both end in null.
        auto w = view ? view->window() : nullptr;
        return w ? record_of(*w) : nullptr;
    }

    std::size_t live_windows() const {
        std::size_t n = 0;
        // Records of destroyed windows stay in the list, so its size does not shrink; the flag has
        // to be counted.
        for (auto const& r : windows_.windows()) n += r->destroyed ? 0 : 1;
        return n;
    }
};

// ---- the three graphics effects ----

TEST_F(ControllerTest, VignetteDrawsAClearCircleOnItsScreenAndDarkensTheOther) {
    controller().startVignetteWithCursorVisible(true, default_settings());
    run();
    auto views = views_of(controller().vignetteController());
    ASSERT_EQ(views.size(), 2u);
    auto const here = draws_of(views[0].get());
    auto const there = draws_of(views[1].get());
    ASSERT_FALSE(here.empty());
    ASSERT_FALSE(there.empty());
    // uRadius = 40 / 100 x 200; uCenter = (-mx, my); inside clear, outside 0xB2 black.
    auto const u = here.back().fragment_floats(4);
    ASSERT_EQ(u.size(), 12u);
    expect_floats(u, 0, {80});
    // Floats 2 and 3 are the centre, 4 to 7 the colour inside the circle and 8 to 11 the colour
    // outside. The alpha 0xB2 is 178, hence 178 / 255.
    expect_floats(u, 2, {177.777778f, 100, 0, 0, 0, 0, 0, 0, 0, 178.0f / 255});
    // A radius of 0 leaves no clear part, so the outside colour covers the whole screen that does
    // not hold the highlight.
    expect_floats(there.back().fragment_floats(4), 0, {0});
    // The camera: perspective 90 degrees, aspect 16/9, the plane turned over at -200.
    expect_floats(here.back().vertex_floats(3), 0,
                  {0.5625f, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1.0010005f, 1, 0, 0, 190.195097f, 200});
    EXPECT_EQ(here.back().index_count, 6u);
    // Two triangles share the diagonal between corners 0 and 2, which makes six indices for four
    // corners.
    EXPECT_EQ(here.back().index_values, (std::vector<std::uint16_t>{0, 2, 1, 0, 3, 2}));
    EXPECT_TRUE(here.back().fragment_textures.empty());
    // Three uniform buffers of 48 bytes per view, drawn from in turn.
    auto vc = controller().vignetteController()->featureWindowControllers()[0]->featureViewController();
    for (auto const& b : vc->dynamicDataBuffers()) EXPECT_EQ(b->length(), 48u);
    // The draw must read the buffer the view controller now counts as current; another one would
    // hold the values of another frame.
    EXPECT_EQ(here.back().fragment_buffers.at(4), vc->dynamicDataBuffers()[vc->currentDynamicSyncBufferIndex()]);
}

TEST_F(ControllerTest, EveryPipelineHasTheQuadsVertexLayout) {
    controller().startVignetteWithCursorVisible(true, default_settings());
    run();
    controller().startCircleWithCursorVisible(true, default_settings());
    run();
    // Two effects on two screens ask for four pipelines. The set of function names below folds
    // repeats together, so it ends with one pair per effect.
    ASSERT_GE(device_->pipelines.size(), 4u);
    std::set<std::string> functions;
    for (auto const& p : device_->pipelines) {
        auto const& d = p->descriptor;
        functions.insert(d.vertex_function->name() + "/" + d.fragment_function->name());
        EXPECT_EQ(d.color_attachments[0].format, gpu::pixel_format::bgra8_unorm);
        ASSERT_TRUE(d.vertex_layout);
        auto const& v = *d.vertex_layout;
        // The enumerators are compared as plain numbers, so renumbering them in the graphics layer
        // fails here even if the names still match.
        EXPECT_EQ(static_cast<int>(v.attributes[0].format), 30);
        EXPECT_EQ(static_cast<int>(v.attributes[1].format), 29);
        EXPECT_EQ(static_cast<int>(v.attributes[2].format), 30);
        for (std::size_t i = 0; i < 3; ++i) {
            // Attribute i reads from buffer i at offset 0: the attributes are held in separate
            // buffers, not interleaved in one.
            EXPECT_EQ(v.attributes[i].buffer_index, i);
            EXPECT_EQ(v.attributes[i].offset, 0u);
            EXPECT_EQ(v.layouts[i].step_rate, 1u);
            EXPECT_EQ(static_cast<int>(v.layouts[i].step_function), 1);
        }
        EXPECT_EQ(v.layouts[0].stride, 12u);
        EXPECT_EQ(v.layouts[1].stride, 8u);
        EXPECT_EQ(v.layouts[2].stride, 12u);
        bool const laser = d.vertex_function->name() == "laserVertexShader";
        auto const& c = d.color_attachments[0];
        // The laser alone blends with what is behind it. With blending off, the vignette writes
        // its colour and alpha as they are.
        EXPECT_EQ(c.blending_enabled, laser);
        if (laser) {
            EXPECT_EQ(static_cast<int>(c.rgb_blend_operation), 0);
            EXPECT_EQ(static_cast<int>(c.alpha_blend_operation), 0);
            EXPECT_EQ(static_cast<int>(c.source_rgb_blend_factor), 4);
            EXPECT_EQ(static_cast<int>(c.source_alpha_blend_factor), 4);
            EXPECT_EQ(static_cast<int>(c.destination_rgb_blend_factor), 5);
            EXPECT_EQ(static_cast<int>(c.destination_alpha_blend_factor), 5);
        }
    }
    EXPECT_EQ(functions, (std::set<std::string>{"vignetteVertexShader/vignetteFragmentShader",
                                                "laserVertexShader/laserFragmentShader"}));
}

TEST_F(ControllerTest, LaserDrawsASquareAroundTheSpotWithAnOpaqueColour) {
    auto settings = default_settings();
    // The colour is given an alpha of 0.25, while the uniforms below expect 1: the laser ignores
    // the transparency of its setting.
    util::ns_mutable_dictionary_pzadditions::setColorForKey(settings, util::color::rgb(1, 9 / 255.0, 0, 0.25),
                                                            kHighlightCircleInnerColorKey);
    controller().startCircleWithCursorVisible(false, settings);
    run();
    auto views = views_of(controller().laserController());
    ASSERT_EQ(views.size(), 2u);
    auto const d = draws_of(views[0].get()).back();
    auto const u = d.fragment_floats(4);
    ASSERT_EQ(u.size(), 8u);
    // The diameter of 4 becomes 4 / 100 x 200 = 8.
    expect_floats(u, 0, {8});
    expect_floats(u, 2, {177.777778f, 100, 1, 9 / 255.0f, 0, 1});
    // Half-size 200 x 4 around (-mx, my) = (177.78, 100).
    expect_floats(d.positions, 0, {-622.222222f, -700, 0, 977.777778f, -700, 0, 977.777778f, 900, 0, -622.222222f, 900, 0});
    // Radius 0 on the other screen: the square shrinks to a point.
    auto const other = draws_of(views[1].get()).back();
    expect_floats(other.fragment_floats(4), 0, {0});
    // Entries 0 and 3 are the x values of the first two corners. They differ by 1600 on the screen
    // with the spot and are equal here.
    EXPECT_EQ(other.positions[0], other.positions[3]);
    // The cursor is hidden: the dot is 2 percent of the screen's 1080.
    auto vc = std::dynamic_pointer_cast<PFLaserViewMetalController>(
        controller().laserController()->featureWindowControllers()[0]->featureViewController());
    // 0.02 x 1080 = 21.6. This size belongs to the start with the cursor hidden, which is why the
    // call above passes false.
    EXPECT_NEAR(vc->dotDiameter(), 21.6, 1e-9);
    EXPECT_NEAR(vc->metalData().laser.dotDiameter, 21.6f, 1e-5);
    // The packed colour has no alpha byte: red 1 gives FF, green 9 / 255 gives 09 and blue 0 gives
    // 00.
    EXPECT_EQ(vc->metalData().laser.color, 0xFF0900u);
    EXPECT_EQ(vc->metalData().featureType, 3);
}

TEST_F(ControllerTest, MagnifierLensUniformsCameraAndPicture) {
    auto image = std::make_shared<std::vector<std::uint8_t>>(1920 * 1080 * 4, 0x40);
    // The picture is registered for screen 1, the left one, so only the first view is checked
    // against its bytes.
    capture_.set_image(1, capture::pixel_buffer{image, 1920, 1080, 1920 * 4});
    controller().startMagnifierWithCursorVisible(true, default_settings());
    run();
    auto mag = controller().magnifierController();
    ASSERT_TRUE(mag);
    auto views = views_of(mag);
    ASSERT_EQ(views.size(), 2u);
    auto const d = draws_of(views[0].get()).back();
    auto const u = d.fragment_floats(4);
    ASSERT_EQ(u.size(), 16u);
    // uRadius as is; rings of 7.5 / 2160 x 200; clear outside; opaque ring colours.
    expect_floats(u, 0, {40, 0.694444f, 177.777778f, 100, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1});
    // Half the centre, at half the distance: twofold about the pointer.
    expect_floats(d.vertex_floats(3), 0,
                  {0.5625f, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1.0010005f, 1, -50, 50, 90.095047f, 100});
    ASSERT_EQ(d.fragment_textures.count(0), 1u);
    auto const* texture = dynamic_cast<gpu::fake_texture*>(d.fragment_textures.at(0).get());
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->width(), 1920u);
    // One replacement means the picture was uploaded once for this start. Its rows are 1920 x 4 =
    // 7680 bytes, without padding.
    EXPECT_EQ(texture->record().replacements, 1);
    EXPECT_EQ(texture->record().last_bytes_per_row, 1920u * 4);
    EXPECT_EQ(texture->record().last_bytes, *image);
    // The lens shows at once and is the screen's image number 1 and 2.
    EXPECT_EQ(capture_.image_requests(), (std::vector<std::uint32_t>{1, 2}));
    // No time has been advanced, so full opacity here means that the magnifier does not fade in as
    // the vignette does.
    EXPECT_EQ(record_of(views[0])->opacity(), 1.0);
}

TEST_F(ControllerTest, MagnifierPictureOfAnotherSizeIsCopiedWithinTheImage) {
    // The picture is smaller than the screen. The texture keeps the screen's size, but the copy
    // covers 1000 x 500 x 4 = 2,000,000 bytes; filling the whole texture would take 8,294,400 and
    // read past the end of the picture.
    auto image = std::make_shared<std::vector<std::uint8_t>>(1000 * 500 * 4, 0x7F);
    capture_.set_image(1, capture::pixel_buffer{image, 1000, 500, 1000 * 4});
    controller().startMagnifierWithCursorVisible(true, default_settings());
    run();
    auto views = views_of(controller().magnifierController());
    auto const d = draws_of(views[0].get()).back();
    auto const* texture = dynamic_cast<gpu::fake_texture*>(d.fragment_textures.at(0).get());
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->width(), 1920u);
    EXPECT_EQ(texture->height(), 1080u);
    EXPECT_EQ(texture->record().last_bytes.size(), 1000u * 500 * 4);
    EXPECT_EQ(texture->record().last_bytes_per_row, 1000u * 4);
}

TEST_F(ControllerTest, MagnifierStreamLeavesOutTheLensAndHandsOverOnlyTheNewestFrame) {
    controller().startMagnifierWithCursorVisible(true, default_settings());
    run();
    auto mag = controller().magnifierController();
    ASSERT_TRUE(mag);
    auto wc = std::dynamic_pointer_cast<PFMagnifierWindowControllerMetal>(mag->featureWindowControllers()[0]);
    std::uint32_t const lens = static_cast<std::uint32_t>(wc->window()->windowNumber());
    ASSERT_NE(lens, 0u);
    // The lens window is listed between two other windows, so the filter has to find it by number
    // and not by place.
    capture_.set_content(capture::shareable_content{{{1, 1920, 1080}, {2, 1920, 1080}}, {{77}, {lens}, {78}}});
    // There is one request per screen. The answers are held back until release_content, and the
    // streams are made from them.
    EXPECT_EQ(capture_.held_content_requests(), 2u);
    capture_.release_content();
    auto const streams = capture_.streams();
    ASSERT_EQ(streams.size(), 2u);
    auto const& s = *streams[0];
    EXPECT_EQ(s.filter.shown.id, 1u);
    // Leaving out the lens keeps the magnifier from capturing its own picture. The other windows,
    // 77 and 78, stay in the stream.
    ASSERT_EQ(s.filter.excluded.size(), 1u);
    EXPECT_EQ(s.filter.excluded[0].id, lens);
    EXPECT_FALSE(s.config.shows_cursor);
    EXPECT_EQ(s.config.width, 1920);
    EXPECT_EQ(s.config.height, 1080);
    EXPECT_EQ(s.config.pixel_format, 1111970369u);
    // An interval of 1 / 30 second caps the stream at 30 frames per second.
    EXPECT_NEAR(s.config.minimum_frame_interval, 1.0 / 30, 1e-12);
    EXPECT_TRUE(s.started);
    EXPECT_EQ(s.outputs, 1);

    std::vector<std::shared_ptr<std::vector<std::uint8_t>>> frames;
    // Each frame is filled with its own value, so the bytes alone tell which of them reached the
    // texture.
    for (std::uint8_t value : {1, 2, 3}) {
        frames.push_back(std::make_shared<std::vector<std::uint8_t>>(1920 * 1080 * 4, value));
        streams[0]->deliver(capture::sample_buffer{capture::pixel_buffer{frames.back(), 1920, 1080, 1920 * 4}});
    }
    streams[0]->deliver(capture::sample_buffer{std::nullopt});  // no picture: skipped
    // The wait is for frames turned into textures outside run(). The count stops at three because
    // the sample without a picture makes none. run() then hands over the result on the main queue.
    ASSERT_TRUE(eventually([&] { return device_->textures_from_images == 3; }));
    run();
    auto vc = std::dynamic_pointer_cast<PFMagnifierViewMetalController>(wc->featureViewController());
    auto const* texture = dynamic_cast<gpu::fake_texture*>(vc->magnifierTexture().get());
    ASSERT_NE(texture, nullptr);
    // Three frames arrived before the main queue ran; the last one replaces the two before it.
    EXPECT_EQ(texture->source_image.bytes, frames.back());
    // The newest picture was drawn.
    EXPECT_EQ(draws_of(wc->featureView().get()).back().fragment_textures.at(0).get(), texture);
}

TEST_F(ControllerTest, MagnifierStopsItsCaptureOnceAndNeverStartsAfterAStop) {
    controller().startMagnifierWithCursorVisible(true, default_settings());
    run();
    auto mag = controller().magnifierController();
    // Stopped before the shareable content arrived: no stream is made.
    mag->fadeOut(nullptr);
    capture_.set_content(capture::shareable_content{{{1, 1920, 1080}, {2, 1920, 1080}}, {}});
    // The answer arrives after the stop. The request cannot be taken back, so the callback itself
    // has to notice that the effect has ended.
    capture_.release_content();
    EXPECT_TRUE(capture_.streams().empty());

    controller().stopCurrentFeature();
    run();
    controller().startMagnifierWithCursorVisible(true, default_settings());
    // 20 ms is enough to pass the 10 ms wait that a magnifier start may have after another effect.
    advance(0.02);
    auto again = controller().magnifierController();
    ASSERT_TRUE(again);
    capture_.release_content();
    ASSERT_EQ(capture_.streams().size(), 2u);
    // fadeOut, then interrupt: the second stop request does nothing.
    again->fadeOut(nullptr);
    again->interrupt(nullptr);
    // Both calls ask for a stop, yet a stream must be stopped exactly once.
    for (auto const& s : capture_.streams()) EXPECT_EQ(s->stops, 1);
    // The fake holds back the completion of a stop. The output is removed and the stream let go
    // after that completion, so the checks for both follow this line.
    for (auto const& s : capture_.streams()) s->release_stops();
    for (auto const& s : capture_.streams()) EXPECT_EQ(s->removals, 1);
    auto wc = std::dynamic_pointer_cast<PFMagnifierWindowControllerMetal>(again->featureWindowControllers()[0]);
    EXPECT_FALSE(wc->stream());
}

TEST_F(ControllerTest, WithoutAGraphicsDeviceTheWindowsStayEmpty) {
    // With no device the controllers and their windows are still made, but without a view inside.
    // Code that walks the windows must therefore accept a null featureView.
    gpus_.devices.clear();
    controller().startMagnifierWithCursorVisible(true, default_settings());
    controller().startVignetteWithCursorVisible(true, default_settings());
    run();
    auto lines = logged();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Metal is not supported on this device."), 2);
    auto v = controller().vignetteController();
    ASSERT_TRUE(v);
    ASSERT_EQ(v->featureWindowControllers().size(), 2u);
    for (auto const& wc : v->featureWindowControllers()) {
        EXPECT_FALSE(wc->featureView());
        // Even an empty window covers the screen, so it has to let clicks through.
        EXPECT_TRUE(record_of(*wc->window())->ignores_mouse);
    }
    EXPECT_TRUE(device_->draws.empty());
}

TEST_F(ControllerTest, FramesThatCommitNothingGiveTheirSlotsBack) {
    controller().startMagnifierWithCursorVisible(true, default_settings());
    run();
    auto views = views_of(controller().magnifierController());
    // Four moves redraw two views, so eight command buffers fail. A view has three frame slots: if
    // a failed frame kept its slot, they would be used up before the fourth move.
    device_->fail_command_buffers = 8;
    for (int i = 0; i < 4; ++i) {
        controller().onRawX(1, 0);
        run();
    }
    auto vc = controller().magnifierController()->featureWindowControllers()[0]->featureViewController();
    EXPECT_EQ(vc->freeFrameSlots(), 3);
    auto lines = logged();
    EXPECT_GE(std::count(lines.begin(), lines.end(), "Command buffer is not created."), 4);
    auto const before = device_->draws.size();
    // The eight failures are spent, so this move must draw again, which shows that the slots are
    // usable and not merely counted as free.
    controller().onRawX(1, 0);
    run();
    EXPECT_GT(device_->draws.size(), before);

    // This takes the other early way out of a frame, where the command buffer exists but there is
    // nothing to draw into. It has to return the slot as well.
    device_->no_drawable = true;
    for (int i = 0; i < 4; ++i) {
        controller().onRawX(1, 0);
        run();
    }
    EXPECT_EQ(vc->freeFrameSlots(), 3);
    lines = logged();
    EXPECT_GE(std::count(lines.begin(), lines.end(), "Render pass descriptor is not present."), 4);
}

TEST_F(ControllerTest, HighDensityScreensDoubleEveryRectangle) {
    auto list = screens::fake_screens::side_by_side(2, 1920, 1080);
    // One dense screen is enough to change both views: the right screen keeps a scale of 1 and
    // still gets 2 x 1920 = 3840 by 2 x 1080 = 2160.
    list[0].scale = 2.0;
    screens_.set_screens(list);
    controller().startVignetteWithCursorVisible(true, default_settings());
    run();
    auto v = controller().vignetteController();
    ASSERT_EQ(v->featureWindowControllers().size(), 2u);
    auto normal = v->featureWindowControllers()[1]->featureViewController();
    EXPECT_EQ(normal->metalData().retina, 1);
    EXPECT_EQ(normal->metalData().viewWidth, 3840u);
    EXPECT_EQ(normal->metalData().viewHeight, 2160u);
    EXPECT_FLOAT_EQ(normal->metalData().screen.x, 3840);
    EXPECT_EQ(v->featureWindowControllers()[0]->featureViewController()->metalData().retina, 1);
}

// ---- fades, freezing and stopping ----

TEST_F(ControllerTest, TheVignetteFadesInOverHalfASecond) {
    controller().startVignetteWithCursorVisible(true, default_settings());
    run();
    auto views = views_of(controller().vignetteController());
    auto record = record_of(views[0]);
    ASSERT_TRUE(record);
    // The window exists but is still fully transparent, because no time has passed on the test
    // clock.
    EXPECT_EQ(record->opacity(), 0.0);
    EXPECT_TRUE(controller().animationInProgress());
    advance(0.25);
    // At 0.25 of 0.5 seconds the opacity should be near one half; the range leaves room for the
    // curve and the step of the animation. The next advance brings the total to 0.51, just past
    // the end.
    EXPECT_GT(record->opacity(), 0.4);
    EXPECT_LT(record->opacity(), 0.6);
    advance(0.26);
    EXPECT_EQ(record->opacity(), 1.0);
    EXPECT_FALSE(controller().animationInProgress());
}

TEST_F(ControllerTest, AFreezingStopFreezesAndTheNextFadesOut) {
    // The second flag sets freeze for the vignette, and it decides what a stop does. The 0.6
    // seconds let the fade-in finish, so later changes in opacity come from the stop.
    controller().startVignetteWithCursorVisible(true, settings_with(false, true, false));
    advance(0.6);
    auto vignette = controller().vignetteController();
    controller().stopCurrentFeature();
    EXPECT_TRUE(controller().frozenFeature());
    EXPECT_EQ(controller().vignetteController(), vignette);
    // A frozen effect keeps following the movements.
    controller().onRawX(100, 0);
    run();
    auto views = views_of(vignette);
    // The spot moved from 1440 to 1540, so its x is (1540 / 960 - 1) x 355.56 = 214.81.
    expect_floats(draws_of(views[0].get()).back().fragment_floats(4), 2, {-(-1540.0f / 960 + 1) * 355.555556f});

    controller().stopCurrentFeature();
    EXPECT_FALSE(controller().frozenFeature());
    EXPECT_FALSE(controller().vignetteController());
    // An effect that fades out moves to the stopping slot. The current slot is free at once, while
    // the old effect stays alive until its fade has ended.
    EXPECT_EQ(controller().stoppingVignetteController(), vignette);
    advance(0.25);
    EXPECT_LT(record_of(views[0])->opacity(), 0.6);
    advance(0.3);
    EXPECT_EQ(record_of(views[0])->opacity(), 0.0);
    EXPECT_FALSE(controller().stoppingVignetteController());
    // The windows live as long as the effect, and the test holds references of its own. Without
    // dropping them the count below would still include the effect's windows.
    vignette.reset();
    views.clear();
    EXPECT_EQ(live_windows(), 1u);  // the controller's own window
}

TEST_F(ControllerTest, StartingTheFrozenLaserUnfreezesItWithoutANewFade) {
    controller().startCircleWithCursorVisible(true, settings_with(true, false, false));
    advance(0.6);
    controller().stopCurrentFeature();
    ASSERT_TRUE(controller().frozenFeature());
    // The number of windows is noted because a rebuilt effect would add records, even if it looked
    // the same.
    auto const windows = windows_.windows().size();
    auto laser = controller().laserController();
    controller().startCircleWithCursorVisible(true, settings_with(true, false, false));
    EXPECT_FALSE(controller().frozenFeature());
    EXPECT_EQ(controller().laserController(), laser);
    EXPECT_EQ(windows_.windows().size(), windows);
    // The opacity is read without advancing the clock, so a restarted fade would show here as a
    // value below 1.
    EXPECT_EQ(record_of(views_of(laser)[0])->opacity(), 1.0);
}

TEST_F(ControllerTest, TheMagnifierFollowsAnInterruptedEffectTenMillisecondsLater) {
    controller().startVignetteWithCursorVisible(true, default_settings());
    run();
    controller().startMagnifierWithCursorVisible(true, default_settings());
    run();
    EXPECT_FALSE(controller().vignetteController());
    // The vignette is gone and the magnifier not yet made. In this gap the waiting start is the
    // sole trace of the request, and code that asks for the running effect finds none.
    EXPECT_TRUE(controller().hasDeferredMagnifierStart());
    EXPECT_FALSE(controller().magnifierController());
    advance(0.005);
    EXPECT_FALSE(controller().magnifierController());
    // 5 ms are too short; 5 + 6 = 11 ms pass the 10 ms.
    advance(0.006);
    EXPECT_TRUE(controller().magnifierController());
    EXPECT_FALSE(controller().hasDeferredMagnifierStart());
}

TEST_F(ControllerTest, AStopWithinTheTenMillisecondsCancelsTheMagnifier) {
    controller().startVignetteWithCursorVisible(true, default_settings());
    run();
    controller().startMagnifierWithCursorVisible(true, default_settings());
    run();
    ASSERT_TRUE(controller().hasDeferredMagnifierStart());
    controller().stopCurrentFeature();
    // 50 ms is far beyond the 10 ms, so a start that was merely delayed would have appeared by
    // now.
    advance(0.05);
    EXPECT_FALSE(controller().magnifierController());
    EXPECT_FALSE(controller().hasDeferredMagnifierStart());
}

TEST_F(ControllerTest, InterruptingNothingAnswersFalse) {
    std::vector<bool> answers;
    // The answer is checked without run(): with nothing to interrupt, the callback is called
    // before the function returns. With a running effect the true answer is checked after run().
    controller().interruptCurrentAnimation([&](bool interrupted) { answers.push_back(interrupted); });
    EXPECT_EQ(answers, std::vector<bool>{false});
    controller().startVignetteWithCursorVisible(true, default_settings());
    run();
    controller().interruptCurrentAnimation([&](bool interrupted) { answers.push_back(interrupted); });
    run();
    EXPECT_EQ(answers, (std::vector<bool>{false, true}));
}

TEST_F(ControllerTest, AScreenChangeRemovesTheEffectAndADefaultsChangeBringsItBack) {
    // record is the number the controller keeps for the effect it took away. cursor_on is the
    // state expected after the return; the laser comes back with the cursor off although it was
    // started with true.
    struct row {
        const char* effect;
        int record;
        bool cursor_on;
    } const rows[] = {{"vignette", 0, true}, {"magnifier", 1, true}, {"laser", 2, false}, {"focus", 3, false}};
    for (auto const& r : rows) {
        SCOPED_TRACE(r.effect);
        std::string const effect = r.effect;
        auto const settings = default_settings();
        if (effect == "vignette") controller().startVignetteWithCursorVisible(true, settings);
        if (effect == "magnifier") controller().startMagnifierWithCursorVisible(true, settings);
        if (effect == "laser") controller().startCircleWithCursorVisible(true, settings);
        if (effect == "focus") controller().startFocusScreen();
        advance(0.02);
        // The effect's windows were laid out for the old screens, so the change takes the effect
        // away and records which one it was.
        screens_.announce(screens::change::screens);
        run();
        EXPECT_EQ(controller().currentFeatureDuringScreenConfigurationChange(), r.record);
        EXPECT_FALSE(controller().vignetteController() || controller().magnifierController() ||
                     controller().laserController() || controller().focusController());
        screens_.announce(screens::change::user_defaults);
        // This lets a magnifier start that waits 10 ms happen before the checks.
        advance(0.02);
        // 4 stands for no recorded effect. The record has to be cleared, or a later defaults
        // change would start the effect again.
        EXPECT_EQ(controller().currentFeatureDuringScreenConfigurationChange(), 4);
        bool const back = effect == "vignette"    ? bool(controller().vignetteController())
                          : effect == "magnifier" ? bool(controller().magnifierController())
                          : effect == "laser"     ? bool(controller().laserController())
                                                  : bool(controller().focusController());
        EXPECT_TRUE(back);
        if (effect != "focus") {
            EXPECT_EQ(controller().isCursorOn(), r.cursor_on);
        }
        // Ends the restored effect, so the next row starts with none running.
        controller().interruptCurrentAnimation();
        run();
    }
}

TEST_F(ControllerTest, CursorBehaviourChangesOnlyWithItsKey) {
    EXPECT_EQ(controller().cursorBehaviour(), 4);
    // A dictionary without the key leaves the behaviour alone. The same check is repeated below
    // from 3, which shows that the value is kept and not set back to 4.
    controller().updateSettings(util::dictionary{});
    EXPECT_EQ(controller().cursorBehaviour(), 4);
    util::dictionary d;
    d.set(kCursorHighlightBehaviourKey, std::string("CursorFirst"));
    controller().updateSettings(d);
    EXPECT_EQ(controller().cursorBehaviour(), 3);
    controller().updateSettings(util::dictionary{});
    EXPECT_EQ(controller().cursorBehaviour(), 3);
    d.set(kCursorHighlightBehaviourKey, std::string("HighlightFirst"));
    controller().updateSettings(d);
    EXPECT_EQ(controller().cursorBehaviour(), 4);
    // Starting from 4, an unknown text leaves it at 4.
    d.set(kCursorHighlightBehaviourKey, std::string("Other"));
    controller().updateSettings(d);
    EXPECT_EQ(controller().cursorBehaviour(), 4);
}

// ---- the highlight position ----

TEST_F(ControllerTest, ManyMovesBetweenTwoRedrawsGiveOneRedrawAtTheLastPosition) {
    controller().startVignetteWithCursorVisible(true, default_settings());
    run();
    auto views = views_of(controller().vignetteController());
    auto const before = device_->draws.size();
    for (int i = 0; i < 5; ++i) controller().onRawX(20, 0);
    // The position is already updated but the redraw is still waiting. Later moves find it pending
    // and add no further one, so five moves of 20 cost one redraw.
    EXPECT_FALSE(controller().drawingIsPerformed());
    run();
    EXPECT_EQ(device_->draws.size(), before + 2);  // one per screen's view
    EXPECT_EQ(controller().highlightLocation(), (PFPoint{1540, 270}));
    // 1440 + 5 x 20 = 1540, which gives 214.81 in the scene.
    expect_floats(draws_of(views[0].get()).back().fragment_floats(4), 2, {(1540.0f / 960 - 1) * 355.555556f});
    EXPECT_TRUE(controller().drawingIsPerformed());
}

TEST_F(ControllerTest, ThePointerFollowsBeforeOrAfterTheRedrawByBehaviour) {
    std::vector<std::string> journal;
    // The fake pointer and the draw hook write to the same list, so it shows the order of warps
    // and draws across the two.
    pointer_.journal = &journal;
    device_->on_draw = [&] { journal.push_back("draw"); };
    struct row {
        const char* behaviour;
        bool visible;
        bool frozen;
        std::vector<std::string> order;
    } const rows[] = {
        {"CursorFirst", true, false, {"warp", "draw", "draw"}},
        {"HighlightFirst", true, false, {"draw", "draw", "warp"}},
        {"CursorFirst", false, false, {"draw", "draw"}},
        {"HighlightFirst", true, true, {"draw", "draw"}},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(std::string(r.behaviour) + (r.visible ? " visible" : " hidden") + (r.frozen ? " frozen" : ""));
        auto settings = settings_with(false, true, false);
        // Replaces the CursorFirst entry that settings_with has put in. The vignette's freeze flag
        // is set, so the stop in the frozen row freezes the effect and does not fade it out.
        settings.set(kCursorHighlightBehaviourKey, std::string(r.behaviour));
        set_mouse(1440, 270);
        controller().startVignetteWithCursorVisible(r.visible, settings);
        run();
        if (r.frozen) controller().stopCurrentFeature();
        // Starting an effect draws and can move the pointer too. Clearing here leaves just the
        // entries of the one move below.
        journal.clear();
        pointer_.moves.clear();
        controller().onRawX(10, 20);
        run();
        EXPECT_EQ(journal, r.order);
        if (!pointer_.moves.empty()) {
            // Raw y counts downwards: 270 - 20 = 250 on the desktop. The warp counts from the top,
            // so y is 1079 - 250 = 829.
            EXPECT_EQ(pointer_.moves.back(), (screens::point{1450, 829}));
        }
        controller().interruptCurrentAnimation();
        run();
    }
}

TEST_F(ControllerTest, MovesStayOnTheScreens) {
    struct row {
        const char* name;
        int screens;
        PFPoint start;
        int dx, dy;
        PFPoint end;
    } const rows[] = {
        {"left of the left screen", 2, {10, 500}, -60, 0, {0, 500}},
        {"past the right edge of the only screen", 1, {1916, 500}, 10, 0, {1919, 500}},
        {"below the bottom", 2, {500, 10}, 0, 30, {500, 0}},
        {"above the top", 2, {500, 1070}, 0, -30, {500, 1079}},
        {"off the far right", 2, {3800, 400}, 100, 0, {3839, 400}},
        {"across to the right screen", 2, {1900, 400}, 40, 0, {1940, 400}},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        screens_.set_screens(screens::fake_screens::side_by_side(r.screens, 1920, 1080));
        controller().startNoHighlighting();
        run();
        controller().setHighlightLocation(r.start);
        controller().onRawX(r.dx, r.dy);
        // The position is checked before run(), so the limit is applied within the call and not by
        // the redraw.
        EXPECT_EQ(controller().highlightLocation(), r.end);
        run();
        controller().interruptCurrentAnimation();
        run();
    }
}

TEST_F(ControllerTest, EntreringAnotherScreenRestylesWithTheNextRedraw) {
    controller().startVignetteWithCursorVisible(true, default_settings());
    run();
    EXPECT_EQ(controller().currentScreenIndex(), 0);
    controller().onRawX(600, 0);
    // 1440 + 600 = 2040 lies past 1920. The index changes with the move itself, while the views
    // change their style with the redraw that follows.
    EXPECT_EQ(controller().currentScreenIndex(), 1);
    run();
    auto views = views_of(controller().vignetteController());
    // Now the right screen's view holds the circle, the left one is dark.
    expect_floats(draws_of(views[1].get()).back().fragment_floats(4), 0, {80});
    expect_floats(draws_of(views[0].get()).back().fragment_floats(4), 0, {0});
}

TEST_F(ControllerTest, PositionFunctions) {
    auto const two = screens::fake_screens::side_by_side(2, 1920, 1080);
    // A screen includes its lower edges and excludes its upper ones. So x = 1920 belongs to the
    // right screen alone, 1919.5 still to the left one, and 3840 or y = 1080 to none, which is -1.
    EXPECT_EQ(screenContainingPoint({1920, 0}, two), 1);
    EXPECT_EQ(screenContainingPoint({1919.5, 1079.5}, two), 0);
    EXPECT_EQ(screenContainingPoint({3840, 0}, two), -1);
    EXPECT_EQ(screenContainingPoint({0, 1080}, two), -1);
    EXPECT_EQ(findPointOnTheEdgeOfScreen({-50, 300}, two), (PFPoint{0, 300}));
    // Both coordinates are limited, so a point beyond a corner lands on that corner. With no
    // screens the result is the origin, not an error.
    EXPECT_EQ(findPointOnTheEdgeOfScreen({-50, -50}, two), (PFPoint{0, 0}));
    EXPECT_EQ(findPointOnTheEdgeOfScreen({5, 5}, {}), (PFPoint{0, 0}));
    // The nearest point lies within the segment: 50 is beyond its end at 20 and becomes 20.
    // Segments must be vertical or horizontal, and the diagonal one below throws.
    EXPECT_EQ(nearestPointToVHSegment({5, 50}, {0, 0}, {0, 20}), (PFPoint{0, 20}));
    EXPECT_EQ(nearestPointToVHSegment({-7, 3}, {0, 10}, {20, 10}), (PFPoint{0, 10}));
    try {
        nearestPointToVHSegment({0, 0}, {0, 0}, {5, 5});
        FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "unexpected input");
    }
    EXPECT_DOUBLE_EQ(distanceSquared({1, 2}, {4, 6}), 25);
    EXPECT_DOUBLE_EQ(distance({1, 2}, {4, 6}), 5);
    EXPECT_EQ(middle({0, 0}, {4, 6}), (PFPoint{2, 3}));
    // The second point is the centre: 2 x 3 - 1 = 5 and 2 x 4 - 1 = 7.
    EXPECT_EQ(reflectPointRelativelyTo({1, 1}, {3, 4}), (PFPoint{5, 7}));
    EXPECT_EQ(transposePoint(1, 2), (PFPoint{2, 1}));
    // The two comparisons differ widely: a gap of 0.00009 passes the first and 0.0002 does not,
    // while the second accepts 0.9 and rejects exactly 1.
    EXPECT_TRUE(isEqual(1, 1.00009));
    EXPECT_FALSE(isEqual(1, 1.0002));
    EXPECT_TRUE(AreEqualWithTolerance(1, 1.9));
    EXPECT_FALSE(AreEqualWithTolerance(1, 2));
}

TEST_F(ControllerTest, FeatureScreenAndRecentering) {
    auto& facts = util::presentation_helper_data::instance();
    EXPECT_EQ(facts.presentation_screen_number(), -1);
    facts.set_presentation_screen_number(7);
    // No screen has the number 7, so the controller falls back to screen 1 and callers still get a
    // screen. -1 is the value before a number is set.
    EXPECT_EQ(controller().featureScreen()->number, 1);
    facts.set_presentation_screen_number(2);
    EXPECT_EQ(controller().featureScreen()->number, 2);
    // The right screen starts at 1920, so its centre is 1920 + 960 = 2880 by 540.
    EXPECT_EQ(controller().centerOfFeatureScreen(), (PFPoint{2880, 540}));

    controller().setHighlightLocation({100, 100});
    controller().recenterHighlight();  // no presentation
    EXPECT_EQ(controller().highlightLocation(), (PFPoint{100, 100}));
    EXPECT_FALSE(controller().recenteredPointer());

    facts.set_presentation_status(true);
    // Recentering needs both the presentation and this setting; the notification alone would not
    // move the highlight.
    controller().updateSettings(settings_with(false, false, false, true));
    PFNotificationCenter::defaultCenter().post(kPresentationModeStartedNotification);
    EXPECT_EQ(controller().highlightLocation(), (PFPoint{2880, 540}));
    EXPECT_TRUE(controller().recenteredPointer());
    // The next start begins there and moves the pointer to it.
    controller().startVignetteWithCursorVisible(true, settings_with(false, false, false, true));
    run();
    ASSERT_FALSE(pointer_.moves.empty());
    // The desktop y of 540 becomes 1079 - 540 = 539 for the warp.
    EXPECT_EQ(pointer_.moves.back(), (screens::point{2880, 539}));
    EXPECT_EQ(controller().highlightLocation(), (PFPoint{2880, 540}));
    // The flag is used up by the start. Left set, it would send a later start to the centre again.
    EXPECT_FALSE(controller().recenteredPointer());
}

TEST_F(ControllerTest, PointerOnlyModeWarpsToEachPosition) {
    controller().startNoHighlighting();
    run();
    EXPECT_TRUE(controller().noHighlightController());
    controller().onRawX(10, 20);
    run();
    ASSERT_FALSE(pointer_.moves.empty());
    // No overlay is drawn in this mode; the pointer itself shows the position, at 1079 - 250 = 829
    // from the top.
    EXPECT_EQ(pointer_.moves.back(), (screens::point{1450, 829}));

    screens_.set_screens(screens::fake_screens::side_by_side(1, 1600, 900));
    PFNoHighlightController mode;
    mode.setNewPosition({100, 0});
    run();
    // The flip uses the height of the present screen: 900 - 1 - 0 = 899.
    EXPECT_EQ(pointer_.moves.back(), (screens::point{100, 899}));
}

// ---- windows and the focus screen ----

TEST_F(ControllerTest, OverlayWindowsNeverTakeTheFocusWhileTransparentForInput) {
    auto w = PFOverlayWindow::init();
    EXPECT_EQ(w->level(), 2147483631);
    EXPECT_FALSE(w->isOpaque());
    EXPECT_FALSE(w->hasShadow());
    EXPECT_TRUE(w->ignoresMouseEvents());
    EXPECT_FALSE(w->isMovableByWindowBackground());
    EXPECT_TRUE(w->isExcludedFromWindowsMenu());
    EXPECT_EQ(w->styleMask(), 0u);
    EXPECT_EQ(w->backgroundColor().alpha, 0.0);
    EXPECT_FALSE(w->acceptsFirstResponder());
    // A new window lets clicks through and could still become the key window.
    // setIsTransparentForInput adds the second half, so that showing the overlay does not take the
    // keyboard from the application in front.
    EXPECT_TRUE(w->canBecomeKeyWindow());
    w->setIsTransparentForInput(true);
    EXPECT_FALSE(w->canBecomeKeyWindow());
    EXPECT_FALSE(w->canBecomeMainWindow());
    EXPECT_FALSE(w->makeKeyWindow());
    auto record = record_of(*w);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->level, 2147483631);
    EXPECT_TRUE(record->ignores_mouse);
}

TEST_F(ControllerTest, AnInterruptLeavesTheWindowsUntilTheEffectIsReleased) {
    auto vignette = PFVignetteControllerMetal::initWithDiameter(40, {100, 100}, util::color::rgb(0, 0, 0, 0.7));
    vignette->fadeIn();
    advance(0.6);
    int done = 0;
    // The sum tells the cases apart: 1 means one call with true, 2 a second call, and 100 or more
    // a call with false.
    vignette->interrupt([&](bool interrupted) { done += interrupted ? 1 : 100; });
    run();
    EXPECT_EQ(done, 1);
    auto views = views_of(vignette);
    auto record = record_of(views[0]);
    EXPECT_EQ(record->opacity(), 0.0);
    // The window is transparent but still exists. It goes when the last reference to the effect
    // and its views goes, so both are dropped before the final check.
    EXPECT_FALSE(record->destroyed);
    views.clear();
    vignette.reset();
    EXPECT_TRUE(record->destroyed);
}

TEST_F(ControllerTest, WithoutScreensAnEffectHasNoWindowsAndNoCallbacks) {
    screens_.set_screens({});
    auto vignette = PFVignetteControllerMetal::initWithDiameter(40, {0, 0}, util::color::rgb(0, 0, 0, 0.7));
    EXPECT_TRUE(vignette->featureWindowControllers().empty());
    int done = 0;
    // With no windows there is no animation whose end could make the calls. A caller that waits
    // for one of these callbacks needs to rule out this case itself.
    vignette->fadeOut([&] { ++done; });
    vignette->interrupt([&](bool) { ++done; });
    advance(1);
    EXPECT_EQ(done, 0);
}

TEST_F(ControllerTest, FocusScreenBlacksOutThePresentationScreen) {
    util::presentation_helper_data::instance().set_presentation_screen_number(2);
    controller().startFocusScreen();
    run();
    auto focus = controller().focusController();
    ASSERT_TRUE(focus);
    ASSERT_EQ(focus->focusWindowControllers().size(), 1u);
    auto window = focus->focusWindowControllers()[0]->window();
    auto record = record_of(*window);
    EXPECT_EQ(record->frame, (screens::pixel_rect{1920, 0, 1920, 1080}));
    EXPECT_TRUE(record->visible);
    EXPECT_TRUE(record->ignores_mouse);
    EXPECT_EQ(record->level, 2147483631);
    EXPECT_FALSE(window->canBecomeKeyWindow());
    // The focus screen counts as active from its start, while its window is still transparent.
    EXPECT_TRUE(controller().isFocusScreenActive());
    EXPECT_EQ(record->opacity(), 0.0);
    advance(0.5);
    EXPECT_EQ(record->opacity(), 1.0);
    ASSERT_EQ(record->width, 1920);
    // Two opposite corners and the middle stand for the whole picture, which must be opaque black.
    for (auto [x, y] : {std::pair{0, 0}, {960, 540}, {1919, 1079}}) {
        EXPECT_EQ(record->pixel(x, y), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
    }
    controller().stopCurrentFeature();
    // It stops being active with the request, but the window stays visible until the fade has
    // ended. The two states must not be taken for each other.
    EXPECT_FALSE(controller().isFocusScreenActive());
    advance(0.55);
    EXPECT_FALSE(record->visible);
    EXPECT_FALSE(controller().stoppingFocusController());
}

TEST_F(ControllerTest, AFocusScreenOfAnUnknownScreenHasNoWindows) {
    PFFocusController focus("", 7);
    // Unlike the controller's feature screen, the focus controller does not fall back to another
    // screen for an unknown number. With no first window it is not active either.
    EXPECT_TRUE(focus.focusWindowControllers().empty());
    EXPECT_FALSE(focus.isActive());
}

TEST_F(ControllerTest, FocusTitleSizeAndItsBand) {
    struct row {
        double width, height, font;
    } const rows[] = {{2560, 1440, 32}, {1080, 1920, 24}};
    for (auto const& r : rows) {
        screens_.set_screens(screens::fake_screens::side_by_side(1, r.width, r.height));
        PFFocusController focus("Focus");
        advance(0.5);
        ASSERT_EQ(focus.focusWindowControllers().size(), 1u);
        auto const& view = focus.focusWindowControllers()[0]->focusView();
        ASSERT_EQ(view->subviews().size(), 1u);
        auto title = std::dynamic_pointer_cast<PFTextView>(view->subviews()[0]);
        EXPECT_DOUBLE_EQ(title->fontSize, r.font);
        // The title is one line high, centred and as wide as the screen. For 2560 x 1440 it starts
        // at (1440 - 32) / 2 = 704, for 1080 x 1920 at (1920 - 24) / 2 = 948.
        EXPECT_EQ(title->frame(), (PFRect{0, (r.height - r.font) / 2, r.width, r.font}));
        EXPECT_EQ(title->fontName, "Helvetica-Bold");
        auto record = record_of(*focus.focusWindowControllers()[0]->window());
        int const band_top = static_cast<int>((r.height - r.font) / 2);
        int lit = 0;
        for (int y = 0; y < record->height; ++y) {
            for (int x = 0; x < record->width; x += 2) {
                auto const p = record->pixel(x, y);
                // Black belongs to the cover. The pixels left are the title's, and they must lie
                // in the band and be no brighter than the three limits below.
                if (p[0] == 0 && p[1] == 0 && p[2] == 0) continue;
                ++lit;
                EXPECT_GE(y, band_top);
                EXPECT_LT(y, band_top + static_cast<int>(r.font));
                EXPECT_LE(p[2], 218);
                EXPECT_LE(p[1], 220);
                EXPECT_LE(p[0], 221);
            }
        }
        // Without this check a title that was not drawn at all would pass, since the loop would
        // find nothing to test.
        EXPECT_GT(lit, 20);
    }
}

TEST_F(ControllerTest, TheFocusScreenIsActiveAsItsFirstWindowIs) {
    PFFocusController focus("");
    // Without a screen number the cover goes to both screens.
    ASSERT_EQ(focus.focusWindowControllers().size(), 2u);
    EXPECT_TRUE(focus.isActive());
    // The second window has no say: the answer stays true here and changes when the first one is
    // switched off.
    focus.focusWindowControllers()[1]->setIsActive(false);
    EXPECT_TRUE(focus.isActive());
    focus.focusWindowControllers()[0]->setIsActive(false);
    EXPECT_FALSE(focus.isActive());
    // An empty title leaves the cover black.
    advance(0.5);
    auto record = record_of(*focus.focusWindowControllers()[0]->window());
    for (int y = 0; y < record->height; y += 7) {
        // Every seventh pixel in both directions is enough to hit any text of a readable size.
        for (int x = 0; x < record->width; x += 7) ASSERT_EQ(record->pixel(x, y)[2], 0) << x << "," << y;
    }
}

}  // namespace
}  // namespace hvx::highlights::testing
