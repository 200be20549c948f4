// Gesture triggers: a gesture button held while the mouse moves. The
// actions controller reports the button going down, each raw movement while
// it is held and the button going up; the trigger recognises four-way swipes
// and clicks, continuous drags or free movement and turns them into actions,
// synthesised zoom and rotate gestures, scrolling or the presenter highlight.
// Times come from the trigger clock.
#pragma once

#include "agent/actions/common_options.h"
#include "agent/actions/input/input_generator.h"
#include "agent/actions/triggers/action_trigger.h"
#include "agent/actions/triggers/trigger_clock.h"
#include "common/ipc/glarion_paths.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace hvx::gestures {
class rotate_gesture;
class zoom_gesture;
}  // namespace hvx::gestures

namespace hvx::protocol::graphics {
class GlarionParams;
}

namespace hvx::devices {

// Within 501 ms: a difference of at most this many nanoseconds.
inline constexpr std::int64_t within_501_ms_ns = 500999999;

class gestures_trigger : public action_trigger_base {
public:
    virtual ~gestures_trigger() = default;
    virtual void on_gesture_start() = 0;
    // wheel_used: the wheel turned while the button was held (no click).
    virtual void on_gesture_end(bool wheel_used) = 0;
    virtual void on_move(std::int16_t dx, std::int16_t dy) = 0;

protected:
    // The first report of every gesture is discarded.
    void first_move_rule(std::int32_t& dx, std::int32_t& dy);
    static std::int64_t now_ns() { return trigger_clock::current().now_ns(); }
    // Fires an inner trigger for a gesture.
    static void fire(action_trigger* trigger);

    bool first_move_seen_ = false;
};

// sign(v) * |v| ** 1.4, truncated.
std::int32_t gesture_curve(std::int32_t v);
// Keeps a component only when it is at least twice the other.
void dominant_axis(std::int32_t& dx, std::int32_t& dy);

class gestures_4ways_trigger : public gestures_trigger {
public:
    enum direction : int { left = 0, right = 1, up = 2, down = 3, click = 4 };
    struct slot {
        std::unique_ptr<action_trigger> trigger;
        std::int64_t action_duration_ms = 0;
        std::int64_t pause_duration_ms = 0;
    };

    gestures_4ways_trigger(std::array<slot, 5> slots, bool direction_locked);
    ~gestures_4ways_trigger() override;
    void on_gesture_start() override;
    void on_gesture_end(bool wheel_used) override;
    void on_move(std::int16_t dx, std::int16_t dy) override;

private:
    void clear_accumulators();
    void close_window();
    void fire_direction(int d, std::int64_t now);

    std::array<slot, 5> slots_;
    bool direction_locked_;
    bool moved_ = false;
    bool horizontal_ = false, vertical_ = false;
    std::int32_t x_acc_ = 0, y_acc_ = 0, switch_x_ = 0, switch_y_ = 0;
    std::int64_t cooldown_ms_ = 0, window_ms_ = 0;
    int window_direction_ = 0;
    bool window_armed_ = false;
    std::int64_t start_time_ = 0, last_move_time_ = 0, last_fire_time_ = 0;
};

class gestures_keystroke_trigger : public gestures_4ways_trigger {
public:
    gestures_keystroke_trigger(common_options::gestures_settings settings, std::array<slot, 5> slots,
                               bool direction_locked)
        : gestures_4ways_trigger(std::move(slots), direction_locked), settings_(std::move(settings)) {}
    common_options::gestures_settings const& settings() const { return settings_; }

private:
    common_options::gestures_settings settings_;
};

class gestures_continuous_trigger : public gestures_trigger {
public:
    void on_gesture_start() override;
    void on_gesture_end(bool wheel_used) override;
    void on_move(std::int16_t dx, std::int16_t dy) override;

protected:
    virtual void on_continuous_end() {}
    virtual void on_click() {}
    virtual void on_horizontal(std::int16_t value) {}
    virtual void on_vertical(std::int16_t value) {}

private:
    std::int32_t x_total_ = 0, y_total_ = 0;
    std::int32_t axis_ = 0;  // 0 none, 1 horizontal, 2 vertical
    std::int64_t start_time_ = 0;
};

class gestures_volume_control_trigger : public gestures_continuous_trigger {
public:
    // The keystrokes of the volume keys, carried out for the device.
    explicit gestures_volume_control_trigger(std::string const& device_id);
    ~gestures_volume_control_trigger() override;

protected:
    void on_continuous_end() override { total_ = 0; }
    void on_horizontal(std::int16_t) override { total_ = 0; }
    void on_vertical(std::int16_t value) override;

private:
    std::unique_ptr<action_trigger> volume_up_;
    std::unique_ptr<action_trigger> volume_down_;
    std::int32_t total_ = 0;
};

class gestures_zoom_rotate_trigger : public gestures_continuous_trigger {
public:
    static constexpr float rotate_sensitivity = -0.5f;
    static constexpr float zoom_sensitivity = -0.9f;
    static constexpr std::int64_t axis_change_pause_ns = 300000000;

    gestures_zoom_rotate_trigger();
    ~gestures_zoom_rotate_trigger() override;

protected:
    void on_continuous_end() override;
    void on_click() override;
    void on_horizontal(std::int16_t value) override;
    void on_vertical(std::int16_t value) override;

private:
    bool check(bool rotate);

    std::unique_ptr<hvx::gestures::rotate_gesture> rotate_;
    std::unique_ptr<hvx::gestures::zoom_gesture> zoom_;
    std::int64_t last_end_ = 0;
};

class gestures_omnidirectional_trigger : public gestures_trigger {
public:
    void on_gesture_start() override;
    void on_gesture_end(bool wheel_used) override;
    void on_move(std::int16_t dx, std::int16_t dy) override;

protected:
    virtual void on_move_start() {}
    virtual void on_move_end() {}
    virtual void on_click() {}
    virtual void on_moving(std::int16_t dx, std::int16_t dy) {}

private:
    bool moving_ = false;
    std::int32_t x_total_ = 0, y_total_ = 0;
    std::int64_t start_time_ = 0;
};

class gestures_pan_trigger_base : public gestures_omnidirectional_trigger {
public:
    ~gestures_pan_trigger_base() override;
    void on_gesture_start() override;
    void on_gesture_end(bool wheel_used) override;
    void on_move(std::int16_t dx, std::int16_t dy) override;

protected:
    virtual double pan_speed() const { return 1.0; }
    std::unique_ptr<hvx::util::input::InputGenerator> generator_;
};

class gestures_pan_trigger : public gestures_pan_trigger_base {
protected:
    double pan_speed() const override { return 0.5; }
    void on_click() override;
    void on_moving(std::int16_t dx, std::int16_t dy) override;
};

// Two clicks within 501 ms.
class double_click_recognizer {
public:
    bool click();

private:
    bool pending_ = false;
    std::int64_t last_click_ = 0;
};

// The routes of the presenter highlight and the radial menu.
namespace glarion_routes {
inline constexpr char radial_config[] = "/internal/radial/config";
inline constexpr char radial_update[] = "/internal/radial/update";
inline constexpr char radial_toggle[] = "/internal/radial/toggle";
inline constexpr char radial_button_action[] = "/internal/radial/button_action";
inline constexpr char radial_scroll_action[] = "/internal/radial/scroll_action";
// The highlight endpoint's own routes.
using namespace hvx::glarion_paths;
inline constexpr char registration[] = "/internal/devices/glarion/registration";
inline constexpr char unregistration[] = "/internal/devices/glarion/unregistration";
inline constexpr char elevated_create[] = "/internal/elevated/glarion/create";
inline constexpr char elevated_destroy[] = "/internal/elevated/glarion/destroy";
}  // namespace glarion_routes

// The presenter highlight driven by free movement: moving starts and moves
// the effect, releasing stops it, a double click changes to the next effect.
// One effect runs in the agent at a time.
class glarion_trigger : public gestures_omnidirectional_trigger, private double_click_recognizer {
public:
    static constexpr std::int64_t cursor_throttle_ns = 15000000;
    static constexpr std::uint64_t flush_period_ms = 90;

    glarion_trigger(common_options::glarion_settings const& settings,
                    std::function<void(common_options::glarion_effect)> on_effect_changed);
    ~glarion_trigger() override;
    void update_settings(common_options::glarion_settings const& settings);

protected:
    void on_move_start() override;
    void on_move_end() override;
    void on_click() override;
    void on_moving(std::int16_t dx, std::int16_t dy) override;

private:
    class effect_token;
    static std::unique_ptr<effect_token> acquire_token(hvx::protocol::graphics::GlarionParams const& params);
    void moving(std::int32_t dx, std::int32_t dy);

    std::unique_ptr<hvx::protocol::graphics::GlarionParams> params_;
    std::function<void(common_options::glarion_effect)> on_effect_changed_;
    std::unique_ptr<effect_token> effect_token_;
    std::int32_t pending_dx_ = 0, pending_dy_ = 0;
    std::int64_t last_cursor_send_ = 0;
    std::mutex mutex_;
    std::unique_ptr<trigger_timer> flush_;
};

}  // namespace hvx::devices
