// A small X client for the desktop tests: one top-level window named after
// its first argument, with _NET_WM_PID set, until it is killed.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 1;
    char const* name = argc > 1 ? argv[1] : "client";
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 300, 200, 1, 0, 0xFFFFFF);
    XStoreName(d, w, name);
    unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XMapWindow(d, w);
    XFlush(d);
    std::printf("window 0x%lx\n", w);
    std::fflush(stdout);
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
    }
}
