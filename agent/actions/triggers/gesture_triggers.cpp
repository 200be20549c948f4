// The gesture triggers and the presenter-highlight trigger.
#include "agent/actions/triggers/gesture_triggers.h"

#include "agent/actions/gestures/gesture_handlers.h"
#include "agent/actions/input/input_generator.h"
#include "agent/actions/triggers/key_triggers.h"
#include "common/ipc/router.h"
#include "proto/hvx/protocol/glarion.pb.h"

#include <cmath>
#include <cstdlib>

namespace hvx::devices {

namespace graphics = hvx::protocol::graphics;

std::int32_t gesture_curve(std::int32_t v) {
    if (v == 0) return 0;
    double const magnitude = std::pow(std::fabs(static_cast<double>(v)), 1.4);
    return static_cast<std::int32_t>(v > 0 ? magnitude : -magnitude);
}

void dominant_axis(std::int32_t& dx, std::int32_t& dy) {
    std::int32_t const ax = std::abs(dx), ay = std::abs(dy);
    bool const keep_x = ax >= 2 * ay;
    bool const keep_y = ay >= 2 * ax;
    if (!keep_x) dx = 0;
    if (!keep_y) dy = 0;
}

void gestures_trigger::first_move_rule(std::int32_t& dx, std::int32_t& dy) {
    if (first_move_seen_) return;
    dx = dy = 0;
    first_move_seen_ = true;
}

void gestures_trigger::fire(action_trigger* trigger) {
    if (!trigger) return;
    trigger->press(action_trigger_context::gesture);
    trigger->release(action_trigger_context::gesture);
}

// --- four ways --------------------------------------------------------------------

gestures_4ways_trigger::gestures_4ways_trigger(std::array<slot, 5> slots, bool direction_locked)
    : slots_(std::move(slots)), direction_locked_(direction_locked) {}

gestures_4ways_trigger::~gestures_4ways_trigger() {
    for (int i = click; i >= left; --i) slots_[i].trigger.reset();
}

void gestures_4ways_trigger::clear_accumulators() { x_acc_ = y_acc_ = switch_x_ = switch_y_ = 0; }

void gestures_4ways_trigger::close_window() {
    clear_accumulators();
    window_ms_ = 0;
    window_armed_ = false;
}

void gestures_4ways_trigger::on_gesture_start() {
    start_time_ = now_ns();
    for (auto& s : slots_) {
        if (s.trigger) s.trigger->set_holding_mode(true);
    }
}

void gestures_4ways_trigger::on_gesture_end(bool wheel_used) {
    if (!wheel_used && now_ns() - start_time_ <= within_501_ms_ns && !moved_) fire(slots_[click].trigger.get());
    first_move_seen_ = false;
    moved_ = horizontal_ = vertical_ = false;
    clear_accumulators();
    cooldown_ms_ = window_ms_ = 0;
    window_armed_ = false;
    for (auto& s : slots_) {
        if (s.trigger) s.trigger->set_holding_mode(false);
    }
}

void gestures_4ways_trigger::fire_direction(int d, std::int64_t now) {
    window_ms_ = slots_[d].pause_duration_ms;
    if (window_ms_ > 0) {
        window_direction_ = d;
        window_armed_ = true;
    }
    cooldown_ms_ = slots_[d].action_duration_ms;
    last_fire_time_ = now;
    fire(slots_[d].trigger.get());
    if (!direction_locked_) horizontal_ = vertical_ = false;
    clear_accumulators();
}

void gestures_4ways_trigger::on_move(std::int16_t raw_dx, std::int16_t raw_dy) {
    std::int32_t dx = raw_dx;
    std::int32_t dy = -static_cast<std::int32_t>(raw_dy);  // moving up is positive
    std::int64_t const now = now_ns();
    std::int64_t gap_ms = 0;
    if (last_move_time_ != 0) {
        std::int64_t const gap = now - last_move_time_;
        gap_ms = gap / 1000000;
        if (gap > within_501_ms_ns) {
            if (!direction_locked_) horizontal_ = vertical_ = false;
            clear_accumulators();
        }
    }
    last_move_time_ = now;
    first_move_rule(dx, dy);
    if (cooldown_ms_ != 0 && (last_move_time_ - last_fire_time_) / 1000000 < cooldown_ms_) dx = dy = 0;
    dominant_axis(dx, dy);

    if (window_ms_ != 0) {
        if (gap_ms >= window_ms_) {
            close_window();
        } else {
            if (horizontal_ || vertical_) return;
            x_acc_ += gesture_curve(dx);
            y_acc_ += gesture_curve(dy);
            int d = -1;
            if (std::abs(x_acc_) >= 50 && std::abs(x_acc_) > std::abs(y_acc_)) {
                d = x_acc_ > 0 ? right : left;
            } else if (std::abs(y_acc_) >= 50 && std::abs(y_acc_) > std::abs(x_acc_)) {
                d = y_acc_ > 0 ? up : down;
            }
            if (d < 0) return;
            if (window_armed_ && d == window_direction_) return;
            close_window();
        }
    }

    if (!vertical_) x_acc_ += gesture_curve(dx);
    if (!horizontal_) y_acc_ += gesture_curve(dy);

    if (!horizontal_ && !vertical_) {
        if (std::abs(x_acc_) >= 50 && std::abs(x_acc_) > std::abs(y_acc_)) {
            horizontal_ = true;
        } else if (std::abs(y_acc_) >= 50 && std::abs(y_acc_) > std::abs(x_acc_)) {
            vertical_ = true;
        } else {
            return;
        }
        moved_ = true;
        clear_accumulators();
        return;
    }

    int d = -1;
    if (horizontal_) {
        if (x_acc_ <= -251) d = left;
        if (x_acc_ >= 251) d = right;
    } else {
        if (y_acc_ <= -251) d = down;
        if (y_acc_ >= 251) d = up;
    }
    if (d >= 0) {
        fire_direction(d, now);
        return;
    }
    if (direction_locked_) return;
    switch_x_ += gesture_curve(dx);
    switch_y_ += gesture_curve(dy);
    if (horizontal_ && std::abs(switch_y_) >= 50 && std::abs(switch_y_) > std::abs(switch_x_)) {
        horizontal_ = false;
        vertical_ = true;
        clear_accumulators();
    } else if (vertical_ && std::abs(switch_x_) >= 50 && std::abs(switch_x_) > std::abs(switch_y_)) {
        vertical_ = false;
        horizontal_ = true;
        clear_accumulators();
    }
}

// --- continuous -----------------------------------------------------------------

void gestures_continuous_trigger::on_gesture_start() { start_time_ = now_ns(); }

void gestures_continuous_trigger::on_gesture_end(bool) {
    if (axis_ != 0) {
        on_continuous_end();
    } else if (now_ns() - start_time_ <= within_501_ms_ns) {
        on_click();
    }
    first_move_seen_ = false;
    x_total_ = y_total_ = 0;
    axis_ = 0;
}

void gestures_continuous_trigger::on_move(std::int16_t raw_dx, std::int16_t raw_dy) {
    std::int32_t dx = raw_dx, dy = raw_dy;
    first_move_rule(dx, dy);
    dominant_axis(dx, dy);
    if (dx != 0) {
        x_total_ += dx;
        y_total_ = 0;
    } else if (dy != 0) {
        y_total_ += dy;
        x_total_ = 0;
    }
    std::int32_t const threshold = axis_ != 0 ? 50 : (now_ns() - start_time_ < 501000000 ? 20 : 10);
    if (std::abs(x_total_) >= threshold && std::abs(x_total_) > std::abs(y_total_)) {
        axis_ = 1;
    } else if (std::abs(y_total_) >= threshold && std::abs(y_total_) > std::abs(x_total_)) {
        axis_ = 2;
    }
    if (axis_ == 1 && dx != 0) on_horizontal(static_cast<std::int16_t>(-dx));
    if (axis_ == 2 && dy != 0) on_vertical(static_cast<std::int16_t>(-dy));
}

gestures_volume_control_trigger::gestures_volume_control_trigger(std::string const& device_id)
    : volume_up_(make_keystroke_trigger({"AudioVolumeUp"}, device_id)),
      volume_down_(make_keystroke_trigger({"AudioVolumeDown"}, device_id)) {}

gestures_volume_control_trigger::~gestures_volume_control_trigger() {
    volume_down_.reset();
    volume_up_.reset();
}

void gestures_volume_control_trigger::on_vertical(std::int16_t value) {
    total_ += value;
    if (total_ < -200) {
        fire(volume_down_.get());
        total_ = 0;
    } else if (total_ > 200) {
        fire(volume_up_.get());
        total_ = 0;
    }
}

gestures_zoom_rotate_trigger::gestures_zoom_rotate_trigger() = default;

gestures_zoom_rotate_trigger::~gestures_zoom_rotate_trigger() {
    zoom_.reset();
    rotate_.reset();
}

void gestures_zoom_rotate_trigger::on_continuous_end() {
    bool const existed = rotate_ || zoom_;
    rotate_.reset();
    zoom_.reset();
    if (existed) last_end_ = now_ns();
}

void gestures_zoom_rotate_trigger::on_click() { hvx::gestures::inject_smart_zoom(); }

bool gestures_zoom_rotate_trigger::check(bool rotate) {
    std::int64_t const now = now_ns();
    if (last_end_ > 0 && now - last_end_ < axis_change_pause_ns) return false;
    if (rotate && zoom_) {
        zoom_.reset();
        last_end_ = now_ns();
        return false;
    }
    if (!rotate && rotate_) {
        rotate_.reset();
        last_end_ = now_ns();
        return false;
    }
    if (rotate && !rotate_) {
        last_end_ = 0;
        rotate_ = std::make_unique<hvx::gestures::rotate_gesture>(rotate_sensitivity);
    }
    if (!rotate && !zoom_) {
        last_end_ = 0;
        zoom_ = std::make_unique<hvx::gestures::zoom_gesture>(zoom_sensitivity);
    }
    return true;
}

void gestures_zoom_rotate_trigger::on_horizontal(std::int16_t value) {
    if (check(true)) rotate_->update(value);
}

void gestures_zoom_rotate_trigger::on_vertical(std::int16_t value) {
    if (check(false)) zoom_->update(value);
}

// --- omnidirectional and pan ---------------------------------------------------------

void gestures_omnidirectional_trigger::on_gesture_start() { start_time_ = now_ns(); }

void gestures_omnidirectional_trigger::on_gesture_end(bool) {
    if (moving_) {
        moving_ = false;
        on_move_end();
    } else if (now_ns() - start_time_ <= within_501_ms_ns) {
        on_click();
    }
    first_move_seen_ = false;
    moving_ = false;
    x_total_ = y_total_ = 0;
}

void gestures_omnidirectional_trigger::on_move(std::int16_t raw_dx, std::int16_t raw_dy) {
    std::int32_t dx = raw_dx, dy = raw_dy;
    first_move_rule(dx, dy);
    if (!moving_) {
        x_total_ += dx;
        y_total_ += dy;
        double const distance =
            std::sqrt(static_cast<double>(x_total_) * x_total_ + static_cast<double>(y_total_) * y_total_);
        if (distance > 20.0 || now_ns() - start_time_ >= 501000000) {
            moving_ = true;
            on_move_start();
        }
    }
    if (moving_) on_moving(static_cast<std::int16_t>(dx), static_cast<std::int16_t>(dy));
}

gestures_pan_trigger_base::~gestures_pan_trigger_base() = default;

void gestures_pan_trigger_base::on_gesture_start() {
    generator_ = hvx::util::input::InputGenerator::create();
    gestures_omnidirectional_trigger::on_gesture_start();
}

void gestures_pan_trigger_base::on_gesture_end(bool wheel_used) {
    gestures_omnidirectional_trigger::on_gesture_end(wheel_used);
    generator_.reset();
}

void gestures_pan_trigger_base::on_move(std::int16_t dx, std::int16_t dy) {
    gestures_omnidirectional_trigger::on_move(dx, static_cast<std::int16_t>(-dy));
}

void gestures_pan_trigger::on_click() { hvx::gestures::inject_smart_zoom(); }

void gestures_pan_trigger::on_moving(std::int16_t dx, std::int16_t dy) {
    if (!generator_) return;
    double const factor = pan_speed() * 0.050000000000000044;
    generator_->generate_scroll(dy * factor, dx * factor);
}

// --- presenter highlight ------------------------------------------------------------

bool double_click_recognizer::click() {
    std::int64_t const now = trigger_clock::current().now_ns();
    if (pending_ && now - last_click_ <= within_501_ms_ns) {
        pending_ = false;
        return true;
    }
    pending_ = true;
    last_click_ = now;
    return false;
}

namespace {

std::mutex& effect_mutex() {
    static std::mutex m;
    return m;
}
bool effect_running = false;

}  // namespace

class glarion_trigger::effect_token {
public:
    ~effect_token() {
        hvx::router::set(glarion_routes::stop_effect);
        std::lock_guard lock(effect_mutex());
        effect_running = false;
    }
};

std::unique_ptr<glarion_trigger::effect_token> glarion_trigger::acquire_token(graphics::GlarionParams const& params) {
    std::lock_guard lock(effect_mutex());
    if (effect_running) return nullptr;
    hvx::router::set(glarion_routes::start_effect, params);
    effect_running = true;
    return std::make_unique<effect_token>();
}

glarion_trigger::glarion_trigger(common_options::glarion_settings const& settings,
                                 std::function<void(common_options::glarion_effect)> on_effect_changed)
    : params_(std::make_unique<graphics::GlarionParams>(common_options::to_proto_glarion_params(settings))),
      on_effect_changed_(std::move(on_effect_changed)),
      flush_(trigger_clock::current().make_timer([this] { moving(0, 0); })) {}

glarion_trigger::~glarion_trigger() {
    flush_.reset();
    std::lock_guard lock(mutex_);
    effect_token_.reset();
}

void glarion_trigger::update_settings(common_options::glarion_settings const& settings) {
    auto fresh = common_options::to_proto_glarion_params(settings);
    bool running;
    {
        std::lock_guard lock(mutex_);
        *params_ = fresh;
        running = effect_token_ != nullptr;
    }
    if (running) hvx::router::set(glarion_routes::settings, fresh);
}

void glarion_trigger::on_move_start() {
    {
        std::lock_guard lock(mutex_);
        // Still holding one, the acquisition fails: the old effect stops.
        auto token = acquire_token(*params_);
        effect_token_ = std::move(token);
    }
    flush_->cancel();
    flush_->start(flush_period_ms, flush_period_ms);
}

void glarion_trigger::on_move_end() {
    flush_->cancel();
    std::lock_guard lock(mutex_);
    pending_dx_ = pending_dy_ = 0;
    effect_token_.reset();
}

void glarion_trigger::on_moving(std::int16_t dx, std::int16_t dy) { moving(dx, dy); }

void glarion_trigger::moving(std::int32_t dx, std::int32_t dy) {
    graphics::GlarionCursorPosition position;
    {
        std::lock_guard lock(mutex_);
        pending_dx_ += dx;
        pending_dy_ += dy;
        if (pending_dx_ == 0 && pending_dy_ == 0) return;
        std::int64_t const now = now_ns();
        if (now - last_cursor_send_ < cursor_throttle_ns) return;
        last_cursor_send_ = now;
        position.set_dx(pending_dx_);
        position.set_dy(pending_dy_);
        pending_dx_ = pending_dy_ = 0;
        if (!effect_token_) {
            effect_token_ = acquire_token(*params_);
            if (!effect_token_) return;
        }
    }
    hvx::router::set(glarion_routes::set_cursor_position, position);
}

void glarion_trigger::on_click() {
    if (!click()) return;
    graphics::GlarionChangeEffect change;
    std::int32_t next;
    {
        std::lock_guard lock(mutex_);
        next = common_options::next_glarion_effect(*params_);
        *change.mutable_current_settings() = *params_;
        change.set_next_effect(static_cast<graphics::GlarionEffect>(common_options::to_glarion_effect(next)));
        params_->set_current_effect(static_cast<graphics::GlarionEffect>(common_options::to_glarion_effect(next)));
    }
    {
        std::lock_guard lock(effect_mutex());
        if (!effect_running) hvx::router::set(glarion_routes::change_effect, change);
    }
    if (on_effect_changed_) on_effect_changed_(common_options::to_glarion_effect(next));
}

}  // namespace hvx::devices
