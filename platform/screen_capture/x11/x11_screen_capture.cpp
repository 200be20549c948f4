// Screen capture on X11. A display is one RandR monitor (its number is the
// monitor's name atom, as the screen layer gives it). A still image is the
// monitor's part of the root window read through MIT-SHM. A stream runs a
// thread with a connection of its own: it keeps the top-level windows
// redirected (automatically, beside any compositing manager), watches them
// with XDamage and, whenever something changed and the frame interval has
// passed, composes the mapped windows but the excluded ones, bottom to top,
// from their Composite pixmaps with XRender into a pixmap of the monitor's
// size, reads it back through MIT-SHM and hands the frame to the outputs.
// The pointer is never drawn. Without Composite, Damage or Render the
// shareable content comes with an error.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrender.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "common/util/async_job.h"
#include "common/util/thread_start.h"
#include "platform/screen_capture/screen_capture.h"
#include "platform/screens/screens.h"
#include "platform/x11/display.hpp"
#include "platform/x11/shm_image.hpp"

namespace hvx::platform::screen_capture {
namespace {

// Turns a display number into pixels, once for a still image or repeatedly for a stream. The
// service lists displays and windows, and those numbers come back to it as a display id or inside
// a filter. Making a stream only stores the filter and settings; X is first touched on the thread
// that start_capture gives it. That thread loops over X events, composing, reading back and
// delivering, until halt clears the running flag and wakes it through an eventfd. The stream's
// mutex guards its outputs and thread handle, while its X connection is used by the capture thread
// alone.
std::optional<screens::pixel_rect> monitor_rect(std::uint32_t id) {
    for (auto const& s : screens::current().screens()) {
        // The cast narrows the 64-bit number just as get_shareable_content does when it hands out
        // display ids, so both sides compare the same 32 bits.
        if (static_cast<std::uint32_t>(s.number) == id) return s.root;
    }
    return std::nullopt;
}

// An image of a drawable's rectangle in shared memory, read again and again.
class shared_image {
public:
    shared_image(x11::display& connection, int depth, int width, int height) : connection_(connection) {
        Display* d = connection_.get();
        Visual* visual = DefaultVisual(d, DefaultScreen(d));
        image_ = x11::create_shm_image(connection_, visual, depth, width, height, shm_);
        // No shared segment is not an error here: read then falls back to XGetImage, which sends
        // the pixels through the connection and allocates a new image per call.
        shared_ = image_ != nullptr;
        width_ = width;
        height_ = height;
    }

    ~shared_image() {
        if (image_ == nullptr) return;
        if (shared_) {
            x11::destroy_shm_image(connection_, image_, shm_);
        } else {
            XDestroyImage(image_);
        }
    }

    // The drawable's pixels at (x, y) as opaque BGRA, top row first.
    std::optional<pixel_buffer> read(Drawable drawable, int x, int y) {
        Display* d = connection_.get();
        XImage* image = nullptr;
        bool owned = false;
        if (shared_) {
            if (!XShmGetImage(d, drawable, image_, x, y, AllPlanes)) return std::nullopt;
            image = image_;
        } else {
            image = XGetImage(d, drawable, x, y, static_cast<unsigned>(width_), static_cast<unsigned>(height_),
                              AllPlanes, ZPixmap);
            if (image == nullptr) return std::nullopt;
            owned = true;
        }
        std::optional<pixel_buffer> result;
        // Only 32-bit pixels are converted. With another layout the result stays empty, and the
        // XGetImage copy is still freed below.
        if (image->bits_per_pixel == 32) {
            auto const w = static_cast<std::size_t>(image->width);
            auto const h = static_cast<std::size_t>(image->height);
            // The pixels go into a fresh buffer because the shared segment is overwritten by the
            // next read, while an output may still hold this frame in its queue.
            auto bytes = std::make_shared<std::vector<std::uint8_t>>(w * h * 4);
            for (std::size_t row = 0; row < h; ++row) {
                // Rows are stepped by bytes_per_line in the source, which may include padding, and
                // by exactly w * 4 in the result: at 1920 pixels, row 2 starts at byte 15360 of
                // the result.
                auto const* from = reinterpret_cast<const std::uint8_t*>(image->data) + row * image->bytes_per_line;
                std::uint8_t* to = bytes->data() + row * w * 4;
                std::memcpy(to, from, w * 4);
                // The fourth byte of a depth-24 pixel carries no defined value, so bytes 3, 7, 11
                // and so on are set to opaque.
                for (std::size_t i = 3; i < w * 4; i += 4) to[i] = 0xFF;
            }
            result = pixel_buffer{bytes, w, h, w * 4};
        }
        if (owned) XDestroyImage(image);
        return result;
    }

private:
    x11::display& connection_;
    XImage* image_ = nullptr;
    XShmSegmentInfo shm_{};
    bool shared_ = false;
    int width_ = 0;
    int height_ = 0;
};

// A running capture thread holds a shared pointer to its stream, so dropping the outside
// references does not end it. The loop ends through stop_capture or when the connection breaks.
class x11_stream : public stream, public std::enable_shared_from_this<x11_stream> {
public:
    // The eventfd is non-blocking because the loop reads it after each poll, also when nobody
    // wrote to it. If it cannot be created, wake_ is -1: poll ignores negative descriptors, and a
    // stop is noticed when the poll next returns, after 1000 ms at the latest.
    x11_stream(content_filter filter, stream_configuration config)
        : filter_(std::move(filter)), config_(config), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    ~x11_stream() override {
        halt();
        if (wake_ >= 0) close(wake_);
    }

    bool add_output(const std::shared_ptr<stream_output>& output, output_type type, queue on,
                    std::string* error) override {
        if (!output || !on) {
            if (error) *error = "no output";
            return false;
        }
        std::lock_guard lock(mutex_);
        outputs_.push_back(attached{output, type, std::move(on)});
        return true;
    }

    bool remove_output(const std::shared_ptr<stream_output>& output, output_type type, std::string* error) override {
        std::lock_guard lock(mutex_);
        auto const before = outputs_.size();
        // Entries are matched by output and type together, so one object attached for two types
        // keeps the other. Entries of this type whose output has been destroyed are dropped along
        // the way.
        std::erase_if(outputs_, [&](const attached& a) {
            auto o = a.output.lock();
            return a.type == type && (!o || o == output);
        });
        if (outputs_.size() == before) {
            if (error) *error = "not an output of the stream";
            return false;
        }
        return true;
    }

    // The completions run on a worker of the jobs, which waits while the system refuses threads
    // (a task limit reached). A capture refused its thread is answered so, and not started.
    void start_capture(completion done) override {
        // The lock is held until thread_ is assigned, so a halt on another thread cannot look for
        // the handle halfway through the start.
        std::lock_guard lock(mutex_);
        if (thread_.joinable()) {
            hvx::util::run_on_worker([done] {
                if (done) done("the stream is running");
            });
            return;
        }
        // Set before the thread exists, since the loop tests the flag as soon as its setup is done
        // and would otherwise end at once.
        running_ = true;
        std::string refusal;
        // Once started, the capture thread calls done itself, with an empty string after its setup
        // or with the reason it failed.
        if (hvx::util::try_start_thread(thread_, [self = shared_from_this(), done] { run(self, done); }, &refusal))
            return;
        running_ = false;
        hvx::util::run_on_worker([done, refusal] {
            if (done) done("no thread for the capture (" + refusal + ")");
        });
    }

    void stop_capture(completion done) override {
        // Halting joins the capture thread, so it is moved to a worker: the caller does not wait,
        // and a completion running on the capture thread may ask for a stop without joining
        // itself.
        hvx::util::run_on_worker([self = shared_from_this(), done] {
            self->halt();
            if (done) done({});
        });
    }

private:
    // The output is held weakly, so being attached does not keep it alive; its owner has to.
    struct attached {
        std::weak_ptr<stream_output> output;
        output_type type;
        queue on;
    };

    void halt() {
        // The flag is cleared before the eventfd is written, so the loop that wakes up already
        // sees false.
        running_ = false;
        if (wake_ >= 0) {
            std::uint64_t one = 1;
            [[maybe_unused]] auto n = write(wake_, &one, sizeof one);
        }
        std::thread finished;
        {
            // The handle is moved out under the lock but joined after it is released. The capture
            // thread takes the same mutex in deliver, so joining with it held could deadlock. The
            // move also leaves a second halt with nothing to join.
            std::lock_guard lock(mutex_);
            finished = std::move(thread_);
        }
        if (finished.joinable()) {
            // True when the capture thread drops the last reference to the stream and so runs the
            // destructor itself. A thread cannot join itself, and its loop has already ended, so
            // it is detached.
            if (finished.get_id() == std::this_thread::get_id()) {
                finished.detach();
            } else {
                finished.join();
            }
        }
    }

    void deliver(const pixel_buffer& frame) {
        std::vector<attached> targets;
        {
            std::lock_guard lock(mutex_);
            // The list is copied so that the queues are called without the mutex; a queue that
            // runs its function at once can then add or remove outputs.
            targets = outputs_;
        }
        sample_buffer const sample{frame};
        for (auto const& t : targets) {
            if (t.type != output_type::screen) continue;
            // A queued frame holds the output weakly and is dropped if the output is gone by the
            // time it runs. A frame queued before remove_output can still arrive after it.
            std::weak_ptr<stream_output> weak = t.output;
            t.on([weak, sample] {
                if (auto o = weak.lock()) o->did_output_sample_buffer(sample, output_type::screen);
            });
        }
    }

    static void run(std::shared_ptr<x11_stream> self, completion done) { self->capture(std::move(done)); }

    void capture(completion done) {
        auto connection = x11::display::open();
        // The rectangle is read once per capture, and the target pixmap and the read-back image
        // keep its size until the loop ends.
        auto rect = monitor_rect(filter_.shown.id);
        int composite_event = 0, composite_error = 0, damage_event = 0, damage_error = 0, render_event = 0,
            render_error = 0;
        // The tests run left to right: the extension queries use the connection, so they must come
        // after the null check.
        if (!connection || !rect ||
            !XCompositeQueryExtension(connection->get(), &composite_event, &composite_error) ||
            !XDamageQueryExtension(connection->get(), &damage_event, &damage_error) ||
            !XRenderQueryExtension(connection->get(), &render_event, &render_error)) {
            running_ = false;
            if (done) done(!connection ? "no display" : !rect ? "no such display" : "missing extension");
            return;
        }
        Display* d = connection->get();
        Window const root = connection->root();
        // Composite can name a window's pixmap only while the window is redirected, and compose
        // relies on that. The redirection also covers children created later.
        XCompositeRedirectSubwindows(d, root, CompositeRedirectAutomatic);
        // Selected before the tree is queried, so a window created in between is not missed. It
        // may then turn up both in the tree and as a CreateNotify, which is why watch ignores
        // windows it already has.
        XSelectInput(d, root, SubstructureNotifyMask);
        std::map<Window, Damage> damages;
        auto watch = [&](Window w) {
            if (damages.count(w) != 0) return;
            // With this report level the server sends one event when the damage goes from empty to
            // non-empty and then stays quiet until the damage is subtracted.
            damages[w] = XDamageCreate(d, w, XDamageReportNonEmpty);
        };
        {
            Window r = None, parent = None;
            Window* children = nullptr;
            unsigned count = 0;
            if (XQueryTree(d, root, &r, &parent, &children, &count)) {
                for (unsigned i = 0; i < count; ++i) watch(children[i]);
                if (children != nullptr) XFree(children);
            }
        }
        Pixmap const target = XCreatePixmap(d, root, static_cast<unsigned>(rect->width),
                                            static_cast<unsigned>(rect->height), 24);
        Picture const target_picture =
            XRenderCreatePicture(d, target, XRenderFindStandardFormat(d, PictStandardRGB24), 0, nullptr);
        shared_image image(*connection, 24, rect->width, rect->height);
        // Waits until the server has processed the setup, so done reports a start only after that.
        connection->sync();
        if (done) done({});

        // The configured interval is in seconds, and a negative one counts as 0, meaning no limit
        // on the rate.
        auto const interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(std::max(config_.minimum_frame_interval, 0.0)));
        auto last = std::chrono::steady_clock::time_point{};
        // Starts true so that a first frame is composed even if nothing on the screen changes.
        bool dirty = true;
        while (running_ && !connection->broken()) {
            // The queue is emptied before composing, so a burst of events costs one frame.
            // XPending also flushes the requests made while handling them.
            while (XPending(d) > 0) {
                XEvent e;
                XNextEvent(d, &e);
                if (e.type == damage_event + XDamageNotify) {
                    auto const* notice = reinterpret_cast<XDamageNotifyEvent*>(&e);
                    // Emptying the damage arms the next notice; without it this window would
                    // report no further change. It happens before composing, so drawing that comes
                    // later raises a new event.
                    XDamageSubtract(d, notice->damage, None, None);
                    dirty = true;
                } else if (e.type == CreateNotify) {
                    // A new window is not mapped yet and changes no pixels, so only its damage is
                    // set up; the MapNotify marks the frame dirty.
                    watch(e.xcreatewindow.window);
                } else if (e.type == DestroyNotify) {
                    // The server frees the window's damage with it.
                    damages.erase(e.xdestroywindow.window);
                    dirty = true;
                } else if (e.type == MapNotify || e.type == UnmapNotify || e.type == ConfigureNotify ||
                           e.type == CirculateNotify) {
                    dirty = true;
                }
            }
            auto const now = std::chrono::steady_clock::now();
            // A change that comes too early stays in dirty and is composed once the interval has
            // passed, so the last change of a burst is not lost.
            if (dirty && now - last >= interval) {
                compose(*connection, *rect, target_picture);
                if (auto frame = image.read(target, 0, 0)) deliver(*frame);
                last = now;
                dirty = false;
            }
            int timeout = 1000;
            if (dirty) {
                // The cast drops fractions of a millisecond, so one is added to avoid waking just
                // before the frame is due. With a 40 ms interval and 15.5 ms gone, 24.5 becomes 24
                // and the wait is 25 ms.
                timeout = static_cast<int>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(last + interval - now).count() + 1);
                timeout = std::clamp(timeout, 0, 1000);
            }
            pollfd fds[2] = {{connection->fd(), POLLIN, 0}, {wake_, POLLIN, 0}};
            poll(fds, 2, timeout);
            std::uint64_t count = 0;
            // Resets the eventfd's counter; otherwise it would stay readable and later polls would
            // return at once.
            [[maybe_unused]] auto n = read(wake_, &count, sizeof count);
        }
        for (auto const& [w, damage] : damages) XDamageDestroy(d, damage);
        XRenderFreePicture(d, target_picture);
        XFreePixmap(d, target);
        XCompositeUnredirectSubwindows(d, root, CompositeRedirectAutomatic);
        connection->sync();
    }

    // The mapped top-level windows, bottom to top, but the excluded ones.
    void compose(x11::display& connection, const screens::pixel_rect& rect, Picture target) {
        Display* d = connection.get();
        XRenderColor const black{0, 0, 0, 0xFFFF};
        // Replaces the previous frame with opaque black. Only child windows are drawn over it, so
        // the root window's own background does not appear, and an excluded window leaves what
        // lies beneath it.
        XRenderFillRectangle(d, PictOpSrc, target, &black, 0, 0, static_cast<unsigned>(rect.width),
                             static_cast<unsigned>(rect.height));
        Window r = None, parent = None;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, connection.root(), &r, &parent, &children, &count)) return;
        for (unsigned i = 0; i < count; ++i) {
            Window const w = children[i];
            bool const excluded = std::any_of(filter_.excluded.begin(), filter_.excluded.end(),
                                              [w](const window& x) { return x.id == w; });
            if (excluded) continue;
            XWindowAttributes a{};
            // The attributes call returns zero for a window that vanished since the tree was read.
            // InputOnly windows have no pixels to draw.
            if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable || a.c_class == InputOnly) continue;
            // The named pixmap includes the border, and a.x and a.y are the border's outer corner,
            // so the border counts on both sides: 300 wide with a border of 2 gives 304.
            int const width = a.width + 2 * a.border_width;
            int const height = a.height + 2 * a.border_width;
            // Touching edges do not overlap: on a monitor starting at x 1920, a window at 1620
            // that is 300 wide ends at 1920 and is skipped.
            if (a.x >= rect.x + rect.width || a.y >= rect.y + rect.height || a.x + width <= rect.x ||
                a.y + height <= rect.y) {
                continue;
            }
            XRenderPictFormat* format = XRenderFindVisualFormat(d, a.visual);
            if (format == nullptr) continue;
            // Named anew for each frame, because the server gives a window new storage when it is
            // mapped or resized and an older name would keep the old contents.
            Pixmap const pixmap = XCompositeNameWindowPixmap(d, w);
            XRenderPictureAttributes pa{};
            pa.subwindow_mode = IncludeInferiors;
            Picture const source = XRenderCreatePicture(d, pixmap, format, CPSubwindowMode, &pa);
            // Windows with an alpha channel are blended over those below. The others are copied,
            // which replaces what they cover.
            bool const alpha = format->type == PictTypeDirect && format->direct.alphaMask != 0;
            // The offset may be negative: a window at x 1900 on a monitor at 1920 is drawn at -20,
            // and Render clips its first 20 columns.
            XRenderComposite(d, alpha ? PictOpOver : PictOpSrc, source, None, target, 0, 0, 0, 0, a.x - rect.x,
                             a.y - rect.y, static_cast<unsigned>(width), static_cast<unsigned>(height));
            XRenderFreePicture(d, source);
            XFreePixmap(d, pixmap);
        }
        if (children != nullptr) XFree(children);
    }

    // The filter and configuration are not changed after construction, so the capture thread reads
    // them without the mutex.
    content_filter filter_;
    stream_configuration config_;
    int wake_;
    std::mutex mutex_;
    std::vector<attached> outputs_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

class x11_service : public service {
public:
    std::optional<pixel_buffer> display_image(std::uint32_t display_id) override {
        auto rect = monitor_rect(display_id);
        if (!rect || rect->width <= 0 || rect->height <= 0) return std::nullopt;
        // Callers share one cached connection, so the lock covers its replacement as well as the
        // reading. The image is declared later and is therefore destroyed before the lock is
        // released.
        std::lock_guard lock(mutex_);
        if (!connection_ || !connection_->alive()) connection_ = x11::display::open();
        if (!connection_) return std::nullopt;
        Display* d = connection_->get();
        // The image needs the root window's depth, which is the screen's default depth, unlike the
        // stream's pixmap with its fixed 24.
        shared_image image(*connection_, DefaultDepth(d, DefaultScreen(d)), rect->width, rect->height);
        return image.read(connection_->root(), rect->x, rect->y);
    }

    void get_shareable_content(
        std::function<void(std::optional<shareable_content>, const std::string&)> done) override {
        hvx::util::run_on_worker([done] {
            // A connection for this call alone keeps the worker off connection_ and its mutex.
            auto connection = x11::display::open();
            if (!connection) {
                done(std::nullopt, "no display");
                return;
            }
            Display* d = connection->get();
            int event = 0, error = 0, major = 0, minor = 0;
            // Naming window pixmaps came with Composite 0.2, so 0.1 is refused while 0.2 and 1.0
            // pass.
            if (!XCompositeQueryExtension(d, &event, &error) || !XCompositeQueryVersion(d, &major, &minor) ||
                (major == 0 && minor < 2)) {
                done(std::nullopt, "the Composite extension is missing");
                return;
            }
            if (!XDamageQueryExtension(d, &event, &error) || !XRenderQueryExtension(d, &event, &error)) {
                done(std::nullopt, "the Damage or Render extension is missing");
                return;
            }
            shareable_content content;
            for (auto const& s : screens::current().screens()) {
                // The size comes from the desktop frame, in points, with fractions cut off;
                // captured images are sized by the root rectangle instead.
                content.displays.push_back(display{static_cast<std::uint32_t>(s.number),
                                                   static_cast<int>(s.frame.width), static_cast<int>(s.frame.height)});
            }
            Window r = None, parent = None;
            Window* children = nullptr;
            unsigned count = 0;
            if (XQueryTree(d, connection->root(), &r, &parent, &children, &count)) {
                // Unmapped and InputOnly children are listed too; compose does its own filtering.
                // If the tree cannot be read, the list stays empty and the content still comes
                // without an error.
                for (unsigned i = 0; i < count; ++i) content.windows.push_back(window{static_cast<std::uint32_t>(children[i])});
                if (children != nullptr) XFree(children);
            }
            done(content, {});
        });
    }

    std::shared_ptr<stream> make_stream(const content_filter& filter, const stream_configuration& config) override {
        // The stream must be owned by a shared_ptr, because start_capture and stop_capture call
        // shared_from_this.
        return std::make_shared<x11_stream>(filter, config);
    }

private:
    std::mutex mutex_;
    std::unique_ptr<x11::display> connection_;
};

}  // namespace

std::unique_ptr<service> make_x11_service() { return std::make_unique<x11_service>(); }

}  // namespace hvx::platform::screen_capture
