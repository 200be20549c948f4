// The focus screen: black windows over the presentation screen (or every
// screen) that fade in over half a second, with an optional title line
// across the middle; and the pointer-only mode, which draws nothing and
// moves the system pointer to each new highlight position.
#pragma once

#include <string>

#include "macos/PFView.h"

namespace hvx::highlights {

class PFFocusView : public PFView {
public:
    // initWithFrame:
    explicit PFFocusView(PFRect frame);
    bool wantsUpdateLayer() override;
    void drawRect(PFRect dirty) override;
};

// One line of text, centred in its frame.
class PFTextView : public PFView {
public:
    explicit PFTextView(PFRect frame) : PFView(frame) {}
    void drawRect(PFRect dirty) override;

    std::string text;
    std::string fontName = "Helvetica-Bold";
    double fontSize = 12;
    util::color textColor = util::color::white(0, 1);
    util::color backgroundColor = util::color::white(0, 0);
    bool centred = true;
    bool selectable = false;
    bool editable = false;
    bool fieldEditor = false;
};

class PFFocusWindowController : public std::enable_shared_from_this<PFFocusWindowController> {
public:
    explicit PFFocusWindowController(std::shared_ptr<PFOverlayWindow> window) : window_(std::move(window)) {}
    // initWithWindow:title:doneBlock:
    static std::shared_ptr<PFFocusWindowController> initWithWindow(std::shared_ptr<PFOverlayWindow> window,
                                                                  const std::string& title,
                                                                  std::function<void()> doneBlock);

    std::shared_ptr<PFTextView> setupTitleViewWithText(const std::string& text);
    void fadeIn(std::function<void()> completion);
    void fadeOut(std::function<void()> completion);
    void interrupt(std::function<void()> completion);

    const std::shared_ptr<PFOverlayWindow>& window() const { return window_; }
    const std::shared_ptr<PFFocusView>& focusView() const { return mFocusView; }
    void setFocusView(std::shared_ptr<PFFocusView> view) { mFocusView = std::move(view); }
    bool isActive() const { return _isActive; }
    void setIsActive(bool active) { _isActive = active; }

private:
    void ended(const std::function<void()>& completion);

    std::shared_ptr<PFOverlayWindow> window_;
    bool _isActive = false;
    std::shared_ptr<PFFocusView> mFocusView;
};

class PFFocusController {
public:
    // initWithTitle:withScreenNumber: (-1: every screen)
    PFFocusController(const std::string& title, std::int64_t screenNumber);
    // initWithTitle:
    explicit PFFocusController(const std::string& title) : PFFocusController(title, -1) {}

    void fadeOut(std::function<void()> completion);
    void interrupt() { interrupt(nullptr); }
    void interrupt(std::function<void(bool)> completion);
    // The first window controller's state; false without one.
    bool isActive() const;

    const std::vector<std::shared_ptr<PFFocusWindowController>>& focusWindowControllers() const {
        return _focusWindowControllers;
    }

    std::string title;
    std::string subtitle;

private:
    std::vector<std::shared_ptr<PFFocusWindowController>> _focusWindowControllers;
};

class PFNoHighlightController {
public:
    PFNoHighlightController();
    // Moves the system pointer to the point (desktop coordinates).
    void setNewPosition(PFPoint p);

private:
    std::vector<platform::screens::screen> _screens;
};

}  // namespace hvx::highlights
