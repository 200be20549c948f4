// Windows, views, the display cycle and opacity animations; see PFView.h.
#include "macos/PFView.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "macos/PFDesktop.h"

namespace hvx::highlights {
namespace {

// Draws trees of views with cairo into the pixel buffers of overlay windows, and fades views by
// stepping their opacity on the main queue. Marking a view puts a weak reference in a pending
// list; PFDisplayPendingViews later draws from it, and only a window's content view paints, taking
// its subviews along. Each window keeps its own frame, level and mouse state and passes them on to
// a platform window that may be created later. A content view's opacity goes straight to the
// platform window, so a fade needs no repainting. The pending list and the animation table have no
// lock of their own.
thread_local cairo_t* t_context = nullptr;

std::vector<std::weak_ptr<PFView>>& pending_views() {
    // Allocated and never freed, so the list remains usable while static objects are destroyed at
    // process exit. The animation table is kept the same way.
    static auto* views = new std::vector<std::weak_ptr<PFView>>();
    return *views;
}

struct alpha_animation {
    std::weak_ptr<PFView> view;
    // Only an address to look up in the table. It is never dereferenced, as the view may be gone
    // before its animation finishes.
    const PFView* key = nullptr;
    double from = 0;
    double to = 0;
    PFMainQueue::clock::time_point start;
    double duration = 0;
    std::function<void()> completion;
    std::shared_ptr<PFCancellableBlock> next;
    // Set once: it keeps the completion from running twice and turns a late step into a no-op.
    bool finished = false;
};

std::map<const PFView*, std::shared_ptr<alpha_animation>>& running_animations() {
    static auto* animations = new std::map<const PFView*, std::shared_ptr<alpha_animation>>();
    return *animations;
}

constexpr auto kStep = std::chrono::microseconds(16667);  // 60 Hz

// Takes its own reference: the caller's may be the running table's entry, which it erases.
void finish(std::shared_ptr<alpha_animation> a, bool later) {
    if (a->finished) return;
    a->finished = true;
    if (a->next) a->next->cancel();
    auto& running = running_animations();
    auto at = running.find(a->key);
    // Erases the entry only if it is this animation, not another one stored under the same view
    // address.
    if (at != running.end() && at->second == a) running.erase(at);
    if (!a->completion) return;
    // A fade that is replaced has its completion queued, so it cannot run in the middle of
    // PFAnimateAlpha. One that ends by itself calls it directly; its table entry is already gone,
    // so the completion may start a new fade on the same view.
    if (later) {
        PFMainQueueGet().async(std::move(a->completion));
    } else {
        auto completion = std::move(a->completion);
        completion();
    }
}

void step(const std::shared_ptr<alpha_animation>& a) {
    if (a->finished) return;
    auto view = a->view.lock();
    double const elapsed = std::chrono::duration<double>(PFMainQueueGet().now() - a->start).count();
    // Progress comes from elapsed time, not from counted steps, so a late step catches up: 0.1 s
    // into a 0.4 s fade from 1 to 0, t is 0.25 and the opacity 0.75.
    double const t = a->duration > 0 ? elapsed / a->duration : 1.0;
    // If the view has been destroyed, the animation ends at this step, without waiting for the
    // full duration, and its completion still runs.
    if (!view || t >= 1.0) {
        if (view) view->setAlphaValue(a->to);
        finish(a, false);
        return;
    }
    view->setAlphaValue(a->from + (a->to - a->from) * t);
    // The last step lands on the end of the animation.
    auto const end = a->start + std::chrono::duration_cast<PFMainQueue::clock::duration>(
                                    std::chrono::duration<double>(a->duration));
    // With a 40 ms fade and punctual steps, they come at about 16.7, 33.3 and 40 ms, not 50.
    auto const next = std::min(PFMainQueueGet().now() + kStep, end);
    a->next = PFMainQueueGet().asyncAfter(next - PFMainQueueGet().now(), [a] { step(a); });
}

}  // namespace

// The union of {0, 0, 10, 10} and {20, 5, 10, 10} is {0, 0, 30, 15}. A rectangle of zero size
// still counts with its position, so an empty one at the origin stretches the result to there.
PFRect PFRectUnion(const PFRect& a, const PFRect& b) {
    double const left = std::min(a.x, b.x);
    double const bottom = std::min(a.y, b.y);
    double const right = std::max(a.x + a.width, b.x + b.width);
    double const top = std::max(a.y + a.height, b.y + b.height);
    return PFRect{left, bottom, right - left, top - bottom};
}

// Starts marked but not queued, because weak_from_this gives nothing inside a constructor.
// attachToWindow puts the view in the pending list.
PFView::PFView(PFRect frame) : frame_(frame), needs_display_(true) {}

PFView::~PFView() = default;

void PFView::setAlphaValue(double alpha) {
    alpha_ = alpha;
    // Only the content view's opacity reaches the platform window; for a subview the value is just
    // stored.
    if (auto w = window(); w && w->contentView().get() == this) w->contentOpacityChanged(alpha);
}

void PFView::setNeedsDisplay(bool needs) {
    needs_display_ = needs;
    // Repeated calls add duplicate entries. The first one drawn clears the flag, and
    // displayIfNeeded then skips the rest.
    if (needs) pending_views().push_back(weak_from_this());
}

// The rectangle is ignored, since display() clears and repaints the whole buffer.
void PFView::setNeedsDisplayInRect(PFRect) { setNeedsDisplay(true); }

void PFView::displayIfNeeded() {
    if (needs_display_) display();
}

void PFView::display() {
    // Cleared before drawing, so a view that marks itself again while it draws keeps the mark for
    // the next cycle.
    needs_display_ = false;
    auto w = window();
    if (!w || w->contentView().get() != this) return;
    double const scale = w->backingScaleFactor();
    // Buffer sizes are in pixels, rounded to the nearest: a width of 101 at scale 1.5 is 151.5 and
    // becomes 152.
    int const width = static_cast<int>(std::lround(frame_.width * scale));
    int const height = static_cast<int>(std::lround(frame_.height * scale));
    if (width <= 0 || height <= 0) return;
    platform::overlay::frame_buffer fb = w->beginContent(width, height);
    if (fb.data == nullptr) return;
    cairo_surface_t* surface = cairo_image_surface_create_for_data(fb.data, CAIRO_FORMAT_ARGB32, width, height,
                                                                   static_cast<int>(fb.stride));
    cairo_t* cr = cairo_create(surface);
    // Wipes the buffer to transparent first, as the views blend over whatever it holds.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_scale(cr, scale, scale);
    drawTree(cr);
    cairo_destroy(cr);
    // Cairo must finish its writes and let go of the buffer before the window commits it.
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    w->commitContent(false);
}

void PFView::drawRect(PFRect) {}

void PFView::drawTree(cairo_t* cr) {
    if (wantsUpdateLayer()) {
        updateLayer();
        if (layer_background_) {
            cairo_set_source_rgba(cr, layer_background_->red, layer_background_->green, layer_background_->blue,
                                  layer_background_->alpha);
            cairo_rectangle(cr, 0, 0, frame_.width, frame_.height);
            cairo_fill(cr);
        }
    } else {
        // The context is current only during drawRect, and the previous one is put back
        // afterwards. Elsewhere PFCurrentGraphicsContext returns null unless an outer draw is in
        // progress.
        cairo_t* previous = t_context;
        t_context = cr;
        cairo_save(cr);
        drawRect(bounds());
        cairo_restore(cr);
        t_context = previous;
    }
    for (auto const& sub : subviews_) {
        PFRect const f = sub->frame();
        cairo_save(cr);
        // Frames count y from the bottom, cairo from the top: in a parent 100 high, a child at y
        // 10 with height 20 starts 70 from the top.
        cairo_translate(cr, f.x, frame_.height - f.y - f.height);
        cairo_rectangle(cr, 0, 0, f.width, f.height);
        cairo_clip(cr);
        sub->drawTree(cr);
        cairo_restore(cr);
    }
}

void PFView::addSubview(std::shared_ptr<PFView> view) {
    subviews_.push_back(std::move(view));
    setNeedsDisplay(true);
}

void PFView::attachToWindow(const std::shared_ptr<PFOverlayWindow>& window) {
    window_ = window;
    if (window && needs_display_) setNeedsDisplay(true);
}

cairo_t* PFCurrentGraphicsContext() { return t_context; }

void PFDisplayPendingViews() {
    // The list is moved out before the loop, so a view marked during drawing goes into the emptied
    // list for the next call and does not disturb this iteration.
    auto views = std::move(pending_views());
    pending_views().clear();
    for (auto const& weak : views) {
        if (auto view = weak.lock()) view->displayIfNeeded();
    }
}

PFOverlayWindow::PFOverlayWindow(PFRect rect, unsigned styleMask, unsigned backing, bool defer)
    : frame_(rect), style_mask_(styleMask), backing_(backing) {
    if (!defer) platformWindow();
}

std::shared_ptr<PFOverlayWindow> PFOverlayWindow::init() { return initWithContentRect(PFRect{}, 0, 2, false); }

std::shared_ptr<PFOverlayWindow> PFOverlayWindow::initWithContentRect(PFRect rect, unsigned styleMask,
                                                                      unsigned backing, bool defer) {
    std::shared_ptr<PFOverlayWindow> w(new PFOverlayWindow(rect, styleMask, backing, defer));
    w->setLevel(kTopLevel);
    w->background_ = util::color::white(0, 0);  // the clear colour
    w->movable_by_background_ = false;
    w->excluded_from_windows_menu_ = true;
    w->opaque_ = false;
    w->has_shadow_ = false;
    w->setIgnoresMouseEvents(true);
    // Overrides the styleMask argument, which therefore has no lasting effect.
    w->style_mask_ = 0;
    return w;
}

PFOverlayWindow::~PFOverlayWindow() = default;

platform::overlay::window* PFOverlayWindow::platformWindow() {
    // Creates the platform window on first need and then passes on the state set so far. The
    // result is null after close(), without a window factory, or when creation fails; a failed
    // creation is tried again on the next call.
    if (!platform_ && !closed_) {
        auto* factory = PFCurrentDesktop().windows;
        if (factory != nullptr) platform_ = factory->create();
        if (platform_) applyPlatformState();
    }
    return platform_.get();
}

void PFOverlayWindow::applyPlatformState() {
    platform_->set_frame(platform::screens::root_from_desktop(PFScreens(), frame_));
    platform_->set_level(level_);
    platform_->set_ignores_mouse(ignores_mouse_);
    if (content_) platform_->set_opacity(content_->alphaValue());
}

bool PFOverlayWindow::makeKeyWindow() {
    key_ = canBecomeKeyWindow();
    return key_;
}

void PFOverlayWindow::setFrame(PFRect frame, bool) {
    frame_ = frame;
    if (platform_) platform_->set_frame(platform::screens::root_from_desktop(PFScreens(), frame_));
}

void PFOverlayWindow::setLevel(int level) {
    level_ = level;
    if (platform_) platform_->set_level(level);
}

void PFOverlayWindow::setIgnoresMouseEvents(bool ignores) {
    ignores_mouse_ = ignores;
    if (platform_) platform_->set_ignores_mouse(ignores);
}

void PFOverlayWindow::setContentView(std::shared_ptr<PFView> view) {
    if (content_ == view) return;
    if (content_) {
        content_->viewWillMoveToSuperview(nullptr);
        content_->attachToWindow(nullptr);
    }
    if (view) {
        view->viewWillMoveToSuperview(this);
        // A content view fills its window.
        view->setFrame(PFRect{0, 0, frame_.width, frame_.height});
    }
    content_ = std::move(view);
    if (content_) {
        // shared_from_this needs a window already owned by a shared_ptr, which initWithContentRect
        // provides.
        content_->attachToWindow(shared_from_this());
        if (platform_) platform_->set_opacity(content_->alphaValue());
    }
}

void PFOverlayWindow::setIsVisible(bool visible) {
    if (visible) {
        orderFront();
    } else {
        orderOut();
    }
}

void PFOverlayWindow::orderFront() {
    if (closed_) return;
    visible_ = true;
    if (auto* p = platformWindow()) p->show();
    if (content_) content_->setNeedsDisplay(true);
}

void PFOverlayWindow::orderOut() {
    visible_ = false;
    if (platform_) platform_->hide();
}

void PFOverlayWindow::close() {
    orderOut();
    // Set after hiding, which still needs platform_. From here on platformWindow() makes no new
    // window and orderFront() does nothing.
    closed_ = true;
    platform_.reset();
}

double PFOverlayWindow::backingScaleFactor() const {
    auto const screens = PFScreens();
    for (auto const& s : screens) {
        // A screen with exactly the window's origin wins; otherwise the first one containing that
        // origin is used, and 1.0 if there is none.
        if (s.frame.x == frame_.x && s.frame.y == frame_.y) return s.scale;
    }
    for (auto const& s : screens) {
        if (s.frame.contains(PFPoint{frame_.x, frame_.y})) return s.scale;
    }
    return 1.0;
}

std::uint64_t PFOverlayWindow::windowNumber() const { return platform_ ? platform_->id() : 0; }

PFRect PFOverlayWindow::convertRectFromScreen(PFRect r) const {
    return PFRect{r.x - frame_.x, r.y - frame_.y, r.width, r.height};
}

platform::overlay::frame_buffer PFOverlayWindow::beginContent(int width, int height) {
    auto* p = platformWindow();
    if (p == nullptr) return {};
    return p->content(width, height);
}

void PFOverlayWindow::commitContent(bool bottom_up) {
    if (platform_) platform_->commit(bottom_up);
}

void PFOverlayWindow::contentOpacityChanged(double opacity) {
    if (platform_) platform_->set_opacity(opacity);
}

void PFAnimateAlpha(const std::shared_ptr<PFView>& view, double to, double duration,
                    std::function<void()> completion) {
    auto& queue = PFMainQueueGet();
    if (!view) {
        // Without a view there is nothing to fade, but the completion still comes after the
        // duration, so the caller's sequence goes on.
        if (completion) queue.asyncAfter(std::chrono::duration_cast<PFMainQueue::clock::duration>(
                                             std::chrono::duration<double>(duration)),
                                         std::move(completion));
        return;
    }
    auto& running = running_animations();
    // The old fade stops where it is and the new one starts from that opacity: a fade to 1
    // interrupted at 0.4 by a fade to 0 goes down from 0.4.
    if (auto at = running.find(view.get()); at != running.end()) finish(at->second, true);

    auto a = std::make_shared<alpha_animation>();
    a->view = view;
    a->key = view.get();
    a->from = view->alphaValue();
    a->to = to;
    a->start = queue.now();
    a->duration = duration;
    a->completion = std::move(completion);
    // Applied at once and never entered in the table, yet the completion is still queued like any
    // other block.
    if (duration <= 0) {
        view->setAlphaValue(to);
        a->finished = true;
        if (a->completion) queue.async(std::move(a->completion));
        return;
    }
    running[a->key] = a;
    // A fade shorter than one step gets its first step at its end: 10 ms means a single step at 10
    // ms.
    a->next = queue.asyncAfter(std::min<PFMainQueue::clock::duration>(
                                   kStep, std::chrono::duration_cast<PFMainQueue::clock::duration>(
                                              std::chrono::duration<double>(duration))),
                               [a] { step(a); });
}

}  // namespace hvx::highlights
