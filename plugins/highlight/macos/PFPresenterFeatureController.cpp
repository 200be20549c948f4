// The effect state machine and the highlight position; see
// PFPresenterFeatureController.h.
#include "macos/PFPresenterFeatureController.h"

#include <algorithm>
#include <mutex>

#include "macos/FeaturesMetal/PFLaserMetal.h"
#include "macos/FeaturesMetal/PFMagnifierMetal.h"
#include "macos/FeaturesMetal/PFVignetteMetal.h"
#include "macos/PFDesktop.h"
#include "macos/PFFocusController.h"
#include "macos/PFNotificationCenter.h"
#include "macos/PFPointFunctions.h"
#include "macos/PZMouse.h"
#include "macos/presentation_helper.h"

namespace hvx::highlights {

using namespace util::ns_dictionary_pzadditions;
using util::presentation_helper_data;
using util::presentation_helper_osx;

// The strings are the names under which the settings dictionary is read. They must match those
// used by whoever fills it: a size or colour stored under another name is silently replaced by its
// default.
const char* const kCursorHighlightBehaviourKey = "CursorHighlightBehaviour";
const char* const kHighlightCircleDiameterKey = "kHighlightCircleDiameterKey";
const char* const kHighlightVignetteDiameterKey = "kHighlightVignetteDiameterKey";
const char* const kHighlightMagnifierDiameterKey = "kHighlightMagnifierDiameterKey";
const char* const kHighlightCircleInnerColorKey = "kHighlightCircleInnerColorKey";
const char* const kHighlightVignetteColorKey = "kHighlightVignetteColorKey";
const char* const kHighlightMagnifierInnerColorKey = "kHighlightMagnifierInnerColorKey";
const char* const kHighlightMagnifierOuterColorKey = "kHighlightMagnifierOuterColorKey";
const char* const kHighlightCircleFreezeEffectKey = "kHighlightCircleFreezeEffectKey";
const char* const kHighlightVignetteFreezeEffectKey = "kHighlightVignetteFreezeEffectKey";
const char* const kHighlightMagnifierFreezeEffectKey = "kHighlightMagnifierFreezeEffectKey";
const char* const kCursorCenteringKey = "kCursorCenteringKey";
const char* const kHighlightCircleSetupKey = "kHighlightCircleSetupKey";
const char* const kHighlightCircleDotDiameterKey = "kHighlightCircleDotDiameterKey";
const char* const kCursorFirstValue = "CursorFirst";
const char* const kHighlightFirstValue = "HighlightFirst";

// Declared by the library without being read.
[[maybe_unused]] const char* const kDeclaredKeys[] = {
    "kHighlightVignetteOnKey",        "kHighlightVignetteOrderKey",
    "kHighlightVignetteCursorKey",    "kHighlightVignetteColorIndexKey",
    "kHighlightMagnifierOnKey",       "kHighlightMagnifierOrderKey",
    "kHighlightMagnifierCursorKey",   "kHighlightMagnifierInnerColorIndexKey",
    "kHighlightCircleOnKey",          "kHighlightCircleOrderKey",
    "kHighlightCircleCursorKey",      "kHighlightCircleInnerColorIndexKey",
    "kCurrentHighlightVignetteValue", "kCurrentHighlightMagnifierValue",
    "kCurrentHighlightCircleValue",   "kCurrentHighlightNoneValue",
};

namespace {

// Keys of _featureFreezeEnabled, written by updateSettings and read by freezeCondition. The
// vignette goes by "Highlight".
constexpr char kHighlight[] = "Highlight";
constexpr char kMagnifier[] = "Magnifier";
constexpr char kCircle[] = "Circle";

// The record of the effect interrupted by a screen change.
enum : int { kRecordVignette = 0, kRecordMagnifier = 1, kRecordLaser = 2, kRecordFocus = 3, kRecordNone = 4 };

// Holds the single controller as a plain pointer, so existingInstance can look without creating
// one.
PFPresenterFeatureController*& slot() {
    static PFPresenterFeatureController* controller = nullptr;
    return controller;
}

PFPoint centre_of(const PFRect& r) { return PFPoint{r.x + r.width / 2, r.y + r.height / 2}; }

// Clears the stopping field once its fade has ended, unless a newer
// effect has taken the field meanwhile.
template <class T>
std::function<void()> clear_when_done(PFPresenterFeatureController* owner, std::shared_ptr<T>& field,
                                      const std::shared_ptr<T>& controller) {
    // A weak reference, so the pending callback does not keep the faded controller alive.
    std::weak_ptr<T> weak = controller;
    // This address points into the owner, so the callback may follow it only after checking that
    // the owner is still the current instance.
    std::shared_ptr<T>* target = &field;
    return [owner, weak, target] {
        if (PFPresenterFeatureController::existingInstance() != owner) return;
        auto c = weak.lock();
        // When a newer effect has been stopped meanwhile, the field holds that one, and this late
        // callback leaves it alone.
        if (c && *target == c) target->reset();
    };
}

}  // namespace

void PFSetAnimationInProgress(bool inProgress) {
    // Looks the controller up without making one, so the call has no effect when none exists.
    if (auto* c = PFPresenterFeatureController::existingInstance()) c->setAnimationInProgress(inProgress);
}

PFPresenterFeatureController* PFPresenterFeatureController::instance() {
    // Made and used on the main queue only.
    if (slot() == nullptr) slot() = new PFPresenterFeatureController();
    return slot();
}

PFPresenterFeatureController* PFPresenterFeatureController::existingInstance() { return slot(); }

void PFPresenterFeatureController::resetInstanceForTesting() {
    delete slot();
    slot() = nullptr;
}

PFPresenterFeatureController::PFPresenterFeatureController() {
    currentFeatureDuringScreenConfigurationChange_ = kRecordNone;
    // Freezing is on for the three effects until updateSettings replaces the flags with the
    // caller's.
    _featureFreezeEnabled = {{kCircle, true}, {kHighlight, true}, {kMagnifier, true}};
    _frozenFeature = false;
    screenWatch_ = platform::screens::current().watch([](platform::screens::change what) {
        // The work is passed to the main queue, where the controller is used. The block carries
        // just the kind of change and looks the controller up when it runs, because it may be gone
        // by then.
        PFMainQueueGet().async([what] {
            auto* c = existingInstance();
            if (c == nullptr) return;
            // The two kinds of change work as a pair: a screens change interrupts an effect and
            // records which it was, and the other kind starts the recorded effect again.
            if (what == platform::screens::change::screens) {
                c->screenConfigurationDidChange();
            } else {
                c->usedDefaultsWereChanged();
            }
        });
    });
    presentationObserver_ = PFNotificationCenter::defaultCenter().addObserver(kPresentationModeStartedNotification, [] {
        if (auto* c = existingInstance()) c->presentationDidStart();
    });
    mWindow = PFOverlayWindow::init();
    if (auto s = featureScreen()) mWindow->setFrame(s->frame, false);
    // True means that no draw is waiting in the queue; starting with false would keep onRawX from
    // ever queuing the first one.
    _drawingIsPerformed = true;
    _isCursorOn = false;
    // The same value as for "HighlightFirst": the pointer follows after the highlight has been
    // drawn.
    _cursorBehaviour = 4;
    _cursorFollowing = false;
    assignFeatureScreen();
}

PFPresenterFeatureController::~PFPresenterFeatureController() {
    // The deferred start, the screen watch and the observer are undone here so that none of them
    // outlives the controller.
    cancelDeferredMagnifierStart();
    screenWatch_.reset();
    PFNotificationCenter::defaultCenter().removeObserver(presentationObserver_);
}

// ---- settings ----

void PFPresenterFeatureController::updateSettings(const util::dictionary& d) {
    _featureFreezeEnabled[kHighlight] = boolForKey(d, kHighlightVignetteFreezeEffectKey);
    _featureFreezeEnabled[kMagnifier] = boolForKey(d, kHighlightMagnifierFreezeEffectKey);
    _featureFreezeEnabled[kCircle] = boolForKey(d, kHighlightCircleFreezeEffectKey);
    mUISettings = d;
    // 3 makes onRawX move the pointer at once, 4 makes it follow after the draw. Another or
    // missing value leaves the previous behaviour in place.
    auto const behaviour = stringForKey(d, kCursorHighlightBehaviourKey);
    if (behaviour == kCursorFirstValue) {
        _cursorBehaviour = 3;
    } else if (behaviour == kHighlightFirstValue) {
        _cursorBehaviour = 4;
    }
    _magnifierPercentage = -1;
    double const magnifier = currentMagnifierPercentage();
    // With the default size of 40 the second test holds while _useFastAlgorithm is false, so the
    // counters restart with each settings update.
    if ((-1 > magnifier && _useFastAlgorithm) || (-1 < magnifier && !_useFastAlgorithm)) resetPerformanceMeasurements();
}

void PFPresenterFeatureController::resetPerformanceMeasurements() {
    _performanceFrameCount = 0;
    _performanceFrameDuration = 0;
    _useFastAlgorithm = false;
}

// Applies _highlightSettings to the effects that are running, without restarting them. Effects
// that are fading out are left as they are, and without a running effect the settings are not
// taken over, since a start brings its own dictionary.
void PFPresenterFeatureController::applyActiveFeatureAppearance() {
    if (!_vignetteController && !_magnifierController && !_laserController) return;
    updateSettings(_highlightSettings);
    doDrawOperation(true);
}

// Tests for the key, not the value, so a size stored as 0 stays 0 and does not turn into the
// default.
double PFPresenterFeatureController::percentageFor(const char* key, double fallback) const {
    if (mUISettings.find(key) == nullptr) return fallback;
    return floatForKey(mUISettings, key);
}

util::color PFPresenterFeatureController::colorFor(const char* key, std::uint32_t fallback) const {
    if (auto c = colorForKey(mUISettings, key)) return *c;
    return presentation_helper_osx::cs_color_with_argb_value(fallback);
}

double PFPresenterFeatureController::currentVignettePercentage() const {
    return percentageFor(kHighlightVignetteDiameterKey, 40);
}
double PFPresenterFeatureController::currentMagnifierPercentage() const {
    return percentageFor(kHighlightMagnifierDiameterKey, 40);
}
double PFPresenterFeatureController::currentCirclePercentage() const {
    return percentageFor(kHighlightCircleDiameterKey, 4);
}
util::color PFPresenterFeatureController::currentVignetteColor() const {
    // The fallbacks are written as alpha, red, green, blue: B2 is 178 of 255, a black of about 70
    // percent opacity.
    return colorFor(kHighlightVignetteColorKey, 0xB2000000);
}
util::color PFPresenterFeatureController::currentMagnifierInnerColor() const {
    return colorFor(kHighlightMagnifierInnerColorKey, 0xFFFFFFFF);
}
util::color PFPresenterFeatureController::currentMagnifierOuterColor() const {
    return colorFor(kHighlightMagnifierOuterColorKey, 0xFF000000);
}
util::color PFPresenterFeatureController::currentCircleColor() const {
    return colorFor(kHighlightCircleInnerColorKey, 0xFFFF0900);
}

// The percentages are taken of this length, so an effect has the same proportion on a landscape
// and a portrait screen. Without screens, or with an index outside the list such as -1, it is 0
// and the sizes derived from it are 0 too.
double PFPresenterFeatureController::currentScreenMinimumSide() const {
    if (!_screens || _currentScreenIndex < 0 || _currentScreenIndex >= static_cast<long>(_screens->size())) return 0;
    auto const& f = (*_screens)[_currentScreenIndex].frame;
    return std::min(f.width, f.height);
}

// A non-zero setup value turns the dot off. Otherwise the default of 2 percent on a 1920 x 1080
// screen gives 2 * 1080 / 100 = 21.6.
double PFPresenterFeatureController::circleDotDiameter() const {
    if (unsignedIntegerForKey(mUISettings, kHighlightCircleSetupKey) != 0) return 0;
    return percentageFor(kHighlightCircleDotDiameterKey, 2) * currentScreenMinimumSide() / 100;
}

// No dot is drawn while the system pointer itself marks the spot.
double PFPresenterFeatureController::currentCircleDotDiameter() const {
    return _isCursorOn ? 0.0 : circleDotDiameter();
}

double PFPresenterFeatureController::currentVignetteSize() const {
    // 40 percent on a 1920 x 1080 screen is 40 * 1080 / 100 = 432.
    return currentVignettePercentage() * currentScreenMinimumSide() / 100;
}
double PFPresenterFeatureController::currentMagnifierSize() const {
    return currentMagnifierPercentage() * currentScreenMinimumSide() / 100;
}
double PFPresenterFeatureController::currentCircleSize() const {
    return currentCirclePercentage() * currentScreenMinimumSide() / 100;
}
// True for a circle below 4 percent of the shorter side. At 1080 the limit is 43.2: a 3 percent
// circle of 32.4 is filled, a 5 percent one of 54 is not.
bool PFPresenterFeatureController::circleFill() const { return currentScreenMinimumSide() * 0.04 > currentCircleSize(); }

// ---- starting and stopping ----

void PFPresenterFeatureController::prepareFeatureStart(bool visible) {
    // The interrupt has to come first, because it sets _isCursorOn to false and
    // syncWithCursorPosition then gives it its new value.
    interruptCurrentAnimation();
    syncWithCursorPosition(visible);
}

void PFPresenterFeatureController::startVignetteWithCursorVisible(bool visible, const util::dictionary& d) {
    // Starting an effect that is already running just releases its freeze; the new settings and
    // the visible flag are ignored.
    if (_vignetteController) {
        _frozenFeature = false;
        return;
    }
    // The settings go in before the position is chosen, since featureStartPosition reads the
    // centring key from them.
    updateSettings(d);
    prepareFeatureStart(visible);
    // Set after the position is chosen: featureStartPosition takes a date here as a sign that an
    // effect has run before and then picks the position differently.
    _lastActivityDate = PFMainQueueGet().now();
    _vignetteController =
        PFVignetteControllerMetal::initWithDiameter(currentVignettePercentage(), _highlightPosition, currentVignetteColor());
    _vignetteController->fadeIn();
}

void PFPresenterFeatureController::startCircleWithCursorVisible(bool visible, const util::dictionary& d) {
    if (_laserController) {
        _frozenFeature = false;
        return;
    }
    updateSettings(d);
    prepareFeatureStart(visible);
    _lastActivityDate = PFMainQueueGet().now();
    // The dot depends on _isCursorOn and on the current screen, both of which prepareFeatureStart
    // has just set.
    _laserController = PFLaserControllerMetal::initWithDiameter(currentCirclePercentage(), _highlightPosition,
                                                                currentCircleDotDiameter(), currentCircleColor());
    _laserController->fadeIn();
}

void PFPresenterFeatureController::startMagnifierWithCursorVisible(bool visible, const util::dictionary& d) {
    if (_magnifierController) {
        _frozenFeature = false;
        return;
    }
    updateSettings(d);
    // Does the work of prepareFeatureStart without the interrupt, which has already happened when
    // this runs, either at once or from the deferred block.
    auto start = [this, visible] {
        // Dropping the handle first marks that no start is waiting, so a later start can be
        // deferred again.
        _deferredMagnifierStartBlock.reset();
        syncWithCursorPosition(visible);
        _lastActivityDate = PFMainQueueGet().now();
        _magnifierController = PFMagnifierControllerMetal::initWithDiameter(
            currentMagnifierPercentage(), _highlightPosition, currentMagnifierInnerColor(), currentMagnifierOuterColor());
        _magnifierController->fadeIn();
    };
    interruptCurrentAnimation([this, start](bool interrupted) {
        // The callback is handed to each interrupted controller and may be called more than once;
        // the first call schedules the start and the others return here.
        if (_deferredMagnifierStartBlock) return;
        if (!interrupted) {
            start();
            return;
        }
        // The interrupted windows go first; the lens follows a moment later.
        auto block = PFMainQueueGet().asyncAfter(std::chrono::milliseconds(10), [this, start] {
            // The block holds a plain this, so it goes on only while this controller is still the
            // current one.
            if (existingInstance() == this) start();
        });
        _deferredMagnifierStartBlock = block;
    });
}

void PFPresenterFeatureController::cancelDeferredMagnifierStart() {
    if (_deferredMagnifierStartBlock) {
        // Cancelling keeps the queued block from running; clearing the handle alone would not stop
        // it.
        _deferredMagnifierStartBlock->cancel();
        _deferredMagnifierStartBlock.reset();
    }
}

void PFPresenterFeatureController::startFocusScreen() {
    interruptCurrentAnimation();
    _screens = PFScreens();
    _focusController =
        std::make_shared<PFFocusController>("", presentation_helper_data::instance().presentation_screen_number());
}

void PFPresenterFeatureController::startNoHighlighting() {
    // The pointer counts as visible, as it is the only thing to see in this mode; doDrawOperation
    // then moves it through the controller made below.
    prepareFeatureStart(true);
    _noHighlightController = std::make_shared<PFNoHighlightController>();
}

// Includes the effects still fading out, as they too have to be ended before a new one starts. The
// pointer-only mode is left out because it has nothing on screen to interrupt.
bool PFPresenterFeatureController::anyEffectExists() const {
    return _vignetteController || _stoppingVignetteController || _magnifierController || _stoppingMagnifierController ||
           _focusController || _stoppingFocusController || _laserController || _stoppingLaserController;
}

// Ends whatever is running or fading at once and clears the state of the last effect. done
// receives false immediately when there was nothing to interrupt; otherwise it is handed to the
// controllers taken from the fields, so it must bear repeated calls.
void PFPresenterFeatureController::interruptCurrentAnimation(std::function<void(bool)> done) {
    cancelDeferredMagnifierStart();
    currentFeatureDuringScreenConfigurationChange_ = kRecordNone;
    _frozenFeature = false;
    _isCursorOn = false;
    _noHighlightController.reset();
    if (!anyEffectExists()) {
        if (done) done(false);
        return;
    }
    auto interrupt = [&done](auto& field) {
        if (!field) return;
        auto controller = std::move(field);
        // The field is emptied before the controller is interrupted, so code run by the callback
        // finds it free.
        field.reset();
        controller->interrupt(done);
    };
    interrupt(_vignetteController);
    interrupt(_stoppingVignetteController);
    interrupt(_magnifierController);
    interrupt(_stoppingMagnifierController);
    interrupt(_focusController);
    interrupt(_stoppingFocusController);
    interrupt(_laserController);
    interrupt(_stoppingLaserController);
}

// True when a running effect has freezing enabled and is not frozen yet, that is, when the next
// stop would freeze it instead of ending it. The focus screen and the pointer-only mode do not
// take part.
bool PFPresenterFeatureController::freezeCondition() const {
    auto enabled = [this](const char* key) {
        auto at = _featureFreezeEnabled.find(key);
        return at != _featureFreezeEnabled.end() && at->second;
    };
    return (_vignetteController && enabled(kHighlight) && !_frozenFeature) ||
           (_magnifierController && enabled(kMagnifier) && !_frozenFeature) ||
           (_laserController && enabled(kCircle) && !_frozenFeature);
}

void PFPresenterFeatureController::stopCurrentFeature() {
    cancelDeferredMagnifierStart();
    // With freezing enabled the first stop leaves the effect on screen and marks it frozen. The
    // second finds freezeCondition false and goes on to the fade.
    if (freezeCondition()) {
        _frozenFeature = true;
        return;
    }
    _frozenFeature = false;
    currentFeatureDuringScreenConfigurationChange_ = kRecordNone;
    _isCursorOn = false;
    if (_focusController) {
        auto c = std::move(_focusController);
        _focusController.reset();
        // The controller moves to the stopping field before the fade starts. That field keeps it
        // alive for the fade, lets interruptCurrentAnimation still reach it, and is what
        // clear_when_done compares at the end, while the running field is already free for a new
        // effect.
        _stoppingFocusController = c;
        c->fadeOut(clear_when_done(this, _stoppingFocusController, c));
    }
    if (_magnifierController) {
        auto c = std::move(_magnifierController);
        _magnifierController.reset();
        _stoppingMagnifierController = c;
        c->fadeOut(
            clear_when_done(this, _stoppingMagnifierController, c));
    }
    if (_vignetteController) {
        auto c = std::move(_vignetteController);
        _vignetteController.reset();
        _stoppingVignetteController = c;
        c->fadeOut(
            clear_when_done(this, _stoppingVignetteController, c));
    }
    if (_laserController) {
        auto c = std::move(_laserController);
        _laserController.reset();
        _stoppingLaserController = c;
        c->fadeOut(clear_when_done(this, _stoppingLaserController, c));
    }
    _noHighlightController.reset();
    // Without screens onRawX ignores further movement until the next start fills them again.
    _screens.reset();
}

bool PFPresenterFeatureController::freezeHighlight(bool keep) {
    // With keep false this first performs a stop, so the result describes the state after it: an
    // unfrozen vignette with freezing enabled becomes frozen and the answer is false. With keep
    // true nothing changes and the same vignette gives true.
    if (!keep) stopCurrentFeature();
    return freezeCondition();
}

bool PFPresenterFeatureController::isFocusScreenActive() const { return _focusController && _focusController->isActive(); }

// ---- notices ----

void PFPresenterFeatureController::screenConfigurationDidChange() {
    currentFeatureDuringScreenConfigurationChange_ = kRecordNone;
    auto take = [this](auto& field, int record) {
        if (!field) return false;
        auto controller = std::move(field);
        field.reset();
        controller->interrupt();
        // An effect that was already fading out is not recorded, so it does not come back after
        // the change.
        if (record != kRecordNone) currentFeatureDuringScreenConfigurationChange_ = record;
        return true;
    };
    // The chain ends at the first field that holds a controller, with running effects tried before
    // fading ones, so one notice interrupts at most one effect.
    take(_vignetteController, kRecordVignette) || take(_magnifierController, kRecordMagnifier) ||
        take(_focusController, kRecordFocus) || take(_laserController, kRecordLaser) ||
        take(_stoppingVignetteController, kRecordNone) || take(_stoppingMagnifierController, kRecordNone) ||
        take(_stoppingFocusController, kRecordNone) || take(_stoppingLaserController, kRecordNone);
}

void PFPresenterFeatureController::usedDefaultsWereChanged() {
    // A copy, because the start functions assign their argument to mUISettings and would otherwise
    // read from the dictionary they are writing.
    util::dictionary const settings = mUISettings;
    switch (currentFeatureDuringScreenConfigurationChange_) {
        case kRecordVignette:
            startVignetteWithCursorVisible(true, settings);
            break;
        case kRecordMagnifier:
            startMagnifierWithCursorVisible(true, settings);
            break;
        case kRecordLaser:
            // The circle comes back with the pointer hidden, which lets its centre dot be drawn;
            // the vignette and the magnifier come back with the pointer visible.
            startCircleWithCursorVisible(false, settings);
            break;
        case kRecordFocus:
            startFocusScreen();
            break;
        default:
            break;
    }
    // Needed when the start returns early because the effect is already running, as the record is
    // then not cleared by the interrupt.
    currentFeatureDuringScreenConfigurationChange_ = kRecordNone;
}

void PFPresenterFeatureController::presentationDidStart() { recenterHighlight(); }

// ---- position, screens and pointer ----

std::optional<platform::screens::screen> PFPresenterFeatureController::featureScreen() const {
    auto const screens = PFScreens();
    if (screens.empty()) return std::nullopt;
    int const number = presentation_helper_data::instance().presentation_screen_number();
    // When the presentation screen is unset or no longer connected, the first screen takes its
    // place.
    if (number != -1) {
        for (auto const& s : screens) {
            if (s.number == number) return s;
        }
    }
    return screens.front();
}

void PFPresenterFeatureController::assignFeatureScreen() {
    if (auto s = featureScreen()) mWindow->setFrame(s->frame, false);
}

PFPoint PFPresenterFeatureController::centerOfFeatureScreen() const {
    auto s = featureScreen();
    return s ? centre_of(s->frame) : PFPoint{0, 0};
}

// A pointer outside every frame counts as being on the first screen; without screens the result is
// (0, 0).
PFPoint PFPresenterFeatureController::centerOfScreenWhereMouseCursorIs() const {
    auto const screens = PFScreens();
    if (screens.empty()) return PFPoint{0, 0};
    PFPoint const mouse = PFMouseLocation();
    for (auto const& s : screens) {
        if (s.frame.contains(mouse)) return centre_of(s.frame);
    }
    return centre_of(screens.front().frame);
}

bool PFPresenterFeatureController::obtainCurrentScreenIndex() {
    long const i = screenContainingPoint(_highlightPosition, _screens.value_or(std::vector<PFScreen>{}));
    // A point off every screen keeps the last index, so the sizes stay usable. The result is true
    // just for a change of screen, which tells the caller that sizes given in percent have to be
    // worked out again.
    if (i == -1 || i == _currentScreenIndex) return false;
    _currentScreenIndex = i;
    return true;
}

PFPoint PFPresenterFeatureController::featureStartPosition(bool visible) const {
    // After an earlier effect, a visible pointer sets the start, while a hidden pointer or a
    // recentred highlight continues from the last highlight position.
    if (_lastActivityDate) {
        if (!visible || _recenteredPointer) return _highlightPosition;
        return PFMouseLocation();
    }
    // For the first effect the centre of the feature screen is used during a presentation, if
    // centring is set or the highlight was recentred. In the remaining cases the effect starts at
    // the pointer.
    if ((boolForKey(mUISettings, kCursorCenteringKey) || _recenteredPointer) &&
        presentation_helper_data::instance().is_presentation_active()) {
        return centerOfFeatureScreen();
    }
    return PFMouseLocation();
}

// Turns a position counted from the bottom into one counted from the top of the first screen: with
// a height of 1080, y = 100 becomes 1080 - 1 - 100 = 979.
PFPoint PFPresenterFeatureController::pointerCoordinates(PFPoint p) const {
    double const height = _screens && !_screens->empty() ? _screens->front().frame.height : 0.0;
    return PFPoint{p.x, height - 1 - p.y};
}

void PFPresenterFeatureController::adjustStartPosition(bool visible) {
    auto const& screens = _screens.value_or(std::vector<PFScreen>{});
    // The old position may lie on a screen that has since gone. It is brought back to a border
    // before use, because featureStartPosition may return it unchanged.
    if (screenContainingPoint(_highlightPosition, screens) == -1) {
        _highlightPosition = findPointOnTheEdgeOfScreen(_highlightPosition, screens);
    }
    if (_recenteredPointer) {
        PFPoint const p = pointerCoordinates(_highlightPosition);
        PZWarpMouseCursorPosition(p.x, p.y);
    }
    _highlightPosition = featureStartPosition(visible);
    obtainCurrentScreenIndex();
    // A recentring counts for one start. The flag is cleared last because both the pointer move
    // and featureStartPosition read it.
    _recenteredPointer = false;
}

void PFPresenterFeatureController::syncWithCursorPosition(bool visible) {
    _isCursorOn = visible;
    // The screens are read afresh before anything is looked up in them; the index and the border
    // search below refer to this list.
    _screens = PFScreens();
    // Assigned directly, not through obtainCurrentScreenIndex, because the old index belongs to
    // the previous list and must not survive a failed lookup.
    _currentScreenIndex = screenContainingPoint(featureStartPosition(visible), *_screens);
    adjustStartPosition(visible);
}

// Moves the highlight by a relative pointer motion. dy counts downwards and the position upwards,
// so (100, 500) with dx = 5 and dy = 10 becomes (105, 490). A step that leaves the screens ends at
// the nearest border point.
void PFPresenterFeatureController::onRawX(int dx, int dy) {
    if (!_screens) return;
    PFPoint p{_highlightPosition.x + dx, _highlightPosition.y - dy};
    if (screenContainingPoint(p, *_screens) == -1) p = findPointOnTheEdgeOfScreen(p, *_screens);
    _highlightPosition = p;
    _toUpdateAppearance = obtainCurrentScreenIndex();
    // In this behaviour the pointer moves with every motion, ahead of the drawing. A frozen effect
    // leaves the pointer alone.
    if (_cursorBehaviour == 3 && _isCursorOn && !_frozenFeature) {
        PFPoint const q = pointerCoordinates(p);
        PZWarpMouseCursorPosition(q.x, q.y);
    }
    // At most one draw waits in the queue. Five motions before it runs give one draw, at the
    // position of the fifth, as the block reads the position when it runs.
    if (!_drawingIsPerformed) return;
    _drawingIsPerformed = false;
    PFMainQueueGet().async([this] {
        if (existingInstance() != this) return;
        doDrawOperation(_toUpdateAppearance);
        _toUpdateAppearance = false;
        // In this behaviour the pointer moves once per draw, after the effect, so the highlight
        // leads and the pointer follows.
        if (_cursorBehaviour == 4 && _isCursorOn && !_frozenFeature) {
            PFPoint const q = pointerCoordinates(_highlightPosition);
            PZWarpMouseCursorPosition(q.x, q.y);
        }
    });
}

void PFPresenterFeatureController::doDrawOperation(bool restyle) {
    PFPoint const q = _highlightPosition;
    if (_vignetteController) {
        // The new size and colour go in before the move, so the effect is placed with its new
        // dimensions.
        if (restyle) _vignetteController->updateAppearanceWithDiameter(currentVignettePercentage(), currentVignetteColor());
        _vignetteController->moveFeatureAt(q);
    }
    if (_magnifierController) {
        if (restyle) {
            _magnifierController->updateAppearanceWithDiameter(currentMagnifierPercentage(), currentMagnifierInnerColor(),
                                                               currentMagnifierOuterColor());
        }
        _magnifierController->moveFeatureAt(q);
    }
    if (_noHighlightController) _noHighlightController->setNewPosition(q);
    if (_laserController) {
        if (restyle) {
            _laserController->updateAppearanceWithDiameter(currentCirclePercentage(), currentCircleColor(),
                                                           currentCircleDotDiameter());
        }
        _laserController->moveFeatureAt(q);
    }
    // Lets the next motion queue a draw again; without it the highlight would stop following.
    _drawingIsPerformed = true;
}

// Moves the highlight to the centre of the feature screen if centring is set, and otherwise keeps
// its place. Nothing is drawn and the pointer stays put: _recenteredPointer leaves that to the
// next start, where adjustStartPosition brings the pointer along.
void PFPresenterFeatureController::recenterHighlight() {
    if (!presentation_helper_data::instance().is_presentation_active()) return;
    PFPoint q = _highlightPosition;
    if (boolForKey(mUISettings, kCursorCenteringKey)) q = centerOfFeatureScreen();
    _highlightPosition = q;
    obtainCurrentScreenIndex();
    _recenteredPointer = true;
}

}  // namespace hvx::highlights
