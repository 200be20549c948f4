// Zoom and rotate gestures computed from a stream of one-dimensional
// movement values, the owners the triggers drive them through, one-shot
// gestures (smart zoom, navigation back and forward), the low-pass filter and
// the two-way hysteresis switch of the swipe path.
#pragma once

#include "agent/actions/gestures/injector.h"

#include <array>
#include <cstdint>
#include <memory>

namespace hvx::gestures {

struct identity {
    double operator()(double v) const { return v; }
};

// Every sample weighs 1.
struct weight_constant {};
// The oldest stored sample weighs 1, the next 2 and so on; the new sample as
// much as the newest stored one (1 when none is stored).
struct weight_increasing {};

template <class value, int N, class transform, class weight>
class LowPassFilter {
public:
    virtual ~LowPassFilter() = default;

    virtual value filter(value x) {
        value sum = 0;
        value weights = 0;
        int stored = 0;
        for (int i = start_; i != end_; i = (i + 1) % N) {
            value const w = weight_of(stored);
            sum += w * transform{}(samples_[i]);
            weights += w;
            ++stored;
        }
        samples_[end_] = x;
        end_ = (end_ + 1) % N;
        if (end_ == start_) start_ = (start_ + 1) % N;
        value const w_new = std::is_same_v<weight, weight_constant> ? value(1) : value(stored > 0 ? stored : 1);
        return (sum + w_new * transform{}(x)) / (weights + w_new);
    }

    void clear() { start_ = end_ = 0; }

private:
    static value weight_of(int position) {
        if constexpr (std::is_same_v<weight, weight_constant>) {
            return 1;
        } else {
            return value(position + 1);
        }
    }

    std::array<value, N> samples_{};
    int end_ = 0;
    int start_ = 0;
};

struct sensitivity {
    float min = 0, max = 1, value = 0.5f;
    double ratio() const { return max != min ? (double(value) - min) / (double(max) - min) : 0.0; }
};

// Two decaying scores; the one that leads by the ratio is active.
class hysteresis_switch {
public:
    hysteresis_switch(double ratio, double time_constant, double priority_ratio);
    void decay();
    void progressFirst(double x);
    void progressSecond(double x);
    void endFirst();
    void endSecond();
    bool doingFirst() const { return active_ == 1; }
    bool doingSecond() const { return active_ == 2; }

    double first() const { return first_; }
    double second() const { return second_; }

private:
    double first_ = 0, second_ = 0;
    std::uint64_t last_time_ = 0;
    std::int32_t active_ = 0;
    double ratio_, time_constant_, priority_ratio_;
};

// Gesture event types between the triggers and the handlers.
inline constexpr std::int32_t gesture_begin = 1;
inline constexpr std::int32_t gesture_change = 2;
inline constexpr std::int32_t gesture_end = 3;

class gesture_base {
public:
    gesture_base(double unit, double width, double height, double res_x = 360.0, double res_y = 360.0);
    virtual ~gesture_base();

    // Null on systems the injectors do not support: injections do nothing.
    injector* get_injector() const { return injector_.get(); }

protected:
    double unit_inches_, width_inches_, height_inches_, res_x_, res_y_;
    std::unique_ptr<injector> injector_;
};

class gesture_handler_rotate : public gesture_base {
public:
    gesture_handler_rotate();
    static double applyAccelerationCurve(double x);
    void onGestureEventType(std::int32_t type, std::int32_t dx);

    sensitivity sensitivity_value{0.0f, 1.0f, 0.5f};

private:
    LowPassFilter<double, 4, identity, weight_increasing> filter_;
};

class gesture_handler_zoom : public gesture_base {
public:
    gesture_handler_zoom();
    double factor() const;
    static double applyXAccelerationCurve(double x);
    void onGestureEventType(std::int32_t type, std::int32_t dx);
    void zoomAction(bool in, bool pressed, bool repeat);

    sensitivity sensitivity_value{10.0f, 100.0f, 50.0f};
    std::int32_t horizontal_factor = 1;
    float multiplier = 1.0f;
    double scale_multiplier = 1.0;
    bool acceleration = true;
    bool filtering = true;

private:
    LowPassFilter<double, 4, identity, weight_constant> filter_;
};

// One zoom or rotate gesture: begins when made, changes with each update,
// ends when destroyed.
class zoom_gesture {
public:
    explicit zoom_gesture(float sensitivity);
    ~zoom_gesture();
    void update(std::int16_t delta);
    gesture_handler_zoom& handler() { return *handler_; }

private:
    std::unique_ptr<gesture_handler_zoom> handler_;
};

class rotate_gesture {
public:
    explicit rotate_gesture(float sensitivity);
    ~rotate_gesture();
    void update(std::int16_t delta);
    gesture_handler_rotate& handler() { return *handler_; }

private:
    std::unique_ptr<gesture_handler_rotate> handler_;
};

void inject_smart_zoom();
void inject_navigation_back();
void inject_navigation_forward();

}  // namespace hvx::gestures
