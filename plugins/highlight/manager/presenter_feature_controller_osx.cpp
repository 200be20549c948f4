// The controller bridge; see presenter_feature_controller_osx.h.
#include "manager/presenter_feature_controller_osx.h"

#include <mutex>

#include "macos/PFDesktop.h"
#include "macos/PFPresenterFeatureController.h"
#include "macos/presentation_helper.h"

namespace hvx::highlights {

using namespace util::ns_mutable_dictionary_pzadditions;
using util::presentation_helper_osx;

// Carries the manager's requests to the one PFPresenterFeatureController, either as blocks on the
// main queue or as direct calls under that queue's lock. The constructor queues the lookup that
// fills controller_, and the direct calls depend on it. Queued requests fetch the controller
// themselves when they run and capture no bridge, so they outlive it. The lookup does write to the
// bridge, so it holds a weak reference to alive_ and gives up once the destructor has reset it.
presenter_feature_controller_osx::presenter_feature_controller_osx() : alive_(std::make_shared<bool>(true)) {
    std::weak_ptr<bool> alive = alive_;
    PFMainQueueGet().async([this, alive] {
        if (alive.expired()) return;
        controller_ = PFPresenterFeatureController::instance();
    });
}

presenter_feature_controller_osx::~presenter_feature_controller_osx() {
    // Blocks run under this lock, so the reset cannot fall between the lookup's check of alive_
    // and its write to controller_. A lookup that runs later finds the reference expired and
    // leaves the destroyed object alone.
    std::lock_guard lock(PFMainQueueGet().lock());
    alive_.reset();
}

void presenter_feature_controller_osx::queue(std::function<void(PFPresenterFeatureController&)> work) {
    std::lock_guard lock(PFMainQueueGet().lock());
    // The work is moved into the block, which may run after the caller has returned; what it
    // captures must therefore be held by value.
    PFMainQueueGet().async([work = std::move(work)] { work(*PFPresenterFeatureController::instance()); });
}

util::dictionary presenter_feature_controller_osx::get_settings() {
    std::lock_guard lock(PFMainQueueGet().lock());
    // The result is built before the lock is let go, so the caller gets a dictionary of its own.
    return controller_ != nullptr ? controller_->highlightSettings() : util::dictionary{};
}

util::dictionary presenter_feature_controller_osx::settings_dictionary(
    float laser_diameter, float vignette_diameter, float magnifier_diameter, std::uint32_t laser_color,
    std::uint32_t vignette_color, std::uint32_t magnifier_color, std::uint32_t magnifier_outline_color,
    bool laser_freeze, bool vignette_freeze, bool magnifier_freeze, bool recenter) {
    util::dictionary d;
    // The behaviour is fixed here and has no parameter. With three diameters, four colours and
    // four flags it makes the 12 entries.
    d.set(kCursorHighlightBehaviourKey, std::string(kCursorFirstValue));
    setFloatForKey(d, laser_diameter, kHighlightCircleDiameterKey);
    setFloatForKey(d, vignette_diameter, kHighlightVignetteDiameterKey);
    setFloatForKey(d, magnifier_diameter, kHighlightMagnifierDiameterKey);
    setColorForKey(d, presentation_helper_osx::cs_color_with_argb_value(laser_color), kHighlightCircleInnerColorKey);
    // Colours arrive as ARGB: 0x80112233 gives alpha 0x80 / 255, red 0x11 / 255, green 0x22 / 255
    // and blue 0x33 / 255.
    setColorForKey(d, presentation_helper_osx::cs_color_with_argb_value(vignette_color), kHighlightVignetteColorKey);
    setColorForKey(d, presentation_helper_osx::cs_color_with_argb_value(magnifier_color),
                   kHighlightMagnifierInnerColorKey);
    setColorForKey(d, presentation_helper_osx::cs_color_with_argb_value(magnifier_outline_color),
                   kHighlightMagnifierOuterColorKey);
    setBoolForKey(d, laser_freeze, kHighlightCircleFreezeEffectKey);
    setBoolForKey(d, vignette_freeze, kHighlightVignetteFreezeEffectKey);
    setBoolForKey(d, magnifier_freeze, kHighlightMagnifierFreezeEffectKey);
    setBoolForKey(d, recenter, kCursorCenteringKey);
    return d;
}

void presenter_feature_controller_osx::set_settings(float laser_diameter, float vignette_diameter,
                                                    float magnifier_diameter, std::uint32_t laser_color,
                                                    std::uint32_t vignette_color, std::uint32_t magnifier_color,
                                                    std::uint32_t magnifier_outline_color, bool laser_freeze,
                                                    bool vignette_freeze, bool magnifier_freeze, bool recenter) {
    util::dictionary const d =
        settings_dictionary(laser_diameter, vignette_diameter, magnifier_diameter, laser_color, vignette_color,
                            magnifier_color, magnifier_outline_color, laser_freeze, vignette_freeze, magnifier_freeze,
                            recenter);
    // Queued without the lock; the block takes it while it runs (every
    // block on the main queue does).
    PFMainQueueGet().async([d] {
        auto* c = PFPresenterFeatureController::instance();
        // The new values must be stored before the restyle, which takes no arguments and works
        // from what the controller holds.
        c->setHighlightSettings(d);
        c->applyActiveFeatureAppearance();
    });
}

void presenter_feature_controller_osx::start_vignette() {
    queue([](PFPresenterFeatureController& c) {
        // Cursor following and settings are read when the block runs, so a start uses values set
        // after it was requested but before its turn.
        c.startVignetteWithCursorVisible(c.iscursorFollowing(), c.highlightSettings());
    });
}

void presenter_feature_controller_osx::start_laser() {
    queue([](PFPresenterFeatureController& c) {
        c.startCircleWithCursorVisible(c.iscursorFollowing(), c.highlightSettings());
    });
}

void presenter_feature_controller_osx::start_magnifier() {
    queue([](PFPresenterFeatureController& c) {
        c.startMagnifierWithCursorVisible(c.iscursorFollowing(), c.highlightSettings());
    });
}

void presenter_feature_controller_osx::start_no_highlight() {
    queue([](PFPresenterFeatureController& c) { c.startNoHighlighting(); });
}

void presenter_feature_controller_osx::stop_current_feature() {
    queue([](PFPresenterFeatureController& c) { c.stopCurrentFeature(); });
}

void presenter_feature_controller_osx::on_raw_x_y(int dx, int dy) {
    // These are distances, not a position: (10, 0) takes a highlight at (100, 100) to (110, 100).
    queue([dx, dy](PFPresenterFeatureController& c) { c.onRawX(dx, dy); });
}

void presenter_feature_controller_osx::set_cursor_following(bool following) {
    std::lock_guard lock(PFMainQueueGet().lock());
    if (controller_ != nullptr) {
        // Once the controller is known the change is made at once, ahead of blocks still waiting,
        // so a start already queued sees the new value.
        controller_->setCursorFollowing(following);
        return;
    }
    // Before the lookup has run, the setting goes with the queue, so that
    // the first start sees it.
    PFMainQueueGet().async([following] { PFPresenterFeatureController::instance()->setCursorFollowing(following); });
}

void presenter_feature_controller_osx::start_focus_screen() {
    queue([](PFPresenterFeatureController& c) { c.startFocusScreen(); });
}

void presenter_feature_controller_osx::recenter_highlight() {
    queue([](PFPresenterFeatureController& c) { c.recenterHighlight(); });
}

bool presenter_feature_controller_osx::is_focus_screen_active() {
    std::lock_guard lock(PFMainQueueGet().lock());
    // Before the lookup has run the null check answers false, even if a focus screen start is
    // already queued.
    return controller_ != nullptr && controller_->isFocusScreenActive();
}

}  // namespace hvx::highlights
