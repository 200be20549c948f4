// The display scaling tracker; see monitor_tracker.h.
#include "plugins/integration/monitor_tracker.h"

#include "common/util/log.h"

#include <cmath>

namespace hvx {
namespace {

constexpr double reference_height = 1080.0;
constexpr double notice_threshold = 0.005;

display_source* installed = nullptr;

}  // namespace

display_source& current_display_source() { return installed != nullptr ? *installed : x11_display_source(); }

void install_display_source(display_source* replacement) { installed = replacement; }

void monitor_tracker_delegate::set_tracker(monitor_tracker_osx* t) {
    std::lock_guard lock(mutex);
    tracker = t;
}

void monitor_tracker_delegate::notify() {
    std::lock_guard lock(mutex);
    if (tracker != nullptr) tracker->update();
}

monitor_tracker_osx::monitor_tracker_osx(std::function<void(double)> callback)
    : monitor_tracker(std::move(callback)), delegate(std::make_shared<monitor_tracker_delegate>()) {
    delegate->set_tracker(this);
    std::weak_ptr<monitor_tracker_delegate> weak = delegate;
    observer = current_display_source().watch([weak] {
        if (auto strong = weak.lock()) strong->notify();
    });
    flush();
}

monitor_tracker_osx::~monitor_tracker_osx() {
    observer.reset();
    delegate->set_tracker(nullptr);
    delegate.reset();
}

void monitor_tracker_osx::update() {
    std::lock_guard lock(mutex);
    int const height = current_display_source().main_display_height();
    if (height < 2) {
        hvx::util::log_error("[monitor_tracker] Error getting monitor parameters\n");
        return;
    }
    double const value = height / reference_height;
    if (std::fabs(value - scaling) <= notice_threshold) return;
    scaling = value;
    callback(scaling);
    if (hvx::util::log_debug_enabled()) hvx::util::log_debug("[monitor_tracker] Update monitor scaling %.2f\n", scaling);
}

bool monitor_tracker_osx::flush() {
    std::lock_guard lock(mutex);
    int const height = current_display_source().main_display_height();
    if (height < 2) {
        hvx::util::log_error("[monitor_tracker] Error getting monitor parameters\n");
        return false;
    }
    scaling = height / reference_height;
    callback(scaling);
    if (hvx::util::log_debug_enabled()) hvx::util::log_debug("[monitor_tracker] Report monitor scaling %.2f\n", scaling);
    return true;
}

}  // namespace hvx
