// The effect state machine of the highlight library: the effect on screen
// (vignette, magnifier, laser - "circle" here -, focus screen or the
// pointer-only state), its starts, freezes, interruptions and fade-outs, the
// settings dictionary that sizes and colours it, the highlight position that
// the presenter's movements move, and the reactions to screen changes and
// presentation starts. One process-wide object on the main queue; the
// controller bridge reads a few of its properties from other threads under
// the main queue's lock.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "macos/PFDictionary.h"
#include "macos/PFMainQueue.h"
#include "macos/PFView.h"
#include "platform/screens/screens.h"

namespace hvx::highlights {

// Holds the presenter's highlight in one object: a current slot for each of five effect
// controllers, a second slot for four of them while they stop, two settings dictionaries, the
// highlight position and the list of screens. The start methods take the pointer's visibility and
// a settings dictionary, and the const getters hand out the state that the effects and the bridge
// work from. Apart from the atomic animation flag the fields are plain, so a thread other than the
// main one may read them only with the queue's lock held.
class PFVignetteControllerMetal;
class PFMagnifierControllerMetal;
class PFLaserControllerMetal;
class PFFocusController;
class PFNoHighlightController;

// Keys of the settings dictionary.
extern const char* const kCursorHighlightBehaviourKey;  // "CursorHighlightBehaviour"
extern const char* const kHighlightCircleDiameterKey;
extern const char* const kHighlightVignetteDiameterKey;
extern const char* const kHighlightMagnifierDiameterKey;
extern const char* const kHighlightCircleInnerColorKey;
extern const char* const kHighlightVignetteColorKey;
extern const char* const kHighlightMagnifierInnerColorKey;
extern const char* const kHighlightMagnifierOuterColorKey;
extern const char* const kHighlightCircleFreezeEffectKey;
extern const char* const kHighlightVignetteFreezeEffectKey;
extern const char* const kHighlightMagnifierFreezeEffectKey;
extern const char* const kCursorCenteringKey;
extern const char* const kHighlightCircleSetupKey;
extern const char* const kHighlightCircleDotDiameterKey;
extern const char* const kCursorFirstValue;      // "CursorFirst"
extern const char* const kHighlightFirstValue;   // "HighlightFirst"

class PFPresenterFeatureController {
public:
    // The one controller, made on first use on the main queue.
    static PFPresenterFeatureController* instance();
    // The controller if it exists; never makes one.
    static PFPresenterFeatureController* existingInstance();
    // Tests only: drops the controller, so that the next instance() makes a
    // new one.
    static void resetInstanceForTesting();

    ~PFPresenterFeatureController();
    // A copy would share the effect controllers and the window through their shared pointers and
    // repeat the same observer number, leaving two objects in charge of one state. The unique_ptr
    // in screenWatch_ rules out a default copy as well.
    PFPresenterFeatureController(const PFPresenterFeatureController&) = delete;
    PFPresenterFeatureController& operator=(const PFPresenterFeatureController&) = delete;

    // Starting.
    void startVignetteWithCursorVisible(bool visible, const util::dictionary& uiSettings);
    void startMagnifierWithCursorVisible(bool visible, const util::dictionary& uiSettings);
    void startCircleWithCursorVisible(bool visible, const util::dictionary& uiSettings);
    void startFocusScreen();
    void startNoHighlighting();

    // Stopping.
    void stopCurrentFeature();
    // Passes an empty std::function to the overload below. Calling an empty one throws
    // std::bad_function_call, so `done` needs a test before it is called.
    void interruptCurrentAnimation() { interruptCurrentAnimation(nullptr); }
    void interruptCurrentAnimation(std::function<void(bool)> done);
    void cancelDeferredMagnifierStart();

    // Settings.
    void updateSettings(const util::dictionary& d);
    void applyActiveFeatureAppearance();
    // Returns a copy, which stays as it is after a later setHighlightSettings. uiSettings()
    // returns a reference instead, whose contents change with the next setUiSettings.
    util::dictionary highlightSettings() const { return _highlightSettings; }
    // Replaces the whole dictionary without merging: a key missing from `d` is gone afterwards. It
    // only stores, so this call restyles nothing on screen; setUiSettings works the same way.
    void setHighlightSettings(const util::dictionary& d) { _highlightSettings = d; }
    const util::dictionary& uiSettings() const { return mUISettings; }
    void setUiSettings(const util::dictionary& d) { mUISettings = d; }

    // State queries.
    bool isFocusScreenActive() const;
    bool frozenFeature() const { return _frozenFeature; }
    bool freezeHighlight(bool keep);
    bool iscursorFollowing() const { return _cursorFollowing; }
    void setCursorFollowing(bool following) { _cursorFollowing = following; }
    bool animationInProgress() const { return _animationInProgress; }
    void setAnimationInProgress(bool inProgress) { _animationInProgress = inProgress; }

    // Values of the running effect's settings.
    double currentVignettePercentage() const;
    double currentMagnifierPercentage() const;
    double currentCirclePercentage() const;
    util::color currentVignetteColor() const;
    util::color currentMagnifierInnerColor() const;
    util::color currentMagnifierOuterColor() const;
    util::color currentCircleColor() const;
    double circleDotDiameter() const;
    double currentCircleDotDiameter() const;
    double currentVignetteSize() const;
    double currentMagnifierSize() const;
    double currentCircleSize() const;
    bool circleFill() const;

    // Position, screens and pointer.
    std::optional<platform::screens::screen> featureScreen() const;
    void assignFeatureScreen();
    PFPoint centerOfFeatureScreen() const;
    PFPoint centerOfScreenWhereMouseCursorIs() const;
    bool obtainCurrentScreenIndex();
    // Const, so it can work out a position but not move the highlight; adjustStartPosition is the
    // non-const counterpart.
    PFPoint featureStartPosition(bool visible) const;
    void adjustStartPosition(bool visible);
    void syncWithCursorPosition(bool visible);
    // Takes movements along both axes in whole numbers, not a position.
    void onRawX(int dx, int dy);
    void doDrawOperation(bool restyle);
    void recenterHighlight();

    // Notices.
    void screenConfigurationDidChange();
    void usedDefaultsWereChanged();
    void presentationDidStart();

    // Read by tests and by the effects.
    PFPoint highlightLocation() const { return _highlightPosition; }
    // Stores the point as given: it is not clamped to a screen here, and no redraw follows from
    // this call.
    void setHighlightLocation(PFPoint p) { _highlightPosition = p; }
    const std::optional<std::vector<platform::screens::screen>>& screens() const { return _screens; }
    long currentScreenIndex() const { return _currentScreenIndex; }
    int cursorBehaviour() const { return _cursorBehaviour; }
    bool isCursorOn() const { return _isCursorOn; }
    bool drawingIsPerformed() const { return _drawingIsPerformed; }
    bool recenteredPointer() const { return _recenteredPointer; }
    int currentFeatureDuringScreenConfigurationChange() const { return currentFeatureDuringScreenConfigurationChange_; }
    // Tests only whether the block pointer is set. It does not tell whether that block has already
    // run or been cancelled.
    bool hasDeferredMagnifierStart() const { return static_cast<bool>(_deferredMagnifierStartBlock); }
    // The map is const, so look a key up with find(); a missing key is a different answer from a
    // stored false.
    const std::map<std::string, bool>& featureFreezeEnabled() const { return _featureFreezeEnabled; }
    // This getter and the controller getters below return a reference to the member, not a new
    // owner. If a call made meanwhile resets or replaces the slot, the reference shows the new
    // value and the old object may be destroyed. Copy the shared_ptr to keep an object alive
    // across such a call.
    const std::shared_ptr<PFOverlayWindow>& window() const { return mWindow; }
    const std::shared_ptr<PFVignetteControllerMetal>& vignetteController() const { return _vignetteController; }
    const std::shared_ptr<PFMagnifierControllerMetal>& magnifierController() const { return _magnifierController; }
    const std::shared_ptr<PFLaserControllerMetal>& laserController() const { return _laserController; }
    const std::shared_ptr<PFFocusController>& focusController() const { return _focusController; }
    const std::shared_ptr<PFNoHighlightController>& noHighlightController() const { return _noHighlightController; }
    const std::shared_ptr<PFVignetteControllerMetal>& stoppingVignetteController() const {
        return _stoppingVignetteController;
    }
    const std::shared_ptr<PFMagnifierControllerMetal>& stoppingMagnifierController() const {
        return _stoppingMagnifierController;
    }
    const std::shared_ptr<PFLaserControllerMetal>& stoppingLaserController() const { return _stoppingLaserController; }
    const std::shared_ptr<PFFocusController>& stoppingFocusController() const { return _stoppingFocusController; }

private:
    // Private, so only the class's own members can construct the object; std::make_unique and
    // std::make_shared cannot.
    PFPresenterFeatureController();  // initOnce
    void prepareFeatureStart(bool visible);
    void resetPerformanceMeasurements();
    PFPoint pointerCoordinates(PFPoint p) const;
    double currentScreenMinimumSide() const;
    bool anyEffectExists() const;
    bool freezeCondition() const;
    double percentageFor(const char* key, double fallback) const;
    util::color colorFor(const char* key, std::uint32_t fallback) const;

    PFPoint _highlightPosition;
    // Starts at the clock's epoch, which is no real update time. _lastActivityDate marks the same
    // "not yet" state with an empty optional instead.
    PFMainQueue::clock::time_point _lastXYUpdateDate{};
    bool _isCustomCursorRunning = false;
    std::optional<PFMainQueue::clock::time_point> _lastActivityDate;
    // No value is different from a list of zero screens. _currentScreenIndex starts at 0, which is
    // a valid index only once a non-empty list is stored here.
    std::optional<std::vector<platform::screens::screen>> _screens;
    // The only flag in this class that starts true.
    bool _drawingIsPerformed = true;
    long _currentScreenIndex = 0;
    bool _toUpdateAppearance = false;
    bool _isCursorOn = false;
    int _cursorBehaviour = 4;
    bool _recenteredPointer = false;
    // Kept so that a delayed start can still be cancelled through the block after it has been
    // queued.
    std::shared_ptr<PFCancellableBlock> _deferredMagnifierStartBlock;
    std::uint64_t _performanceFrameCount = 0;
    double _performanceFrameDuration = 0;
    double _magnifierPercentage = 0;
    bool _useFastAlgorithm = false;
    int currentFeatureDuringScreenConfigurationChange_ = 4;
    bool dockAutoHideState = false;
    // Atomic, unlike the flags around it, so reading it without the queue's lock is no data race.
    // It says nothing about the fields beside it, which may be changing at that moment.
    std::atomic<bool> _animationInProgress{false};
    bool _frozenFeature = false;
    bool _cursorFollowing = false;
    // Declared before the controllers, so it is destroyed after them: this reference to the window
    // outlasts the controller slots.
    std::shared_ptr<PFOverlayWindow> mWindow;
    util::dictionary mUISettings;
    std::map<std::string, bool> _featureFreezeEnabled;
    util::dictionary _highlightSettings;
    std::shared_ptr<PFFocusController> _focusController;
    std::shared_ptr<PFVignetteControllerMetal> _vignetteController;
    std::shared_ptr<PFLaserControllerMetal> _laserController;
    std::shared_ptr<PFMagnifierControllerMetal> _magnifierController;
    std::shared_ptr<PFNoHighlightController> _noHighlightController;
    // Separate slots let a controller that is stopping and a new one of the same kind be held at
    // once. The no-highlight controller has no such slot.
    std::shared_ptr<PFFocusController> _stoppingFocusController;
    std::shared_ptr<PFVignetteControllerMetal> _stoppingVignetteController;
    std::shared_ptr<PFLaserControllerMetal> _stoppingLaserController;
    std::shared_ptr<PFMagnifierControllerMetal> _stoppingMagnifierController;

    // Declared after the controllers, the settings and the window, so it is destroyed before them
    // and the subscription ends while they still exist.
    std::unique_ptr<platform::screens::subscription> screenWatch_;
    // A plain number: destroying it undoes no registration, so an observer has to be removed
    // explicitly.
    long presentationObserver_ = 0;
};

}  // namespace hvx::highlights
