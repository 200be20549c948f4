// Overlay windows: borderless, transparent windows above every other window,
// that never take the keyboard focus and, when asked, let the mouse through
// to the windows below. Their content is 32-bit pixels with premultiplied
// alpha (bytes blue, green, red, alpha), shown scaled by the window's opacity;
// transparency shows through the desktop's compositing manager. The X11
// backend makes override-redirect windows of a depth-32 visual and shows
// their content through MIT-SHM images; tests use the recording fake
// (platform/overlay/fake_overlay.h).
//
// A factory and its windows are used from one thread; the X11 one hands its
// connection's events to that thread through event_fd() and dispatch().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/screens/screens.h"

namespace hvx::platform::overlay {

struct frame_buffer {
    std::uint8_t* data = nullptr;
    std::size_t stride = 0;  // bytes per row
    int width = 0;
    int height = 0;
};

class window {
public:
    virtual ~window() = default;

    // The window's number on the desktop; 0 when it has none.
    virtual std::uint64_t id() const = 0;
    virtual void set_frame(const screens::pixel_rect& root) = 0;
    // Windows of a higher level stay above those of a lower one.
    virtual void set_level(int level) = 0;
    // Mouse input passes through to the windows below.
    virtual void set_ignores_mouse(bool ignores) = 0;
    // Shows the window on top of its level.
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual bool visible() const = 0;

    // Room for width x height pixels of content, valid until the next call;
    // the content shows once committed. bottom_up: the buffer's first row is
    // the window's bottom row.
    virtual frame_buffer content(int width, int height) = 0;
    virtual void commit(bool bottom_up) = 0;
    // 0 to 1: scales all four channels of the content shown.
    virtual void set_opacity(double opacity) = 0;
};

class factory {
public:
    virtual ~factory() = default;
    // Null when there is no desktop.
    virtual std::unique_ptr<window> create() = 0;
    // The connection to watch for readability; -1 when there is none.
    virtual int event_fd() = 0;
    // Handles the events that have arrived (repaints, restacking).
    virtual void dispatch() = 0;
};

// The X11 factory on DISPLAY's server (a connection of its own, opened on
// first use).
std::unique_ptr<factory> make_x11_factory();

}  // namespace hvx::platform::overlay
