// The focus screen and the pointer-only mode; see PFFocusController.h.
#include "macos/PFFocusController.h"

#include <cairo.h>

#include <algorithm>

#include "macos/FeaturesMetal/PFFeatureMetal.h"
#include "macos/PFDesktop.h"
#include "macos/PZMouse.h"
#include "macos/presentation_helper.h"

namespace hvx::highlights {

using util::presentation_helper_osx;

// ---- views ----

PFFocusView::PFFocusView(PFRect frame) : PFView(frame) {
    // A new view starts fully transparent, because fadeIn brings the alpha up to 1; without this
    // the black would show before the fade begins.
    setAlphaValue(0);
    setWantsLayer(true);
    setLayerContentsRedrawPolicy(1);
}

// Colours the layer as a side effect of the query, so a view shown through its layer is black
// without drawRect being involved.
bool PFFocusView::wantsUpdateLayer() {
    setLayerBackgroundColor(util::color::white(0, 1));
    return true;
}

// Fills the bounds with the same black that wantsUpdateLayer gives the layer, so both ways of
// showing the view look alike. Without a current cairo context the base class's drawing is the
// whole result.
void PFFocusView::drawRect(PFRect dirty) {
    PFView::drawRect(dirty);
    if (cairo_t* cr = PFCurrentGraphicsContext()) {
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_rectangle(cr, 0, 0, bounds().width, bounds().height);
        cairo_fill(cr);
    }
}

void PFTextView::drawRect(PFRect) {
    cairo_t* cr = PFCurrentGraphicsContext();
    if (cr == nullptr) return;
    // A transparent background is skipped, which leaves the black focus view visible behind the
    // title.
    if (backgroundColor.alpha > 0) {
        cairo_set_source_rgba(cr, backgroundColor.red, backgroundColor.green, backgroundColor.blue,
                              backgroundColor.alpha);
        cairo_paint(cr);
    }
    // The controller starts the focus screen with an empty title, so drawing normally ends here.
    if (text.empty()) return;
    // "Family-Style" names the face the way the font's own name does.
    std::string family = fontName;
    bool bold = false;
    // The last dash separates family and style: "Helvetica-Bold" gives the family "Helvetica" in
    // bold. A style other than "Bold" is cut off the family name and drawn at normal weight; a
    // name without a dash is used whole.
    if (auto dash = fontName.rfind('-'); dash != std::string::npos) {
        family = fontName.substr(0, dash);
        bold = fontName.substr(dash + 1) == "Bold";
    }
    cairo_select_font_face(cr, family.c_str(), CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, fontSize);
    cairo_font_extents_t font{};
    cairo_font_extents(cr, &font);
    cairo_text_extents_t extents{};
    cairo_text_extents(cr, text.c_str(), &extents);
    // A frame 1920 wide and an advance of 400 give x = 760. Text wider than the frame gives a
    // negative x and runs over both sides equally.
    double const x = centred ? (frame().width - extents.x_advance) / 2 : 0;
    cairo_set_source_rgba(cr, textColor.red, textColor.green, textColor.blue, textColor.alpha);
    // cairo places text by its baseline, so moving down by the font's ascent puts the top of the
    // line at the top of the view.
    cairo_move_to(cr, x, font.ascent);
    cairo_show_text(cr, text.c_str());
}

// ---- window controller ----

std::shared_ptr<PFFocusWindowController> PFFocusWindowController::initWithWindow(std::shared_ptr<PFOverlayWindow> window,
                                                                                const std::string& title,
                                                                                std::function<void()> doneBlock) {
    // The controller must be owned by a shared_ptr from the start, since fadeOut and interrupt
    // call shared_from_this.
    auto wc = std::make_shared<PFFocusWindowController>(std::move(window));
    // The view has to exist before the title is made, because setupTitleViewWithText takes its
    // width from it, and before fadeIn, which uses it unchecked.
    wc->mFocusView = std::make_shared<PFFocusView>(wc->window_->frame());
    wc->mFocusView->addSubview(wc->setupTitleViewWithText(title));
    wc->window_->setContentView(wc->mFocusView);
    wc->fadeIn(std::move(doneBlock));
    return wc;
}

std::shared_ptr<PFTextView> PFFocusWindowController::setupTitleViewWithText(const std::string& text) {
    double const w = window_->frame().width;
    double const h = window_->frame().height;
    double const f = static_cast<float>(std::max(w, h) * 24 / 1920);
    auto view = std::make_shared<PFTextView>(PFRect{0, (h - f) * 0.5, mFocusView ? mFocusView->frame().width : w, f});
    view->fontName = "Helvetica-Bold";
    view->fontSize = f;
    view->textColor = presentation_helper_osx::hvx_light_grey_color();
    view->backgroundColor = util::color::white(0, 0);
    view->centred = true;
    view->text = text;
    view->selectable = false;
    view->editable = false;
    view->fieldEditor = false;
    return view;
}

// The controller counts as active from the start of the fade, not from its end, so isActive is
// already true while the screen is still darkening.
void PFFocusWindowController::fadeIn(std::function<void()> completion) {
    mFocusView->setAlphaValue(0);
    _isActive = true;
    PFAnimateAlpha(mFocusView, 1.0, 0.5, std::move(completion));
}

// Common end of fadeOut and interrupt. The completion runs while the window is still on screen and
// isActive is still true. It may drop the owner's reference to this controller; the shared_ptr
// locked by the calling animation block keeps it alive for the remaining steps.
void PFFocusWindowController::ended(const std::function<void()>& completion) {
    if (completion) completion();
    _isActive = false;
    if (window_) window_->orderOut();
}

// Fades from full black, even when the fade-in had not finished. The animation holds a weak
// reference, so the owner has to keep the controller until the fade ends; otherwise neither the
// completion nor orderOut runs.
void PFFocusWindowController::fadeOut(std::function<void()> completion) {
    mFocusView->setAlphaValue(1);
    std::weak_ptr<PFFocusWindowController> weak = shared_from_this();
    PFAnimateAlpha(mFocusView, 0.0, 0.5, [weak, completion] {
        if (auto me = weak.lock()) me->ended(completion);
    });
}

// Ends at once with a zero-length animation. The alpha is not raised to 1 first as in fadeOut, so
// a half-faded screen does not flash to full black before it goes.
void PFFocusWindowController::interrupt(std::function<void()> completion) {
    std::weak_ptr<PFFocusWindowController> weak = shared_from_this();
    PFAnimateAlpha(mFocusView, 0.0, 0.0, [weak, completion] {
        if (auto me = weak.lock()) me->ended(completion);
    });
}

// ---- focus controller ----

PFFocusController::PFFocusController(const std::string& t, std::int64_t screenNumber) {
    auto const screens = PFScreens();
    PFSetAnimationInProgress(true);
    // Finds the last screen that will get a window, so that a single fade clears the animation
    // flag. With -1 and three screens this is index 2; with the number of the second screen it is
    // 1.
    std::size_t last = screens.size();
    for (std::size_t i = 0; i < screens.size(); ++i) {
        if (screenNumber == -1 || screens[i].number == screenNumber) last = i;
    }
    for (std::size_t i = 0; i < screens.size(); ++i) {
        std::int64_t const k = screens[i].number;
        if (screenNumber != -1 && k != screenNumber) continue;
        auto window = PFOverlayWindow::init();
        window->setFrame(screens[i].frame, false);
        window->setIgnoresMouseEvents(true);
        window->setIsTransparentForInput(true);
        window->setLevel(PFOverlayWindow::kTopLevel);
        window->orderFront();
        window->setLevel(PFOverlayWindow::kTopLevel);
        window->setIsTransparentForInput(true);
        std::function<void()> done;
        // The windows fade in over the same half second, so the end of the last one stands for the
        // end of them all.
        if (i == last) done = [] { PFSetAnimationInProgress(false); };
        _focusWindowControllers.push_back(PFFocusWindowController::initWithWindow(window, t, std::move(done)));
    }
}

void PFFocusController::fadeOut(std::function<void()> completion) {
    PFSetAnimationInProgress(true);
    for (std::size_t i = 0; i < _focusWindowControllers.size(); ++i) {
        std::function<void()> done;
        if (i + 1 == _focusWindowControllers.size()) {
            // Captures the completion but not this, because the completion may destroy this
            // controller, as clear_when_done does. The flag is cleared after the completion, so
            // the completion still sees an animation in progress.
            done = [completion] {
                if (completion) completion();
                PFSetAnimationInProgress(false);
            };
        }
        _focusWindowControllers[i]->fadeOut(std::move(done));
    }
}

void PFFocusController::interrupt(std::function<void(bool)> completion) {
    for (std::size_t i = 0; i < _focusWindowControllers.size(); ++i) {
        std::function<void()> done;
        if (i + 1 == _focusWindowControllers.size()) {
            // Here the flag is cleared before the completion, the reverse of fadeOut, so a
            // completion that starts a new effect does not have its own flag cleared afterwards.
            done = [completion] {
                PFSetAnimationInProgress(false);
                if (completion) completion(true);
            };
        }
        _focusWindowControllers[i]->interrupt(std::move(done));
    }
}

bool PFFocusController::isActive() const {
    return !_focusWindowControllers.empty() && _focusWindowControllers.front()->isActive();
}

// ---- pointer-only mode ----

PFNoHighlightController::PFNoHighlightController() : _screens(PFScreens()) {}

// Highlight positions count y from the bottom, the pointer call from the top. With a first screen
// 1080 high, y = 0 becomes 1079 and y = 1079 becomes 0. The height comes from the screens as they
// were when this controller was made.
void PFNoHighlightController::setNewPosition(PFPoint p) {
    double const height = _screens.empty() ? 0.0 : _screens.front().frame.height;
    PZWarpMouseCursorPosition(p.x, (height - 1) - p.y);
}

}  // namespace hvx::highlights
