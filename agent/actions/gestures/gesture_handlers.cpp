// The zoom and rotate handlers, the gesture owners and the one-shot gestures.
#include "agent/actions/gestures/gesture_handlers.h"

#include "agent/actions/triggers/trigger_clock.h"
#include "common/util/log.h"

#include <cmath>

namespace hvx::gestures {
namespace {

std::uint64_t now_ns() { return static_cast<std::uint64_t>(hvx::devices::trigger_clock::current().now_ns()); }

double sign_of(double v) { return v > 0 ? 1.0 : v < 0 ? -1.0 : 0.0; }

std::int32_t state_of(std::int32_t type) {
    switch (type) {
        case gesture_begin:
        case gesture_change:
            return type;
        case gesture_end:
            return 4;
        default:
            return 0;
    }
}

}  // namespace

// --- hysteresis ---------------------------------------------------------------------

hysteresis_switch::hysteresis_switch(double ratio, double time_constant, double priority_ratio)
    : ratio_(ratio), time_constant_(time_constant), priority_ratio_(priority_ratio) {}

void hysteresis_switch::decay() {
    std::uint64_t const now = now_ns();
    if (now < last_time_) {
        if (hvx::util::log_debug_enabled()) {
            hvx::util::log_debug("hyteresis time went backward by %f seconds\n",
                                 static_cast<double>(last_time_ - now) / 1e9);
        }
        return;
    }
    double const dt = static_cast<double>(now - last_time_) / 1e9;
    last_time_ = now;
    double const retain = std::exp(-dt / time_constant_);
    if (hvx::util::log_debug_enabled()) {
        hvx::util::log_debug("hyteresis retain for %f seconds is %f, was (%f,%f)\n", dt, retain, first_, second_);
    }
    first_ *= retain;
    second_ *= retain;
}

void hysteresis_switch::progressFirst(double x) {
    decay();
    first_ += x * priority_ratio_;
    bool const debug = hvx::util::log_debug_enabled();
    if (active_ == 1) {
        if (debug) hvx::util::log_debug("hysteresis_switch already at 1\n");
    } else if (first_ >= ratio_ * second_) {
        active_ = 1;
        if (debug) hvx::util::log_debug("hysteresis_switch *** switched to 1, %f >= %f*%f\n", first_, ratio_, second_);
    } else if (debug) {
        hvx::util::log_debug("hysteresis_switch still %d, %f !>= %f*%f\n", active_, first_, ratio_, second_);
    }
}

void hysteresis_switch::progressSecond(double x) {
    decay();
    second_ += x;
    bool const debug = hvx::util::log_debug_enabled();
    if (active_ == 2) {
        if (debug) hvx::util::log_debug("hysteresis_switch already at 2\n");
    } else if (second_ >= ratio_ * first_) {
        active_ = 2;
        if (debug) hvx::util::log_debug("hysteresis_switch *** switched to 2, %f >= %f*%f\n", second_, ratio_, first_);
    } else if (debug) {
        hvx::util::log_debug("hysteresis_switch still %d, %f !>= %f*%f\n", active_, second_, ratio_, first_);
    }
}

void hysteresis_switch::endFirst() {
    first_ = 0;
    if (active_ == 1) active_ = 0;
}

void hysteresis_switch::endSecond() {
    second_ = 0;
    if (active_ == 2) active_ = 0;
}

// --- handlers --------------------------------------------------------------------------

gesture_base::gesture_base(double unit, double width, double height, double res_x, double res_y)
    : unit_inches_(unit),
      width_inches_(width),
      height_inches_(height),
      res_x_(res_x),
      res_y_(res_y),
      injector_(injector_factory::newInjectorWithUnit(unit, width, height)) {}

gesture_base::~gesture_base() = default;

gesture_handler_rotate::gesture_handler_rotate() : gesture_base(1.0, 1.0, 1.0) {}

double gesture_handler_rotate::applyAccelerationCurve(double x) { return sign_of(x) * std::pow(std::fabs(x), 1.3); }

void gesture_handler_rotate::onGestureEventType(std::int32_t type, std::int32_t dx) {
    double const curve = applyAccelerationCurve(dx);
    double const v = std::trunc(curve) * 0.0025;
    double const filtered = filter_.filter(v);
    double const angle = filtered * 2 * sensitivity_value.ratio();
    std::int32_t const swipemask = angle > 0 ? 64 : 128;
    if (hvx::util::log_debug_enabled()) {
        hvx::util::log_debug("gesture_handler_rotate::onGestureRotateEventType eventType=%d, dx=%d\n", type, dx);
    }
    std::uint64_t const t = now_ns();
    if (type == 0) return;
    if (injector_) injector_->InjectRotate(t, t, {}, state_of(type), swipemask, angle, 0, 0);
    if (type == gesture_end) filter_.clear();
}

gesture_handler_zoom::gesture_handler_zoom() : gesture_base(1.0, 1.0, 1.0) {}

double gesture_handler_zoom::factor() const {
    auto const& s = sensitivity_value;
    return (double(s.value) - s.min) * 0.021875000000000002 / (double(s.max) - s.min) + 0.003125;
}

double gesture_handler_zoom::applyXAccelerationCurve(double x) { return sign_of(x) * std::pow(std::fabs(x), 1.5); }

void gesture_handler_zoom::onGestureEventType(std::int32_t type, std::int32_t dx) {
    std::int32_t const kept = horizontal_factor;
    if (multiplier > 1.0f) {
        horizontal_factor = static_cast<std::int32_t>(multiplier * static_cast<float>(horizontal_factor));
    } else if (multiplier != 0.0f) {
        scale_multiplier = multiplier;
    }
    std::int32_t d = dx * horizontal_factor;
    if (acceleration) d = static_cast<std::int32_t>(applyXAccelerationCurve(d));
    std::uint64_t const t = now_ns();
    double scale = d * factor();
    if (type != gesture_end && filtering) scale = filter_.filter(scale);
    if (hvx::util::log_debug_enabled()) hvx::util::log_debug("zoom dx = %d, scaleFactor = %f\n", d, scale);
    if (type != 0) {
        std::int32_t const state = state_of(type);
        if (injector_) injector_->InjectZoom(t, t, {}, state, d < 0 ? 32 : 16, scale_multiplier * scale, 0, 0);
        if (type == gesture_end) filter_.clear();
        if (hvx::util::log_debug_enabled()) {
            hvx::util::log_debug(
                "[gesture_handler_zoom::onGestureDxDy] gen_state = %d, dx = %d, scaleFactor = %g direction = %s\n",
                state, d, scale, d < 0 ? "contract" : "expand");
        }
    }
    horizontal_factor = kept;
}

void gesture_handler_zoom::zoomAction(bool in, bool pressed, bool repeat) {
    std::int32_t const delta = in ? 3 : -3;
    if (pressed && !repeat) {
        onGestureEventType(gesture_begin, delta);
    } else if (pressed) {
        onGestureEventType(gesture_change, delta);
    } else if (!repeat) {
        onGestureEventType(gesture_end, 0);
    }
}

// --- owners and one-shot gestures ---------------------------------------------------------

zoom_gesture::zoom_gesture(float sensitivity) : handler_(std::make_unique<gesture_handler_zoom>()) {
    handler_->sensitivity_value = {-1.0f, 1.0f, sensitivity};
    handler_->onGestureEventType(gesture_begin, 0);
}

zoom_gesture::~zoom_gesture() { handler_->onGestureEventType(gesture_end, 0); }

void zoom_gesture::update(std::int16_t delta) { handler_->onGestureEventType(gesture_change, delta); }

rotate_gesture::rotate_gesture(float sensitivity) : handler_(std::make_unique<gesture_handler_rotate>()) {
    handler_->sensitivity_value = {-1.0f, 1.0f, sensitivity};
    handler_->onGestureEventType(gesture_begin, 0);
}

rotate_gesture::~rotate_gesture() { handler_->onGestureEventType(gesture_end, 0); }

void rotate_gesture::update(std::int16_t delta) { handler_->onGestureEventType(gesture_change, delta); }

void inject_smart_zoom() {
    if (auto injector = injector_factory::newInjectorWithUnit(1.0, 1.0, 1.0)) injector->InjectSmartZoom();
}

namespace {

void inject_navigation(std::int32_t swipemask) {
    auto injector = injector_factory::newInjectorWithUnit(0.0, 0.0, 0.0);
    if (!injector) return;
    injector->InjectEventType(29, 16, 0, 0, 0, {}, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    injector->InjectEventType(29, 16, 0, 0, 0, {}, 4, swipemask, 0, 0, 0, 0, 0, 0, 0, 0);
}

}  // namespace

void inject_navigation_back() { inject_navigation(4); }
void inject_navigation_forward() { inject_navigation(8); }

}  // namespace hvx::gestures
