// Synthetic trackpad gestures: each gesture event is a serialised event
// record built byte by byte and handed to the desktop's gesture sink
// (platform/input), with the pointer position and the time of the trigger
// clock. A family of injectors follows the system versions; the factory picks
// one by the system version, which is injectable (natively: the newest).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hvx::platform::input {
class event_sink;
}

namespace hvx::gestures {

// One contact on the virtual touch surface.
struct touch_point {
    double x = 0, y = 0;          // position in units
    double major = 0, minor = 0;  // contact radii
    std::uint16_t finger_id = 0;
};

class hysteresis_switch;

// The process-wide hysteresis switch of the swipe and scroll paths, made by
// the first injector (ratio 2, time constant 0.3 s, priority ratio 4).
hysteresis_switch& shared_hysteresis();

// Record field types.
inline constexpr std::uint8_t value_int32 = 0x40;
inline constexpr std::uint8_t value_float = 0xC0;
inline constexpr std::uint8_t value_int64 = 0x00;
inline constexpr std::uint8_t value_raw = 0x10;

class injector {
public:
    injector(double unit, double width, double height);
    virtual ~injector();

    void setNaturalScrolling(bool natural) { natural_ = natural; }
    void setSilent(bool silent) { silent_playback_ = silent; }
    void setInjectFloatLineValues(bool on) { inject_float_line_values_ = on; }
    void SetSamePointsInNextEvent(bool same) { same_points_in_next_event_ = same; }
    void setFullScreenZoomLock(bool lock, bool natural_direction);

    void frameStart();
    void frameEndTime(std::uint64_t actiontime, std::uint64_t fingertime, double unit, double width, double height,
                      std::vector<touch_point> const& fingers);

    virtual void InjectEventType(std::int32_t type, std::int32_t subtype, std::int32_t begend, std::uint64_t actiontime,
                                 std::uint64_t fingertime, std::vector<touch_point> const& fingers,
                                 std::int32_t state, std::int32_t swipemask, std::int32_t motion, double dx, double dy,
                                 double progress, double vx, double vy, double cx, double cy);
    virtual void InjectZoom(std::uint64_t actiontime, std::uint64_t fingertime, std::vector<touch_point> const& fingers,
                            std::int32_t state, std::int32_t swipemask, double scale_factor, double cx, double cy);
    virtual void InjectRotate(std::uint64_t actiontime, std::uint64_t fingertime,
                              std::vector<touch_point> const& fingers, std::int32_t state, std::int32_t swipemask,
                              double rotation, double cx, double cy);
    void InjectSmartZoom();
    // A phased swipe between full-screen applications.
    void InjectAppSwipe(std::uint64_t actiontime, bool end, bool deliberate_end, bool horizontal, double dx, double dy,
                        double x_inches, double y_inches);
    // Phased and unphased scrolling with momentum, as pixel scrolls.
    void InjectScroll(double x, double y, double x_inches, double y_inches, std::int32_t scrollphase,
                      std::int32_t inertia, std::uint64_t timestamp, bool pageswipe, bool apply_hysteresis,
                      double y_fixed_line_factor = 1.0);
    // Moves the pointer by (dx, dy) where that stays on the screen.
    void InjectMouseRelativeEvent(double dx, double dy, std::int32_t event_type);
    bool fullScreenZoomModifierPressed();
    virtual bool isNotificationCenterOpen();

    // The last records built, for tests and silent playback.
    std::vector<std::vector<std::uint8_t>> const& built() const { return built_; }

protected:
    // Posts a record unless playback is silent.
    void post(std::vector<std::uint8_t> record);
    // The desktop's input, opened on first need; null without one.
    hvx::platform::input::event_sink* sink();
    double unit_, width_, height_;
    bool natural_ = false;
    bool silent_playback_ = false;
    bool inject_float_line_values_ = false;
    double scroll_remainder_x_ = 0, scroll_remainder_y_ = 0;
    double scroll_x_last_dir_ = 1.0, scroll_y_last_dir_ = 1.0;
    double scroll_x_pixels_ = 0, scroll_y_pixels_ = 0;
    double scroll_x_inches_ = 0, scroll_y_inches_ = 0;
    bool same_points_in_next_event_ = false;
    bool full_screen_zoom_ = false;
    bool full_screen_zoom_enabled_ = false;
    std::uint32_t zoom_modifier_ = 0x40000;
    bool full_screen_zoom_lock_direction_ = false;
    bool full_screen_zoom_locked_direction_ = false;

private:
    void app_swipe_event(std::uint64_t actiontime, std::int32_t subtype, std::int32_t begend, std::int32_t state,
                         std::int32_t swipemask, std::int32_t motion, double dx, double dy);
    void start_app_swipe(std::uint64_t actiontime, bool horizontal, double dx, double dy);
    void end_app_swipe(std::uint64_t actiontime);

    std::unique_ptr<hvx::platform::input::event_sink> sink_;
    bool sink_tried_ = false;
    std::vector<std::vector<std::uint8_t>> built_;
};

// Builds and posts the records.
class injector_1012 : public injector {
public:
    using injector::injector;
    void InjectEventType(std::int32_t type, std::int32_t subtype, std::int32_t begend, std::uint64_t actiontime,
                         std::uint64_t fingertime, std::vector<touch_point> const& fingers, std::int32_t state,
                         std::int32_t swipemask, std::int32_t motion, double dx, double dy, double progress, double vx,
                         double vy, double cx, double cy) override;
    void InjectZoom(std::uint64_t actiontime, std::uint64_t fingertime, std::vector<touch_point> const& fingers,
                    std::int32_t state, std::int32_t swipemask, double scale_factor, double cx, double cy) override;
    void InjectRotate(std::uint64_t actiontime, std::uint64_t fingertime, std::vector<touch_point> const& fingers,
                      std::int32_t state, std::int32_t swipemask, double rotation, double cx, double cy) override;

private:
    std::vector<std::uint8_t> digitizer_payload(std::int32_t type, std::int32_t effective_subtype, std::int32_t begend,
                                                std::uint64_t fingertime, std::vector<touch_point> const& fingers,
                                                std::int32_t state, std::int32_t motion, double dx, double dy,
                                                double progress, double cx, double cy, std::int64_t& gesture_phase);
    bool velocity_of(touch_point const& finger, std::uint64_t fingertime, double& vx, double& vy) const;

    std::vector<touch_point> previous_fingers_;
    std::vector<std::uint8_t> previous_reported_touch_;
    std::int32_t previous_finger_count_ = 0;
    std::uint64_t previous_finger_time_ = 0;
    std::int32_t finger_count_when_gesture_started_ = 0;
};

class injector_1013 : public injector_1012 {
public:
    using injector_1012::injector_1012;
    // This desktop has no notification centre to toggle.
    void injectNotificationCenterToggle();
};

class injector_1300 : public injector_1013 {
public:
    using injector_1013::injector_1013;
    bool isNotificationCenterOpen() override;
};

struct system_version_util {
    // The system's version text; natively the newest system the injectors
    // know, since the desktop here has none of their versions.
    static std::string OSVersionString();
    // major / 10 << 20 | major % 10 << 16 | minor / 10 << 12 | minor % 10 << 8;
    // 0x100800 when the text cannot be read.
    static std::uint32_t packedOSVersion();
    static std::string getOSVersionStringLEGACY();
    // Replaces the version text (empty function: the native one) and forgets
    // what was worked out from the previous one.
    static void set_version_source(std::function<std::string()> source);
};

// Splits at "."; false without parts; each requested output gets its part's
// integer value, or 0.
bool parseMajorVersion(std::string const& text, int* major, int* minor, int* patch);

struct injector_factory {
    // 13 or later: injector_1300; 10.13 or later: injector_1013; older: none.
    static std::unique_ptr<injector> newInjectorWithUnit(double unit, double width, double height);
};

// The record writer: big-endian entries after the header 2.
class event_record {
public:
    event_record();
    void integer(int field, std::int32_t value);
    void floats(int field, std::vector<float> const& values);
    void integer64(int field, std::uint64_t value);
    void raw(int field, std::vector<std::uint8_t> const& bytes);
    std::vector<std::uint8_t> const& bytes() const { return bytes_; }

private:
    void entry(std::uint16_t count, std::uint8_t type, int field);
    void be32(std::uint32_t v);
    std::vector<std::uint8_t> bytes_;
};

}  // namespace hvx::gestures
