// The input settings of the X server.
#include "platform/preferences/user_defaults.h"
#include "platform/x11/display.hpp"
#include "platform/x11/event_thread.hpp"

#include <X11/XKBlib.h>

#include <cmath>

namespace hvx::platform::preferences {
namespace {

constexpr double tick_ms = 15.0;
constexpr double repeat_off = 300000;

class x11_watch : public change_watch {
public:
    x11_watch(std::unique_ptr<x11::display> d, std::function<void()> changed) {
        int opcode = 0, xkb_event = -1, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        XkbQueryExtension(d->get(), &opcode, &xkb_event, &error, &major, &minor);
        XkbSelectEvents(d->get(), XkbUseCoreKbd, XkbControlsNotifyMask, XkbControlsNotifyMask);
        // A flush alone leaves the selection queued behind other clients' requests: a change made
        // right after the watch exists would go unnoticed.
        XSync(d->get(), False);
        events_ = std::make_unique<x11::event_thread>(std::move(d), [xkb_event, changed](XEvent const& event) {
            bool const pointer_mapping = event.type == MappingNotify && event.xmapping.request == MappingPointer;
            bool const controls = event.type == xkb_event &&
                                  reinterpret_cast<XkbAnyEvent const&>(event).xkb_type == XkbControlsNotify;
            if (pointer_mapping || controls) changed();
        });
    }

private:
    std::unique_ptr<x11::event_thread> events_;
};

class x11_user_defaults : public user_defaults {
public:
    bool available() override { return x11::available(); }

    std::optional<double> number(std::string const& key) override {
        auto d = x11::display::open();
        if (!d) return std::nullopt;
        if (key == "KeyRepeat" || key == "InitialKeyRepeat") {
            XkbDescPtr keyboard = XkbGetMap(d->get(), 0, XkbUseCoreKbd);
            if (!keyboard) return std::nullopt;
            std::optional<double> value;
            if (XkbGetControls(d->get(), XkbRepeatKeysMask | XkbControlsEnabledMask, keyboard) == Success && keyboard->ctrls) {
                bool const on = (keyboard->ctrls->enabled_ctrls & XkbRepeatKeysMask) != 0;
                if (key == "KeyRepeat") {
                    value = std::round(keyboard->ctrls->repeat_interval / tick_ms);
                } else {
                    value = on ? std::round(keyboard->ctrls->repeat_delay / tick_ms) : repeat_off;
                }
            }
            XkbFreeKeyboard(keyboard, 0, True);
            return value;
        }
        if (key == "com.apple.mouse.swapLeftRightButton" || key == "com.apple.swipescrolldirection") {
            unsigned char map[256];
            int const n = XGetPointerMapping(d->get(), map, 256);
            if (key == "com.apple.mouse.swapLeftRightButton") {
                return n >= 3 && map[0] == 3 && map[2] == 1 ? 1.0 : 0.0;
            }
            return n >= 5 && map[3] == 5 && map[4] == 4 ? 1.0 : 0.0;
        }
        if (key == "com.apple.mouse.scaling") {
            int numerator = 0, denominator = 0, threshold = 0;
            XGetPointerControl(d->get(), &numerator, &denominator, &threshold);
            if (denominator <= 0) return std::nullopt;
            return static_cast<double>(numerator) / denominator / 2.0;
        }
        return std::nullopt;
    }

    std::unique_ptr<change_watch> watch(std::function<void()> changed) override {
        auto d = x11::display::open();
        if (!d) return nullptr;
        return std::make_unique<x11_watch>(std::move(d), std::move(changed));
    }
};

}  // namespace

user_defaults& x11_defaults() {
    static x11_user_defaults instance;
    return instance;
}

}  // namespace hvx::platform::preferences
