// The system pointer through the input-synthesis layer: its location, and
// moves that applications see as the user's own (the layer posts them as
// motion, which is a drag while a button is held).
#include "macos/PFPointer.h"

#include "platform/input/input_events.hpp"

namespace hvx::highlights {
namespace {

class desktop_pointer : public PFPointer {
public:
    std::optional<platform::screens::point> location() override {
        auto* s = sink();
        if (s == nullptr) return std::nullopt;
        auto p = s->pointer();
        if (!p) return std::nullopt;
        return platform::screens::point{p->x, p->y};
    }

    void moveTo(platform::screens::point root) override {
        if (auto* s = sink()) s->move_pointer(platform::input::point{root.x, root.y});
    }

private:
    // Opened on first use, on the main thread; again after the desktop was
    // not there.
    platform::input::event_sink* sink() {
        if (!sink_) sink_ = platform::input::current().open();
        return sink_.get();
    }

    std::unique_ptr<platform::input::event_sink> sink_;
};

}  // namespace

std::unique_ptr<PFPointer> PFMakeDesktopPointer() { return std::make_unique<desktop_pointer>(); }

}  // namespace hvx::highlights
