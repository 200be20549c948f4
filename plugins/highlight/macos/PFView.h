// Windows and views of the controller side: PFOverlayWindow, the window of
// every effect, and the view tree it shows. A view marked as needing display
// draws in the display cycle at the end of the main queue's turn; a plain
// view draws through cairo (its subviews within it), a view that draws
// itself (the graphics views) overrides display(). The content view's
// opacity is the opacity the window shows its content with.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "macos/PFDictionary.h"
#include "platform/overlay/overlay.h"
#include "platform/screens/screens.h"

typedef struct _cairo cairo_t;

namespace hvx::highlights {

using PFPoint = platform::screens::point;
using PFRect = platform::screens::rect;

PFRect PFRectUnion(const PFRect& a, const PFRect& b);

class PFOverlayWindow;

class PFView : public std::enable_shared_from_this<PFView> {
public:
    explicit PFView(PFRect frame);
    virtual ~PFView();
    PFView(const PFView&) = delete;
    PFView& operator=(const PFView&) = delete;

    PFRect frame() const { return frame_; }
    void setFrame(PFRect frame) { frame_ = frame; }
    PFRect bounds() const { return PFRect{0, 0, frame_.width, frame_.height}; }

    double alphaValue() const { return alpha_; }
    void setAlphaValue(double alpha);

    void setWantsLayer(bool wants) { wants_layer_ = wants; }
    bool wantsLayer() const { return wants_layer_; }
    // The layer's attributes that the views set.
    void setLayerOpaque(bool opaque) { layer_opaque_ = opaque; }
    bool layerOpaque() const { return layer_opaque_; }
    void setLayerContentsRedrawPolicy(int policy) { redraw_policy_ = policy; }
    int layerContentsRedrawPolicy() const { return redraw_policy_; }
    void setLayerBackgroundColor(std::optional<util::color> c) { layer_background_ = c; }
    std::optional<util::color> layerBackgroundColor() const { return layer_background_; }

    void setNeedsDisplay(bool needs);
    void setNeedsDisplayInRect(PFRect dirty);
    bool needsDisplay() const { return needs_display_; }
    // Draws now when marked.
    void displayIfNeeded();
    // Draws the view tree into its window's content.
    virtual void display();

    // A view that updates its layer instead of drawing answers true; its
    // layer's background colour is then what shows.
    virtual bool wantsUpdateLayer() { return false; }
    virtual void updateLayer() {}
    // Draws in the current graphics context (PFCurrentGraphicsContext), in
    // the view's own coordinates with y growing downward.
    virtual void drawRect(PFRect dirty);
    // Called when the view is about to become the content of a window
    // (null: it is taken out of its window).
    virtual void viewWillMoveToSuperview(PFOverlayWindow* window) {}

    void addSubview(std::shared_ptr<PFView> view);
    const std::vector<std::shared_ptr<PFView>>& subviews() const { return subviews_; }
    std::shared_ptr<PFOverlayWindow> window() const { return window_.lock(); }

    // The window that shows the view as its content.
    void attachToWindow(const std::shared_ptr<PFOverlayWindow>& window);

protected:
    // Draws the tree into a cairo context whose origin is the view's top-left.
    void drawTree(cairo_t* cr);

private:
    PFRect frame_;
    double alpha_ = 1.0;
    bool wants_layer_ = false;
    bool layer_opaque_ = true;
    int redraw_policy_ = 0;
    std::optional<util::color> layer_background_;
    bool needs_display_ = false;
    std::vector<std::shared_ptr<PFView>> subviews_;
    std::weak_ptr<PFOverlayWindow> window_;
};

// The cairo context a view draws into during drawRect.
cairo_t* PFCurrentGraphicsContext();

// Runs the display cycle: every view marked as needing display draws.
void PFDisplayPendingViews();

// The window of every effect. Style mask 0 is borderless; backing store 2 is
// buffered.
class PFOverlayWindow : public std::enable_shared_from_this<PFOverlayWindow> {
public:
    static constexpr int kTopLevel = 2147483631;

    // The zero rectangle, borderless, buffered, not deferred.
    static std::shared_ptr<PFOverlayWindow> init();
    static std::shared_ptr<PFOverlayWindow> initWithContentRect(PFRect rect, unsigned styleMask, unsigned backing,
                                                                bool defer);
    virtual ~PFOverlayWindow();
    PFOverlayWindow(const PFOverlayWindow&) = delete;
    PFOverlayWindow& operator=(const PFOverlayWindow&) = delete;

    bool isTransparentForInput() const { return transparent_for_input_; }
    void setIsTransparentForInput(bool transparent) { transparent_for_input_ = transparent; }
    bool canBecomeKeyWindow() const { return !transparent_for_input_; }
    bool canBecomeMainWindow() const { return !transparent_for_input_; }
    bool acceptsFirstResponder() const { return false; }
    // Asks to become the key window; refused while transparent for input.
    bool makeKeyWindow();
    bool isKeyWindow() const { return key_; }

    PFRect frame() const { return frame_; }
    void setFrame(PFRect frame, bool display);
    int level() const { return level_; }
    void setLevel(int level);
    bool ignoresMouseEvents() const { return ignores_mouse_; }
    void setIgnoresMouseEvents(bool ignores);
    unsigned styleMask() const { return style_mask_; }
    void setStyleMask(unsigned mask) { style_mask_ = mask; }
    bool isOpaque() const { return opaque_; }
    bool hasShadow() const { return has_shadow_; }
    bool isMovableByWindowBackground() const { return movable_by_background_; }
    bool isExcludedFromWindowsMenu() const { return excluded_from_windows_menu_; }
    util::color backgroundColor() const { return background_; }
    bool acceptsMouseMovedEvents() const { return accepts_mouse_moved_; }
    void setAcceptsMouseMovedEvents(bool accepts) { accepts_mouse_moved_ = accepts; }
    void setInitialFirstResponder(const std::shared_ptr<PFView>& view) { first_responder_ = view; }
    void setReleasedWhenClosed(bool released) { released_when_closed_ = released; }

    void setContentView(std::shared_ptr<PFView> view);
    std::shared_ptr<PFView> contentView() const { return content_; }

    void setIsVisible(bool visible);
    bool isVisible() const { return visible_; }
    void orderFront();
    void orderOut();
    // Takes the window off the desktop for good.
    void close();
    bool isClosed() const { return closed_; }

    // Of the screen the window lies on (its frame's origin), else 1.
    double backingScaleFactor() const;
    // The window's number on the desktop; 0 when it has none.
    std::uint64_t windowNumber() const;
    PFRect convertRectFromScreen(PFRect r) const;

    // For the content view: room for its pixels and their showing.
    platform::overlay::frame_buffer beginContent(int width, int height);
    void commitContent(bool bottom_up);
    void contentOpacityChanged(double opacity);

private:
    PFOverlayWindow(PFRect rect, unsigned styleMask, unsigned backing, bool defer);
    platform::overlay::window* platformWindow();
    void applyPlatformState();

    bool transparent_for_input_ = false;
    bool key_ = false;
    PFRect frame_;
    int level_ = 0;
    bool ignores_mouse_ = false;
    unsigned style_mask_ = 0;
    unsigned backing_ = 2;
    bool opaque_ = true;
    bool has_shadow_ = true;
    bool movable_by_background_ = true;
    bool excluded_from_windows_menu_ = false;
    util::color background_ = util::color::white(1, 1);
    bool accepts_mouse_moved_ = false;
    bool released_when_closed_ = true;
    bool visible_ = false;
    bool closed_ = false;
    std::weak_ptr<PFView> first_responder_;
    std::shared_ptr<PFView> content_;
    std::unique_ptr<platform::overlay::window> platform_;
};

// Animates a view's opacity to the value over the duration (seconds),
// stepping at 60 Hz on the main queue; the completion runs once when the
// animation ends, also when a later animation of the view takes its place.
// Without a view, the completion runs after the duration.
void PFAnimateAlpha(const std::shared_ptr<PFView>& view, double to, double duration,
                    std::function<void()> completion);

}  // namespace hvx::highlights
