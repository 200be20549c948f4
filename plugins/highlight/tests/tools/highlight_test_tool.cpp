// Test and benchmark companion of the highlight library on a private X
// server:
//   highlight_test_tool pattern
//     a window over the whole screen with the test pattern (blue = x / 8,
//     green = y / 8, red = (x + y) / 16 + 60 x n, modulo 256) for n = 0;
//     each line "next" on standard input paints it for the next n. Prints
//     "ready <n>" once the server holds the pattern.
//   highlight_test_tool focus <title>
//     the library's focus screen with the title over every screen, on the
//     library's own main thread and X11 backends; prints "ready" once it is
//     made (it then fades in), and ends at the end of standard input.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "macos/PFDesktop.h"
#include "macos/PFFocusController.h"
#include "macos/PFRuntime.h"

namespace {

int pattern() {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return 2;
    int const screen = DefaultScreen(d);
    int const width = DisplayWidth(d, screen);
    int const height = DisplayHeight(d, screen);
    Window const root = RootWindow(d, screen);
    Pixmap const picture = XCreatePixmap(d, root, width, height, DefaultDepth(d, screen));
    XSetWindowAttributes a{};
    a.background_pixmap = picture;
    Window const w = XCreateWindow(d, root, 0, 0, width, height, 0, CopyFromParent, InputOutput, CopyFromParent,
                                   CWBackPixmap, &a);
    XStoreName(d, w, "pattern");
    GC gc = XCreateGC(d, picture, 0, nullptr);
    std::vector<char> bytes(static_cast<std::size_t>(width) * height * 4);
    XImage* image = XCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, 0, bytes.data(),
                                 width, height, 32, width * 4);
    auto paint = [&](int n) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                unsigned const blue = (x >> 3) & 0xFF;
                unsigned const green = (y >> 3) & 0xFF;
                unsigned const red = (((x + y) >> 4) + 60 * n) & 0xFF;
                XPutPixel(image, x, y, (red << 16) | (green << 8) | blue);
            }
        }
        XPutImage(d, picture, gc, image, 0, 0, 0, 0, width, height);
        XClearWindow(d, w);
        XSync(d, False);
        std::printf("ready %d\n", n);
        std::fflush(stdout);
    };
    XMapWindow(d, w);
    paint(0);
    std::string line;
    int n = 0;
    while (std::getline(std::cin, line)) {
        if (line == "next") paint(++n);
    }
    image->data = nullptr;
    XDestroyImage(image);
    XCloseDisplay(d);
    return 0;
}

int focus(const std::string& title) {
    using namespace hvx::highlights;
    PFEnsureRuntime();
    std::shared_ptr<PFFocusController> controller;
    std::promise<void> made;
    PFMainQueueGet().async([&] {
        controller = std::make_shared<PFFocusController>(title);
        made.set_value();
    });
    made.get_future().wait();
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string const mode = argc > 1 ? argv[1] : "";
    if (mode == "pattern") return pattern();
    if (mode == "focus") return focus(argc > 2 ? argv[2] : "");
    std::fprintf(stderr, "usage: highlight_test_tool pattern | focus <title>\n");
    return 2;
}
