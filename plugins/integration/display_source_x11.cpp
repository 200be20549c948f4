// The main display on X11: the height of platform/screens' primary screen,
// and RandR's screen-change notices read on a connection of the tracker's
// own, whose socket the main run loop watches.
#include "plugins/integration/monitor_tracker.h"

#include "common/util/log.h"
#include "common/util/main_runloop.h"
#include "platform/screens/screens.h"
#include "platform/x11/display.hpp"

#include <X11/extensions/Xrandr.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

namespace hvx {
namespace {

class randr_watch : public display_source::subscription {
public:
    randr_watch(std::unique_ptr<hvx::platform::x11::display> d, int event_base, std::function<void()> changed)
        : display_(std::move(d)),
          event_base_(event_base),
          changed_(std::move(changed)),
          socket_(std::make_shared<boost::asio::posix::stream_descriptor>(
              hvx::util::main_runloop::instance()->context(), display_->fd())),
          alive_(std::make_shared<bool>(true)) {
        XRRSelectInput(display_->get(), display_->root(), RRScreenChangeNotifyMask);
        XSync(display_->get(), False);
        wait();
    }

    ~randr_watch() override {
        *alive_ = false;
        boost::system::error_code ignored;
        socket_->cancel(ignored);
        // The connection closes its own socket.
        socket_->release();
    }

private:
    void wait() {
        std::weak_ptr<bool> alive = alive_;
        socket_->async_wait(boost::asio::posix::stream_descriptor::wait_read,
                            [this, alive](boost::system::error_code const& error) {
                                auto flag = alive.lock();
                                if (!flag || !*flag || error) return;
                                drain();
                                if (!display_->broken()) wait();
                            });
    }

    void drain() {
        Display* d = display_->get();
        bool screens_changed = false;
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            XRRUpdateConfiguration(&e);
            if (e.type == event_base_ + RRScreenChangeNotify) screens_changed = true;
        }
        if (screens_changed) changed_();
    }

    std::unique_ptr<hvx::platform::x11::display> display_;
    int event_base_;
    std::function<void()> changed_;
    std::shared_ptr<boost::asio::posix::stream_descriptor> socket_;
    std::shared_ptr<bool> alive_;
};

class x11_display : public display_source {
public:
    int main_display_height() override {
        auto const screens = hvx::platform::screens::current().screens();
        if (screens.empty()) return 0;
        return screens.front().root.height;
    }

    std::unique_ptr<subscription> watch(std::function<void()> changed) override {
        std::string error;
        auto d = hvx::platform::x11::display::open(&error);
        if (!d) {
            hvx::util::log_error("[monitor_tracker] No display to watch: %s\n", error.c_str());
            return nullptr;
        }
        int event_base = 0, error_base = 0;
        if (!XRRQueryExtension(d->get(), &event_base, &error_base)) {
            hvx::util::log_error("[monitor_tracker] The X server has no RandR extension\n");
            return nullptr;
        }
        if (hvx::util::main_runloop::instance() == nullptr) return nullptr;
        return std::make_unique<randr_watch>(std::move(d), event_base, std::move(changed));
    }
};

}  // namespace

display_source& x11_display_source() {
    static x11_display instance;
    return instance;
}

}  // namespace hvx
