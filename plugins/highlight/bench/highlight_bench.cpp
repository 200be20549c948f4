// Times the highlight library on a private 1920 x 1080 Xvfb. For each effect:
// glarion_set_cursor_position to the frame the overlay window shows (the
// server's damage notice of the window's new content, read on a connection of
// our own), the median and the 99th percentile, also as a share of a 60 Hz
// frame (16.7 ms). Then the magnifier's capture stream: a change of a
// window's pixels to the composed frame handed to the stream's output, as a
// share of a 30 Hz frame (33 ms). Run by hand: highlight_bench [moves].
// Before Xlib, whose macros the test support headers would meet.
#include "platform/x11/testing/x_session.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "glarion.h"
#include "platform/screen_capture/screen_capture.h"

namespace {

using clock_type = std::chrono::steady_clock;
namespace capture = hvx::platform::screen_capture;

// The session's screen, the background window, the overlay's expected size and the capture stream
// all have to agree with this size; main gives the session its own as text, "1920x1080x24".
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// The library's functions, looked up at run time. They may be called only after load has returned
// true.
struct library {
    void* handle = nullptr;
    void (*init)(glarion_callback, void*) = nullptr;
    void (*get_default_settings)(glarion_settings*) = nullptr;
    void (*set_settings)(const glarion_settings*) = nullptr;
    void (*start_effect)() = nullptr;
    void (*stop_effect)() = nullptr;
    void (*set_cursor_position)(int32_t, int32_t) = nullptr;

    bool load(const char* path) {
        // RTLD_NOW resolves every function at load time, so that no lazy lookup falls into a
        // measured move. The handle stays open, as the pointers lead into the library.
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return false;
        bool ok = true;
        auto bind = [&](auto& f, const char* name) {
            // The type comes from the field alone and dlsym checks nothing, so each name below
            // must belong to the field beside it. One missing name makes load fail.
            f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(dlsym(handle, name));
            ok = ok && f != nullptr;
        };
        bind(init, "glarion_init");
        bind(get_default_settings, "glarion_get_default_settings");
        bind(set_settings, "glarion_set_settings");
        bind(start_effect, "glarion_start_effect");
        bind(stop_effect, "glarion_stop_effect");
        bind(set_cursor_position, "glarion_set_cursor_position");
        return ok;
    }
};

double ms(clock_type::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes the samples by value, because it sorts them.
void report(const char* what, std::vector<double> values, double budget) {
    if (values.empty()) {
        std::printf("%-34s no samples\n", what);
        return;
    }
    std::sort(values.begin(), values.end());
    // With an even number of samples this is the upper of the two middle ones. For 300 samples the
    // median is at index 150 and the 99th percentile at 300 * 99 / 100 = 297.
    double const median = values[values.size() / 2];
    double const p99 = values[std::min(values.size() - 1, values.size() * 99 / 100)];
    std::printf("%-34s median %6.2f ms (%.2f of %.1f ms)  p99 %6.2f ms (%.2f)  n %zu\n", what, median,
                median / budget, budget, p99, p99 / budget, values.size());
}

// Our own connection: a full-screen window below the effects, and the
// overlay windows' damage.
class observer {
public:
    // Each early return leaves ready_ false, and the connection may then be null: callers check
    // ready() before any other method.
    observer() : d_(XOpenDisplay(nullptr)) {
        if (d_ == nullptr) return;
        int error = 0;
        // Extension events are numbered from a base that the server assigns; notice() adds it to
        // XDamageNotify.
        if (!XDamageQueryExtension(d_, &damage_event_, &error)) return;
        Window const root = DefaultRootWindow(d_);
        XSetWindowAttributes a{};
        a.background_pixel = 0x406080;
        background_ = XCreateWindow(d_, root, 0, 0, kWidth, kHeight, 0, CopyFromParent, InputOutput,
                                    CopyFromParent, CWBackPixel, &a);
        gc_ = XCreateGC(d_, background_, 0, nullptr);
        XMapWindow(d_, background_);
        // Waits until the server has handled the requests, so the background is there before
        // anything is measured.
        XSync(d_, False);
        ready_ = true;
    }
    ~observer() {
        if (d_ != nullptr) XCloseDisplay(d_);
    }
    bool ready() const { return ready_; }

    // The viewable full-screen overlay window; 0 when there is none.
    Window overlay() {
        Window root_return = None, parent = None, found = None;
        Window* children = nullptr;
        unsigned count = 0;
        // Lists only the direct children of the root window, bottom to top; the first match is
        // taken.
        if (!XQueryTree(d_, DefaultRootWindow(d_), &root_return, &parent, &children, &count)) return None;
        for (unsigned i = 0; i < count && found == None; ++i) {
            char* name = nullptr;
            XWindowAttributes a{};
            if (XFetchName(d_, children[i], &name) && name != nullptr) {
                if (std::strcmp(name, "Glarion overlay") == 0 && XGetWindowAttributes(d_, children[i], &a) &&
                    a.map_state == IsViewable && a.width == kWidth && a.height == kHeight) {
                    found = children[i];
                }
                XFree(name);
            }
        }
        if (children != nullptr) XFree(children);
        return found;
    }

    // Three results: the window once it is shown, None inside the optional once it is gone, and
    // nothing at all after 20 seconds. A caller waiting for a window thus tests for both nothing
    // and None.
    std::optional<Window> wait_overlay(bool shown) {
        auto const deadline = clock_type::now() + std::chrono::seconds(20);
        while (clock_type::now() < deadline) {
            Window const w = overlay();
            if ((w != None) == shown) return w;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

    void watch(Window w) {
        // Each effect is watched through a fresh damage object on the window found for it, and the
        // one before is let go.
        if (damage_ != None) XDamageDestroy(d_, damage_);
        // This level reports only when the damage goes from empty to not empty. After one notice
        // no other comes until the damage is subtracted, which is why settle() precedes each wait.
        damage_ = XDamageCreate(d_, w, XDamageReportNonEmpty);
        XSync(d_, False);
    }

    // Drops the notices that have come, and clears the damage, so that the
    // next notice is of new content.
    void settle() {
        XDamageSubtract(d_, damage_, None, None);
        // The round trip brings in every notice sent up to the subtraction, so the loop below can
        // drop them all. Without it a late one would be timed as the answer to the next move.
        XSync(d_, False);
        while (XPending(d_) > 0) {
            XEvent e;
            XNextEvent(d_, &e);
        }
    }

    // Quiet: no notice for the given time.
    void wait_quiet(std::chrono::milliseconds quiet) {
        // Gives up after about 5 seconds, so an overlay that redraws all the time delays the run
        // but does not hang it.
        auto const limit = clock_type::now() + std::chrono::seconds(5);
        while (clock_type::now() < limit) {
            settle();
            if (!notice(clock_type::now() + quiet)) return;
        }
    }

    // When the next damage notice came; none by the deadline.
    std::optional<clock_type::time_point> notice(clock_type::time_point deadline) {
        while (true) {
            // Events that Xlib has already read from the socket would not wake poll, so its own
            // queue is emptied first. Other events are dropped on the way.
            while (XPending(d_) > 0) {
                XEvent e;
                XNextEvent(d_, &e);
                if (e.type == damage_event_ + XDamageNotify) return clock_type::now();
            }
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd fd{ConnectionNumber(d_), POLLIN, 0};
            // The cast cuts off part of a millisecond: with 5.7 ms left it gives 5, and waiting 6
            // reaches the deadline instead of waking just short of it. Poll's result is not
            // needed, as the loop looks at the queue and the clock again.
            poll(&fd, 1, static_cast<int>(left.count()) + 1);
        }
    }

    void paint(unsigned long pixel) {
        XSetForeground(d_, gc_, pixel);
        XFillRectangle(d_, background_, gc_, 0, 0, kWidth, kHeight);
        // Returns once the server has drawn the fill, so that no request stays in Xlib's buffer
        // and adds to the measured time.
        XSync(d_, False);
    }

private:
    Display* d_;
    int damage_event_ = 0;
    Window background_ = None;
    GC gc_ = nullptr;
    Damage damage_ = None;
    bool ready_ = false;
};

void effect_latency(library& lib, observer& x, int effect, const char* name, int moves) {
    glarion_settings s{};
    // Starts from the library's defaults and changes only the effect, so that every effect is
    // timed with its standard settings.
    lib.get_default_settings(&s);
    s.current_effect = effect;
    lib.set_settings(&s);
    lib.start_effect();
    auto const window = x.wait_overlay(true);
    if (!window || *window == None) {
        std::printf("%-34s no overlay window\n", name);
        return;
    }
    x.watch(*window);
    // Past the fade-in.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    // The overlay may still be drawing by itself; such a frame would be taken for the answer to
    // the first move.
    x.wait_quiet(std::chrono::milliseconds(100));
    std::vector<double> latencies;
    int missed = 0;
    // The waits before the moves run 0, 7919, 15838, 7090 microseconds and so on, all below one 60
    // Hz frame, and they are the same in every run.
    for (int i = 0; i < moves; ++i) {
        x.settle();
        // Spread the moves over the phase of the 60 Hz redraw.
        std::this_thread::sleep_for(std::chrono::microseconds((i * 7919) % 16667));
        auto const start = clock_type::now();
        // Alternates between two positions, so each call differs from the one before; a repeated
        // one might change nothing on screen and bring no notice.
        lib.set_cursor_position(i % 2 == 0 ? 3 : -3, 0);
        auto const shown = x.notice(start + std::chrono::seconds(1));
        if (shown) {
            latencies.push_back(ms(*shown - start));
        } else {
            // A move without a frame adds no sample, so the median and percentile speak only of
            // moves that were shown; the missed ones are printed separately.
            ++missed;
        }
    }
    report(name, latencies, 1000.0 / 60);
    if (missed > 0) std::printf("%-34s %d moves showed no frame within a second\n", "", missed);
    lib.stop_effect();
    // The next effect looks for an overlay by the same name and size, and must not find this one
    // on its way out.
    x.wait_overlay(false);
}

// The capture stream the magnifier runs, on a display of its own.
class frames : public capture::stream_output {
public:
    void did_output_sample_buffer(const capture::sample_buffer& sample, capture::output_type) override {
        if (!sample.image) return;
        auto const& image = *sample.image;
        std::uint32_t pixel = 0;
        // The middle pixel at 4 bytes each. Rows may be padded, so the row length comes from the
        // image; with unpadded rows of 7680 bytes this is 540 * 7680 + 4 * 960 = 4151040.
        std::size_t const at = image.bytes_per_row * (image.height / 2) + 4 * (image.width / 2);
        // An image too short for that offset leaves the pixel 0, which is none of the colours
        // painted.
        if (image.bytes && image.bytes->size() >= at + 4) std::memcpy(&pixel, image.bytes->data() + at, 4);
        std::lock_guard lock(mutex_);
        // Drops the fourth byte, which is no part of the colour, so that the value compares with
        // the 24-bit colours given to paint().
        last_pixel_ = pixel & 0xFFFFFF;
        // Taken when the frame arrives, so the time the waiting thread needs to wake up is not
        // counted.
        last_at_ = clock_type::now();
        ++count_;
        changed_.notify_all();
    }
    // When a frame whose middle pixel is the given colour came.
    std::optional<clock_type::time_point> wait_for(std::uint32_t pixel, std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        // True at once when the latest frame already has the colour, so successive paints must
        // differ. The count keeps the initial 0 from passing for a black frame.
        if (!changed_.wait_for(lock, limit, [&] { return count_ > 0 && last_pixel_ == pixel; })) return std::nullopt;
        return last_at_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint32_t last_pixel_ = 0;
    clock_type::time_point last_at_;
    std::size_t count_ = 0;
};

void capture_latency(observer& x, int changes) {
    auto service = capture::make_x11_service();
    std::mutex mutex;
    std::condition_variable got;
    std::optional<capture::shareable_content> content;
    // Kept apart from the content, because an answer without content is an answer too and must end
    // the wait.
    bool answered = false;
    service->get_shareable_content([&](std::optional<capture::shareable_content> c, const std::string&) {
        std::lock_guard lock(mutex);
        content = std::move(c);
        answered = true;
        got.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        got.wait_for(lock, std::chrono::seconds(10), [&] { return answered; });
    }
    if (!content || content->displays.empty()) {
        std::printf("capture: no display\n");
        return;
    }
    capture::content_filter filter;
    filter.shown = content->displays.front();
    capture::stream_configuration config;
    // main puts the pointer at 960, 540, the very pixel that the frames are told apart by; a drawn
    // cursor could cover it.
    config.shows_cursor = false;
    config.width = kWidth;
    config.height = kHeight;
    config.minimum_frame_interval = 1.0 / 30;
    auto stream = service->make_stream(filter, config);
    auto output = std::make_shared<frames>();
    std::string error;
    // The third argument runs each block where it is called, so handing a frame over adds no
    // switch of threads to the time.
    if (!stream || !stream->add_output(output, capture::output_type::screen,
                                       [](std::function<void()> block) { block(); }, &error)) {
        std::printf("capture: no stream %s\n", error.c_str());
        return;
    }
    stream->start_capture([](const std::string& e) {
        if (!e.empty()) std::printf("capture: %s\n", e.c_str());
    });
    std::vector<double> latencies;
    std::uint32_t const colours[] = {0x204060, 0x602040, 0x406020};
    // A colour that the loop does not use, so its first paint is a real change. Waiting for it
    // keeps the stream's start out of the samples.
    x.paint(colours[2]);
    output->wait_for(colours[2], std::chrono::seconds(10));
    for (int i = 0; i < changes; ++i) {
        // Past the stream's frame interval, so that its pacing is not counted.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        std::uint32_t const colour = colours[i % 2];
        auto const start = clock_type::now();
        x.paint(colour);
        // A change that does not show within 2 seconds adds no sample; the n in the report is then
        // lower than the number of changes.
        if (auto shown = output->wait_for(colour, std::chrono::seconds(2))) latencies.push_back(ms(*shown - start));
    }
    report("capture: change to composed frame", latencies, 1000.0 / 30);
    stream->stop_capture({});
}

}  // namespace

int main(int argc, char** argv) {
    // Without an argument 300 moves; text that is no number gives 0 and is raised to 1.
    int const moves = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    // The process id keeps two runs at the same time out of each other's folder.
    auto const folder = std::filesystem::temp_directory_path() / ("highlight-bench-" + std::to_string(getpid()));
    // Comes before the observer, whose XOpenDisplay(nullptr) takes the display from the
    // environment. Locals go in reverse order, so the observer closes its connection before the
    // session ends.
    hvx::x11_testing::x_session session(folder, "1920x1080x24");
    if (!session.started()) {
        std::fprintf(stderr, "no X server\n");
        return 1;
    }
    observer x;
    if (!x.ready()) {
        std::fprintf(stderr, "no damage extension\n");
        return 1;
    }
    session.move_pointer(960, 540);
    library lib;
    if (!lib.load(GLARION_LIBRARY_PATH)) {
        std::fprintf(stderr, "cannot load %s: %s\n", GLARION_LIBRARY_PATH, dlerror());
        return 1;
    }
    lib.init(nullptr, nullptr);
    std::printf("%d moves per effect at %dx%d\n", moves, kWidth, kHeight);
    effect_latency(lib, x, GLARION_EFFECT_VIGNETTE, "vignette: move to shown frame", moves);
    effect_latency(lib, x, GLARION_EFFECT_MAGNIFIER, "magnifier: move to shown frame", moves);
    effect_latency(lib, x, GLARION_EFFECT_LASER, "laser: move to shown frame", moves);
    // Runs after the effects have been stopped, since an overlay above the background could change
    // the middle pixel that the frames are known by.
    capture_latency(x, moves);
    std::error_code ignored;
    // With the error code a failed removal does not throw, and leftover files do not spoil a
    // finished run.
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
