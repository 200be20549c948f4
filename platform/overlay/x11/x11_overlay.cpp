// Overlay windows on X11: override-redirect windows of a depth-32 TrueColor
// visual (the compositing manager shows their alpha), an empty input shape
// when the mouse is to pass through, no input focus, raised again whenever
// another top-level window is mapped or restacked; their content goes to the
// server as a MIT-SHM image scaled by the window's opacity (a plain image
// where shared memory cannot be attached, as over a network).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/overlay/overlay.h"
#include "platform/x11/display.hpp"
#include "platform/x11/shm_image.hpp"

namespace hvx::platform::overlay {
namespace {

// Draws overlays through one X connection, which the factory opens on the first create() and its
// windows share. The factory lists its windows without owning them, and each window calls back
// into it for the display and to leave the list when destroyed, so the factory must outlive them.
// Content goes from content() through commit() to present(), which scales it into an image, and on
// to repaint(), which sends that image. The owner's thread has to call dispatch() for exposed
// windows to be redrawn and for overlays to return to the top.
class x11_factory;

class x11_window : public window {
public:
    x11_window(x11_factory& factory, Window id);
    ~x11_window() override;

    std::uint64_t id() const override { return id_; }
    void set_frame(const screens::pixel_rect& root) override;
    void set_level(int level) override;
    void set_ignores_mouse(bool ignores) override;
    void show() override;
    void hide() override;
    bool visible() const override { return visible_; }
    frame_buffer content(int width, int height) override;
    void commit(bool bottom_up) override;
    void set_opacity(double opacity) override;

    int level() const { return level_; }
    // Puts the last image to the window again (after an exposure).
    void repaint();

private:
    void present();
    bool make_image(int width, int height);
    void free_image();

    x11_factory& factory_;
    Window id_;
    GC gc_ = nullptr;
    int level_ = 0;
    bool visible_ = false;
    // The pixels as the caller wrote them, before opacity. Each change of opacity starts from
    // these again, so rounding does not build up over a fade.
    std::vector<std::uint8_t> content_;
    int width_ = 0;
    int height_ = 0;
    bool bottom_up_ = false;
    bool has_content_ = false;
    double opacity_ = 1.0;
    XImage* image_ = nullptr;
    XShmSegmentInfo shm_{};
    // How image_ was made, which decides both how it is sent and how it is freed.
    bool shared_ = false;
};

class x11_factory : public factory {
public:
    std::unique_ptr<window> create() override {
        if (!connect()) return nullptr;
        Display* d = display_->get();
        XSetWindowAttributes a{};
        a.override_redirect = True;
        // A window whose depth differs from its parent's needs a colormap and border pixel of its
        // own: the defaults come from the parent, and the server would answer BadMatch.
        a.colormap = colormap_;
        a.border_pixel = 0;
        a.background_pixel = 0;
        a.event_mask = ExposureMask;
        Window const w =
            XCreateWindow(d, display_->root(), 0, 0, 1, 1, 0, 32, InputOutput, visual_,
                          CWOverrideRedirect | CWColormap | CWBorderPixel | CWBackPixel | CWEventMask, &a);
        if (w == None) return nullptr;
        XWMHints hints{};
        hints.flags = InputHint;
        hints.input = False;
        XSetWMHints(d, w, &hints);
        XStoreName(d, w, "Glarion overlay");
        auto window = std::make_unique<x11_window>(*this, w);
        windows_.push_back(window.get());
        return window;
    }

    // The connection is opened by create(), so this is -1 until the first window has been asked
    // for.
    int event_fd() override { return display_ ? display_->fd() : -1; }

    void dispatch() override {
        if (!display_ || display_->broken()) return;
        Display* d = display_->get();
        bool restack = false;
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            switch (e.type) {
                case Expose:
                    // count is the number of Expose events still to follow for this window. As
                    // repaint() sends the whole image, once at the last of them is enough.
                    if (e.xexpose.count == 0) {
                        if (auto* w = find(e.xexpose.window)) w->repaint();
                    }
                    break;
                case MapNotify:
                    // Only windows that are not in the list count. Raising an overlay brings a
                    // ConfigureNotify of its own, and answering that with another raise would
                    // never end.
                    restack = restack || find(e.xmap.window) == nullptr;
                    break;
                case ConfigureNotify:
                    restack = restack || find(e.xconfigure.window) == nullptr;
                    break;
                case CirculateNotify:
                    restack = restack || find(e.xcirculate.window) == nullptr;
                    break;
                default:
                    break;
            }
        }
        // Done once after the queue is empty, however many windows moved.
        if (restack) keep_on_top();
    }

    // Raises the shown overlays above every other window, the higher levels last.
    void keep_on_top() {
        if (!display_) return;
        std::vector<x11_window*> shown;
        for (auto* w : windows_) {
            if (w->visible()) shown.push_back(w);
        }
        // Levels 2, 0, 1 are raised as 0, 1, 2, which leaves 2 on top. The stable sort keeps
        // overlays of equal level in order of creation, the newest uppermost.
        std::stable_sort(shown.begin(), shown.end(), [](auto* a, auto* b) { return a->level() < b->level(); });
        for (auto* w : shown) XRaiseWindow(display_->get(), w->id());
        XFlush(display_->get());
    }

    void forget(x11_window* w) { std::erase(windows_, w); }
    x11::display& display() { return *display_; }
    bool shm() const { return shm_; }

private:
    bool connect() {
        if (display_ && display_->alive()) return true;
        display_ = x11::display::open();
        if (!display_) return false;
        Display* d = display_->get();
        XVisualInfo info{};
        // Without a 32-bit TrueColor visual there is no alpha to show, so the connection is
        // dropped and create() answers null; the next create() tries again.
        if (!XMatchVisualInfo(d, DefaultScreen(d), 32, TrueColor, &info)) {
            display_.reset();
            return false;
        }
        visual_ = info.visual;
        colormap_ = XCreateColormap(d, display_->root(), visual_, AllocNone);
        shm_ = XShmQueryExtension(d);
        // Other windows mapped or restacked: the overlays go on top again.
        XSelectInput(d, display_->root(), SubstructureNotifyMask);
        XFlush(d);
        return true;
    }

    x11_window* find(Window id) {
        for (auto* w : windows_) {
            if (w->id() == id) return w;
        }
        return nullptr;
    }

    std::unique_ptr<x11::display> display_;
    Visual* visual_ = nullptr;
    Colormap colormap_ = None;
    bool shm_ = false;
    // In order of creation; the callers of create() own the windows, and each takes itself out
    // through forget().
    std::vector<x11_window*> windows_;
};

x11_window::x11_window(x11_factory& factory, Window id) : factory_(factory), id_(id) {
    gc_ = XCreateGC(factory_.display().get(), id_, 0, nullptr);
}

x11_window::~x11_window() {
    Display* d = factory_.display().get();
    free_image();
    if (gc_ != nullptr) XFreeGC(d, gc_);
    XDestroyWindow(d, id_);
    XFlush(d);
    factory_.forget(this);
}

void x11_window::set_frame(const screens::pixel_rect& root) {
    // X refuses a window of zero width or height with BadValue, so an empty frame becomes one
    // pixel.
    XMoveResizeWindow(factory_.display().get(), id_, root.x, root.y, static_cast<unsigned>(std::max(1, root.width)),
                      static_cast<unsigned>(std::max(1, root.height)));
    XFlush(factory_.display().get());
}

void x11_window::set_level(int level) {
    level_ = level;
    if (visible_) factory_.keep_on_top();
}

void x11_window::set_ignores_mouse(bool ignores) {
    Display* d = factory_.display().get();
    if (ignores) {
        // An empty input region leaves no point that takes the mouse, while None, below, removes
        // the shape and the whole window takes it again. The server applies the region to the
        // window, so it can be destroyed right after.
        XserverRegion empty = XFixesCreateRegion(d, nullptr, 0);
        XFixesSetWindowShapeRegion(d, id_, ShapeInput, 0, 0, empty);
        XFixesDestroyRegion(d, empty);
    } else {
        XFixesSetWindowShapeRegion(d, id_, ShapeInput, 0, 0, None);
    }
    XFlush(d);
}

void x11_window::show() {
    // Set before keep_on_top(), which raises only windows marked visible.
    visible_ = true;
    XMapRaised(factory_.display().get(), id_);
    factory_.keep_on_top();
}

void x11_window::hide() {
    visible_ = false;
    XUnmapWindow(factory_.display().get(), id_);
    XFlush(factory_.display().get());
}

frame_buffer x11_window::content(int width, int height) {
    width = std::max(0, width);
    height = std::max(0, height);
    // resize() does not clear: at an unchanged size the previous pixels are still there, so the
    // caller must write every pixel it wants changed.
    content_.resize(static_cast<std::size_t>(width) * height * 4);
    width_ = width;
    height_ = height;
    return frame_buffer{content_.data(), static_cast<std::size_t>(width) * 4, width, height};
}

void x11_window::commit(bool bottom_up) {
    bottom_up_ = bottom_up;
    // An empty size counts as no content, so present() returns before an image of no size is asked
    // for.
    has_content_ = width_ > 0 && height_ > 0;
    present();
}

void x11_window::set_opacity(double opacity) {
    opacity = std::clamp(opacity, 0.0, 1.0);
    // Compared after clamping: 1.5 on a window already at 1.0 costs nothing.
    if (opacity == opacity_) return;
    opacity_ = opacity;
    // Before the first commit the value is only kept; commit() then applies it.
    if (has_content_) present();
}

bool x11_window::make_image(int width, int height) {
    // The image is kept while the size stays the same, so a fade or an animation does not allocate
    // one per frame.
    if (image_ != nullptr && image_->width == width && image_->height == height) return true;
    free_image();
    Display* d = factory_.display().get();
    XVisualInfo info{};
    XMatchVisualInfo(d, DefaultScreen(d), 32, TrueColor, &info);
    if (factory_.shm()) {
        image_ = x11::create_shm_image(factory_.display(), info.visual, 32, width, height, shm_);
        if (image_ != nullptr) {
            shared_ = true;
            return true;
        }
    }
    // Without shared memory: an image of our own memory, sent whole.
    char* bytes = static_cast<char*>(std::calloc(static_cast<std::size_t>(width) * height, 4));
    if (bytes == nullptr) return false;
    // On success the image takes over the bytes, and XDestroyImage() releases them with free(),
    // hence calloc above. Only on failure are they still ours to free.
    image_ = XCreateImage(d, info.visual, 32, ZPixmap, 0, bytes, width, height, 32, width * 4);
    if (image_ == nullptr) {
        std::free(bytes);
        return false;
    }
    shared_ = false;
    return true;
}

void x11_window::free_image() {
    if (image_ == nullptr) return;
    if (shared_) {
        x11::destroy_shm_image(factory_.display(), image_, shm_);
    } else {
        XDestroyImage(image_);
    }
    image_ = nullptr;
    shared_ = false;
}

void x11_window::present() {
    if (!has_content_ || !make_image(width_, height_)) return;
    std::size_t const row = static_cast<std::size_t>(width_) * 4;
    // Premultiplied pixels: opacity scales every channel alike.
    std::array<std::uint8_t, 256> scale{};
    // Opacity in 256ths, rounded: 1.0 gives 256, 0.5 gives 128. At 256 rows are copied as they
    // are, at 0 they are cleared, and the table serves what lies between.
    unsigned const factor = static_cast<unsigned>(opacity_ * 256.0 + 0.5);
    // The 128 rounds to nearest: at factor 128, a byte of 255 becomes (32640 + 128) >> 8 = 128.
    for (unsigned v = 0; v < 256; ++v) scale[v] = static_cast<std::uint8_t>((v * factor + 128) >> 8);
    for (int y = 0; y < height_; ++y) {
        const std::uint8_t* from = content_.data() + static_cast<std::size_t>(bottom_up_ ? height_ - 1 - y : y) * row;
        // The image is written top row first with its own bytes_per_line, which need not equal the
        // packed row of content_.
        auto* to = reinterpret_cast<std::uint8_t*>(image_->data) + static_cast<std::size_t>(y) * image_->bytes_per_line;
        if (factor >= 256) {
            std::memcpy(to, from, row);
        } else if (factor == 0) {
            std::memset(to, 0, row);
        } else {
            for (std::size_t i = 0; i < row; ++i) to[i] = scale[from[i]];
        }
    }
    repaint();
}

void x11_window::repaint() {
    // An exposure can come before the first commit, when there is no image to send.
    if (image_ == nullptr) return;
    Display* d = factory_.display().get();
    if (shared_) {
        XShmPutImage(d, id_, gc_, image_, 0, 0, 0, 0, image_->width, image_->height, False);
    } else {
        XPutImage(d, id_, gc_, image_, 0, 0, 0, 0, image_->width, image_->height);
    }
    XFlush(d);
}

}  // namespace

std::unique_ptr<factory> make_x11_factory() { return std::make_unique<x11_factory>(); }

}  // namespace hvx::platform::overlay
