// The gesture event records and the injector family.
#include "agent/actions/gestures/injector.h"

#include "agent/actions/gestures/gesture_handlers.h"
#include "agent/actions/triggers/trigger_clock.h"
#include "common/util/log.h"
#include "platform/input/input_events.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <sstream>

namespace hvx::gestures {
namespace {

constexpr double pi = 3.141592653589793;
constexpr std::int32_t begend_begin = 61;
constexpr std::int32_t begend_end = 62;
constexpr std::uint64_t velocity_window_ns = 44000000;
constexpr std::size_t max_finger_records = 10;
constexpr std::size_t max_reported_fingers = 20;
constexpr std::uint32_t finger_masks[] = {0, 2, 6, 14, 30, 31, 63, 127, 255, 511, 1023};

// What all injectors of the process share.
struct shared_state {
    std::mutex mutex;
    bool frame = false;
    double last_x = 0, last_y = 0;
    bool app_swipe = false;
    bool app_swipe_horizontal = false;
    bool in_scroll_phase = false;
    bool in_inertia = false;
};

shared_state& shared() {
    static auto* s = new shared_state();
    return *s;
}

void debug(char const* format, auto... values) {
    if (hvx::util::log_debug_enabled()) hvx::util::log_debug(format, values...);
}

// The little-endian writer of the digitizer payload.
class payload_writer {
public:
    explicit payload_writer(std::size_t size) : bytes_(size, 0) {}
    void u32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    void u64(std::size_t at, std::uint64_t v) {
        for (int i = 0; i < 8; ++i) bytes_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    void u16(std::size_t at, std::uint16_t v) {
        bytes_[at] = static_cast<std::uint8_t>(v);
        bytes_[at + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    void fixed(std::size_t at, double v) { u32(at, static_cast<std::uint32_t>(static_cast<std::int32_t>(v * 65536.0))); }
    void f32(std::size_t at, float v) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        u32(at, bits);
    }
    std::vector<std::uint8_t>& bytes() { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

void append(std::vector<std::uint8_t>& to, std::vector<std::uint8_t> const& from) {
    to.insert(to.end(), from.begin(), from.end());
}

double sign_of(double v) { return v > 0 ? 1.0 : v < 0 ? -1.0 : 0.0; }

std::function<std::string()>& version_source() {
    static std::function<std::string()> source;
    return source;
}

std::mutex& version_mutex() {
    static std::mutex m;
    return m;
}

std::optional<std::uint32_t>& cached_packed() {
    static std::optional<std::uint32_t> packed;
    return packed;
}

}  // namespace

hysteresis_switch& shared_hysteresis() {
    static auto* instance = new hysteresis_switch(2.0, 0.3, 4.0);
    return *instance;
}

// --- the record writer ------------------------------------------------------------

event_record::event_record() { be32(2); }

void event_record::be32(std::uint32_t v) {
    for (int shift : {24, 16, 8, 0}) bytes_.push_back(static_cast<std::uint8_t>(v >> shift));
}

void event_record::entry(std::uint16_t count, std::uint8_t type, int field) {
    bytes_.push_back(static_cast<std::uint8_t>(count >> 8));
    bytes_.push_back(static_cast<std::uint8_t>(count));
    bytes_.push_back(type);
    bytes_.push_back(static_cast<std::uint8_t>(field));
}

void event_record::integer(int field, std::int32_t value) {
    entry(1, value_int32, field);
    be32(static_cast<std::uint32_t>(value));
}

void event_record::floats(int field, std::vector<float> const& values) {
    entry(static_cast<std::uint16_t>(values.size()), value_float, field);
    for (float f : values) {
        std::uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        be32(bits);
    }
}

void event_record::integer64(int field, std::uint64_t value) {
    entry(1, value_int64, field);
    be32(static_cast<std::uint32_t>(value));
    be32(static_cast<std::uint32_t>(value >> 32));
}

void event_record::raw(int field, std::vector<std::uint8_t> const& bytes) {
    entry(static_cast<std::uint16_t>(bytes.size()), value_raw, field);
    append(bytes_, bytes);
}

// --- the base injector ---------------------------------------------------------------

injector::injector(double unit, double width, double height) : unit_(unit), width_(width), height_(height) {
    shared_hysteresis();
}

injector::~injector() = default;

void injector::setFullScreenZoomLock(bool lock, bool natural_direction) {
    full_screen_zoom_lock_direction_ = lock;
    full_screen_zoom_locked_direction_ = natural_direction;
}

hvx::platform::input::event_sink* injector::sink() {
    if (!sink_tried_) {
        sink_ = hvx::platform::input::current().open();
        sink_tried_ = true;
    }
    return sink_.get();
}

void injector::post(std::vector<std::uint8_t> record) {
    built_.push_back(record);
    if (silent_playback_) return;
    if (auto* s = sink()) s->gesture(record);
}

void injector::frameStart() {
    std::lock_guard lock(shared().mutex);
    shared().frame = false;
}

void injector::frameEndTime(std::uint64_t actiontime, std::uint64_t fingertime, double, double, double,
                            std::vector<touch_point> const& fingers) {
    double cx, cy;
    {
        std::lock_guard lock(shared().mutex);
        if (shared().frame) return;
        if (!fingers.empty()) {
            double sx = 0, sy = 0;
            for (auto const& f : fingers) {
                sx += f.x;
                sy += f.y;
            }
            shared().last_x = sx / static_cast<double>(fingers.size());
            shared().last_y = sy / static_cast<double>(fingers.size());
        }
        cx = shared().last_x;
        cy = shared().last_y;
    }
    InjectEventType(29, 0, 0, actiontime, fingertime, fingers, 0, 0, 0, 0, 0, 0, 0, 0, cx, cy);
}

void injector::InjectEventType(std::int32_t, std::int32_t, std::int32_t, std::uint64_t, std::uint64_t,
                               std::vector<touch_point> const&, std::int32_t, std::int32_t, std::int32_t, double, double,
                               double, double, double, double, double) {
    std::lock_guard lock(shared().mutex);
    shared().frame = true;
}

namespace {

// A continuous gesture's phases: a begin record followed by a change at the
// start, a change while it goes on, an end record at its end or cancel.
void send_phases(std::int32_t state, double value, std::function<void(std::int32_t, double)> const& send) {
    switch (state) {
        case 1:
            send(begend_begin, value);
            send(0, value);
            break;
        case 2:
            send(0, value);
            break;
        case 4:
        case 8:
            send(begend_end, 0);
            break;
        default:
            break;
    }
}

}  // namespace

void injector::InjectZoom(std::uint64_t actiontime, std::uint64_t fingertime, std::vector<touch_point> const& fingers,
                          std::int32_t state, std::int32_t swipemask, double scale_factor, double cx, double cy) {
    send_phases(state, scale_factor, [&](std::int32_t begend, double value) {
        InjectEventType(29, 8, begend, actiontime, fingertime, fingers, state, swipemask, 3, value, 0, 0, 0, 0, cx, cy);
    });
}

void injector::InjectRotate(std::uint64_t actiontime, std::uint64_t fingertime,
                            std::vector<touch_point> const& fingers, std::int32_t state, std::int32_t swipemask,
                            double rotation, double cx, double cy) {
    send_phases(state, rotation, [&](std::int32_t begend, double value) {
        InjectEventType(29, 5, begend, actiontime, fingertime, fingers, state, swipemask, 4, 0, value, 0, 0, 0, cx, cy);
    });
}

void injector::InjectSmartZoom() { InjectEventType(29, 22, 0, 0, 0, {}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0); }

void injector::app_swipe_event(std::uint64_t actiontime, std::int32_t subtype, std::int32_t begend,
                               std::int32_t state, std::int32_t swipemask, std::int32_t motion, double dx, double dy) {
    if (subtype == 6 && begend == 0) {
        debug("injecting APPSWIPE state=%d swipemask=%d motion=%d (%f,%f)\n", state, swipemask, motion, -dx, dy);
    }
    InjectEventType(29, subtype, begend, actiontime, actiontime, {}, state, swipemask, motion, subtype == 6 ? -dx : dx,
                    dy, 0, 0, 0, 0, 0);
}

void injector::start_app_swipe(std::uint64_t actiontime, bool horizontal, double dx, double dy) {
    if (std::fabs(dx) < 0.1 && std::fabs(dy) < 0.1) {
        debug("appswipe start %f,%f ignored\n", dx, dy);
        return;
    }
    debug("appswipe starting %f,%f\n", dx, dy);
    {
        std::lock_guard lock(shared().mutex);
        shared().app_swipe = true;
        shared().app_swipe_horizontal = horizontal;
    }
    double const sx = horizontal ? sign_of(dx) : 0.0;
    double const sy = horizontal ? 0.0 : sign_of(dy);
    std::int32_t const mask = horizontal ? (dx > 0 ? 8 : 4) : (dy > 0 ? 1 : 2);
    std::int32_t const motion = horizontal ? 1 : 2;
    app_swipe_event(actiontime, 0, 0, 1, 0, 0, 0, 0);
    app_swipe_event(actiontime, 6, begend_begin, 1, mask, motion, 0, 0);
    app_swipe_event(actiontime, 6, 0, 1, mask, motion, sx, sy);
}

void injector::end_app_swipe(std::uint64_t actiontime) {
    bool horizontal;
    {
        std::lock_guard lock(shared().mutex);
        shared().app_swipe = false;
        horizontal = shared().app_swipe_horizontal;
    }
    debug("appswipe ending\n");
    std::int32_t const motion = horizontal ? 1 : 2;
    app_swipe_event(actiontime, 6, begend_end, 4, 0, motion, 0, 0);
    app_swipe_event(actiontime, 6, 0, 4, 0, motion, 0, 0);
}

void injector::InjectAppSwipe(std::uint64_t actiontime, bool end, bool deliberate_end, bool horizontal, double dx,
                              double dy, double x_inches, double y_inches) {
    std::int32_t const mask = horizontal ? (dx > 0 ? 8 : 4) : (dy > 0 ? 1 : 2);
    std::int32_t const motion = horizontal ? 1 : 2;
    bool in_progress;
    {
        std::lock_guard lock(shared().mutex);
        in_progress = shared().app_swipe;
    }
    auto change = [&] {
        app_swipe_event(actiontime, 6, 0, 2, mask, motion, horizontal ? dx : 0, horizontal ? 0 : dy);
    };
    if (deliberate_end) {
        debug("deliberate end to phased scrolling\n");
        shared_hysteresis().endFirst();
        if (!in_progress) {
            if (end) {
                debug("appswipe start+end ignored\n");
            } else {
                start_app_swipe(actiontime, horizontal, dx, dy);
            }
        } else if (!end) {
            change();
        } else {
            end_app_swipe(actiontime);
        }
        return;
    }
    debug("progress in phased scrolling - %f, %f, %f, %f\n", dx, dy, x_inches, y_inches);
    shared_hysteresis().progressFirst(std::fabs(x_inches) + std::fabs(y_inches));
    if (!end) {
        if (shared_hysteresis().doingSecond()) {
            debug("not enough phased scrolling to interrupt unphased scrolling yet, so discarding swipe\n");
        } else if (!in_progress) {
            start_app_swipe(actiontime, horizontal, dx, dy);
        } else {
            change();
        }
    } else if (!in_progress) {
        debug("appswipe start+end ignored\n");
    } else {
        end_app_swipe(actiontime);
    }
}

void injector::InjectScroll(double x, double y, double x_inches, double y_inches, std::int32_t scrollphase,
                            std::int32_t inertia, std::uint64_t timestamp, bool, bool apply_hysteresis,
                            double y_fixed_line_factor) {
    if (natural_ && !full_screen_zoom_lock_direction_) {
        x = -x;
        y = -y;
    }
    bool in_phase, in_inertia, swiping;
    {
        std::lock_guard lock(shared().mutex);
        in_phase = shared().in_scroll_phase;
        in_inertia = shared().in_inertia;
        swiping = shared().app_swipe;
    }
    if (scrollphase == 4 && !in_phase) {
        debug("scroll phase 4 does not start phased scroll, discarded\n");
        return;
    }
    if (scrollphase == 2 && !in_phase) {
        debug("scroll phase 2 without phased scroll becomes phase 1\n");
        scrollphase = 1;
    } else if (scrollphase == 1 && in_phase) {
        debug("scroll phase 1 during phased scroll becomes phase 2\n");
        scrollphase = 2;
    }
    double const inches = std::fabs(x_inches) + std::fabs(y_inches);
    bool const unphased = scrollphase == 0 && inertia == 0;
    if (unphased) {
        if (apply_hysteresis) {
            shared_hysteresis().progressSecond(inches);
            if (!shared_hysteresis().doingSecond()) {
                debug("not enough unphased scroll to end phased scroll yet, so discarding unphased scroll\n");
                return;
            }
        }
        if (swiping) {
            debug("ending appswipe due to unphased scroll\n");
            end_app_swipe(timestamp);
        }
        if (in_phase && apply_hysteresis) {
            debug("ending phased scroll due to unphased scroll\n");
            std::lock_guard lock(shared().mutex);
            shared().in_scroll_phase = false;
            in_phase = false;
        }
        if (in_phase || in_inertia) {
            debug("discarding unphased scrolling during inscrollphase=%d ininertia=%d\n", in_phase ? 1 : 0,
                  in_inertia ? 1 : 0);
            return;
        }
    } else if (apply_hysteresis) {
        shared_hysteresis().progressFirst(inches);
        if (shared_hysteresis().doingSecond()) {
            debug("not enough phased scrolling to end unphased scroll yet, so discarding phased scroll\n");
            return;
        }
    }
    {
        std::lock_guard lock(shared().mutex);
        if (scrollphase == 1) {
            shared().in_scroll_phase = true;
            debug("started phased scroll\n");
        } else if (scrollphase == 4) {
            shared().in_scroll_phase = false;
            debug("ended phased scroll\n");
        }
        shared().in_inertia = inertia != 0 && inertia != 3;
    }
    // A new phase or a change of direction starts the remainders afresh.
    if (scrollphase == 1 || sign_of(x) * scroll_x_last_dir_ < 0) {
        scroll_remainder_x_ = 0;
        scroll_x_pixels_ = scroll_x_inches_ = 0;
    }
    if (scrollphase == 1 || sign_of(y) * scroll_y_last_dir_ < 0) {
        scroll_remainder_y_ = 0;
        scroll_y_pixels_ = scroll_y_inches_ = 0;
    }
    if (x != 0) scroll_x_last_dir_ = sign_of(x);
    if (y != 0) scroll_y_last_dir_ = sign_of(y);
    scroll_x_pixels_ += x;
    scroll_y_pixels_ += y;
    scroll_x_inches_ += x_inches;
    scroll_y_inches_ += y_inches;
    debug("injecting has accumulated (%f,%f) inch=(%f,%f)\n", scroll_x_pixels_, scroll_y_pixels_, scroll_x_inches_,
          scroll_y_inches_);
    double const fx = x + scroll_remainder_x_;
    double const fy = y * y_fixed_line_factor + scroll_remainder_y_;
    auto const px = static_cast<std::int32_t>(fx);
    auto const py = static_cast<std::int32_t>(fy);
    scroll_remainder_x_ = fx - px;
    scroll_remainder_y_ = fy - py;
    double const threshold = fullScreenZoomModifierPressed() ? 0.005 : 0.06;
    std::int32_t const line_x =
        std::fabs(x_inches) >= 0.02 || std::fabs(scroll_x_inches_) > threshold ? static_cast<std::int32_t>(scroll_x_pixels_ / 10) : 0;
    std::int32_t const line_y =
        std::fabs(y_inches) >= 0.02 || std::fabs(scroll_y_inches_) > threshold ? static_cast<std::int32_t>(scroll_y_pixels_ / 10) : 0;
    debug("injecting SCROLL(y:%d, x:%d) LINE(y:%d, x:%d) FIXED(y:%f, x:%f) scrollphase=%d inertia=%d\n", py, px,
          line_y, line_x, fy, fx, scrollphase, inertia);
    if (silent_playback_) return;
    if (auto* s = sink()) s->scroll_pixels(py, px);
}

void injector::InjectMouseRelativeEvent(double dx, double dy, std::int32_t) {
    if (silent_playback_) return;
    auto* s = sink();
    if (!s) return;
    auto const at = s->pointer();
    if (!at) return;
    using hvx::platform::input::point;
    for (auto target : {point{at->x + dx, at->y + dy}, point{at->x, at->y + dy}, point{at->x + dx, at->y}}) {
        if (s->move_pointer(target)) return;
    }
}

bool injector::fullScreenZoomModifierPressed() {
    if (!full_screen_zoom_enabled_) return false;
    if (zoom_modifier_ != 0x40000 && zoom_modifier_ != 0x80000 && zoom_modifier_ != 0x100000) return false;
    auto* s = sink();
    std::uint64_t const flags = s ? s->modifier_flags() : 0;
    return (flags & 0x9E0000) == zoom_modifier_;
}

bool injector::isNotificationCenterOpen() {
    debug("Checking if notification center is open...\n");
    // This desktop has no notification centre window to look for.
    debug("Decided that notification center is %s\n", "CLOSED");
    return false;
}

// --- injector_1012: the records --------------------------------------------------------

bool injector_1012::velocity_of(touch_point const& finger, std::uint64_t fingertime, double& vx, double& vy) const {
    if (fingertime < previous_finger_time_ || fingertime - previous_finger_time_ > velocity_window_ns) return false;
    if (fingertime == previous_finger_time_) return false;
    for (auto const& p : previous_fingers_) {
        if (p.finger_id != finger.finger_id) continue;
        double const seconds = static_cast<double>(fingertime - previous_finger_time_) / 1e9;
        vx = (finger.x - p.x) / seconds;
        vy = (finger.y - p.y) / seconds;
        return true;
    }
    return false;
}

std::vector<std::uint8_t> injector_1012::digitizer_payload(std::int32_t type, std::int32_t effective_subtype,
                                                           std::int32_t begend, std::uint64_t fingertime,
                                                           std::vector<touch_point> const& all_fingers,
                                                           std::int32_t state, std::int32_t motion, double dx,
                                                           double dy, double progress, double cx, double cy,
                                                           std::int64_t& gesture_phase) {
    std::vector<touch_point> fingers(all_fingers.begin(),
                                     all_fingers.begin() + std::min(all_fingers.size(), max_finger_records));
    auto const n = static_cast<std::int32_t>(fingers.size());
    auto previous_index = [&](std::uint16_t id) -> int {
        for (std::size_t i = 0; i < previous_fingers_.size(); ++i) {
            if (previous_fingers_[i].finger_id == id) return static_cast<int>(i);
        }
        return -1;
    };
    auto fraction_x = [&](double x) { return width_ != 0 ? x * unit_ / width_ : 0.0; };
    auto fraction_y = [&](double y) { return height_ != 0 ? (height_ - y * unit_) / height_ : 0.0; };

    std::vector<std::vector<std::uint8_t>> records;

    // The parent digitizer record.
    payload_writer parent(104);
    parent.u32(0, 104);
    parent.u32(4, 11);
    bool continuing = false;
    std::uint32_t phase = 4;
    for (auto const& f : fingers) {
        if (previous_index(f.finger_id) >= 0) {
            continuing = true;
            phase |= 1;
        } else {
            phase |= 0x21;
        }
    }
    std::uint32_t phase2 = phase;
    if (state > 3) phase = phase2 = 2;
    if (effective_subtype != 0 || begend != 0) {
        if (state == 1) phase = 260;
        if (state == 4) phase = 10;
    }
    if (effective_subtype == 22 || effective_subtype == 24) phase = 35;
    parent.u32(8, continuing ? 0x30003 : 3);
    std::uint32_t mask = 0;
    std::uint32_t const finger_mask = finger_masks[std::min<std::int32_t>(n, 10)];
    if (state == 1) {
        mask = static_cast<std::uint32_t>(n) | 0xF0000;
        finger_count_when_gesture_started_ = n;
    } else if (state == 2) {
        mask = n == previous_finger_count_ ? (static_cast<std::uint32_t>(finger_count_when_gesture_started_) | 0xF0000)
                                           : (0x400000 | finger_mask);
    } else if (state == 4) {
        mask = static_cast<std::uint32_t>(finger_count_when_gesture_started_) | 0x20000000;
    } else {
        mask = 0x400000 | finger_mask;
    }
    if (effective_subtype == 22) mask = 0x70000002;
    if (effective_subtype == 24) mask = 0x70000003;
    parent.u32(28, mask);
    parent.u32(32, 3);
    parent.u32(36, 1);
    parent.u32(40, phase);
    parent.u32(44, phase2);
    parent.fixed(48, fraction_x(cx));
    parent.fixed(52, fraction_y(cy));
    records.push_back(parent.bytes());

    auto finger_record = [&](touch_point const& f, bool touching, std::uint32_t finger_phase) {
        payload_writer r(104);
        r.u32(0, 104);
        r.u32(4, 11);
        r.u32(8, touching ? 0x30001 : 1);
        r.u32(12, 1);
        r.u16(28, f.finger_id);
        r.u32(32, 2);
        r.u32(36, static_cast<std::uint32_t>(f.finger_id) + 1);
        r.u32(40, finger_phase);
        if (state > 3) r.u32(44, 2);
        r.fixed(48, fraction_x(f.x));
        r.fixed(52, fraction_y(f.y));
        r.u32(60, f.major < f.minor ? 0x5A0000 : 0);
        r.u32(64, 2);
        r.u32(68, 0x10000);
        r.u32(72, 0x10000);
        r.u32(76, 0x10000);
        r.fixed(80, std::max(f.major, f.minor) * 1.5);
        r.fixed(84, std::min(f.major, f.minor) * 1.5);
        return r.bytes();
    };

    std::size_t finger_records = 0;
    for (auto const& f : fingers) {
        int const previous = previous_index(f.finger_id);
        std::uint32_t finger_phase = 4;
        if (previous < 0) {
            finger_phase |= 0x21;
        } else if (static_cast<std::size_t>(previous) < previous_reported_touch_.size() &&
                   !previous_reported_touch_[previous]) {
            finger_phase |= 1;
        }
        if (state > 3) finger_phase = 2;
        records.push_back(finger_record(f, true, finger_phase));
        ++finger_records;
        double vx = 0, vy = 0;
        if (velocity_of(f, fingertime, vx, vy)) {
            payload_writer v(28);
            v.u32(0, 28);
            v.u32(4, 9);
            v.u32(8, 0);
            v.u32(12, 2);
            v.fixed(16, unit_ * vx * 25.4);
            v.fixed(20, height_ != 0 ? -unit_ * unit_ * vy / height_ * 25.4 : 0.0);
            v.f32(24, 0.0f);
            records.push_back(v.bytes());
        }
    }
    // Fingers of the previous frame that are gone are reported once more.
    for (auto const& p : previous_fingers_) {
        if (finger_records >= max_reported_fingers) break;
        bool const still = std::any_of(fingers.begin(), fingers.end(),
                                       [&](touch_point const& f) { return f.finger_id == p.finger_id; });
        if (still) continue;
        records.push_back(finger_record(p, false, state > 3 ? 2 : 4));
        ++finger_records;
    }

    // The gesture record.
    gesture_phase = 0;
    if (type > 29 || effective_subtype == 16) {
        payload_writer g(40);
        g.u32(0, 40);
        g.u32(4, type == 30 ? 23 : type == 31 ? 27 : 16);
        g.u32(8, static_cast<std::uint32_t>(state) << 24);
        g.u32(12, 0);
        g.fixed(16, dx);
        g.fixed(20, dy);
        g.u32(24, 0);
        g.u32(28, type == 31 ? 1 : 0);
        g.u32(32, (motion & 2) ? 2 : 1);
        g.fixed(36, progress);
        gesture_phase = static_cast<std::int64_t>(static_cast<std::uint32_t>(state) << 24);
        records.push_back(g.bytes());
    } else if (effective_subtype == 22) {
        payload_writer g(16);
        g.u32(0, 16);
        g.u32(4, 22);
        g.u32(8, 0);
        g.u32(12, 1);
        records.push_back(g.bytes());
    } else if (effective_subtype == 24) {
        payload_writer g(20);
        g.u32(0, 20);
        g.u32(4, 24);
        g.u32(8, 0x50000000);
        g.u32(12, 1);
        g.u32(16, 1);
        records.push_back(g.bytes());
    } else if (effective_subtype != 0 && effective_subtype != 5 && effective_subtype != 7 && effective_subtype != 8) {
        payload_writer g(28);
        g.u32(0, 28);
        g.u32(4, effective_subtype == 6 ? 6 : 10);
        g.u32(8, static_cast<std::uint32_t>(state) << 24);
        g.u32(12, 1);
        g.fixed(16, dx);
        g.fixed(20, dy);
        g.u32(24, 0);
        gesture_phase = static_cast<std::int64_t>(static_cast<std::uint32_t>(state) << 24);
        records.push_back(g.bytes());
    }

    // The trailer.
    payload_writer t(68);
    std::uint32_t const trailer[] = {68, 1, 0, 1, 0x1777FF00, 1, 40, 0x5EF75D79, 0x4000000};
    for (std::size_t i = 0; i < std::size(trailer); ++i) t.u32(i * 4, trailer[i]);
    records.push_back(t.bytes());

    payload_writer header(28);
    header.u64(0, fingertime);
    header.u64(8, 0);
    header.u64(16, 3);
    header.u32(24, static_cast<std::uint32_t>(records.size()));
    std::vector<std::uint8_t> payload = header.bytes();
    for (auto const& r : records) append(payload, r);

    if (!same_points_in_next_event_) {
        previous_fingers_ = fingers;
        previous_reported_touch_.assign(fingers.size(), 1);
        previous_finger_count_ = n;
        previous_finger_time_ = fingertime;
    }
    return payload;
}

void injector_1012::InjectEventType(std::int32_t type, std::int32_t subtype, std::int32_t begend,
                                    std::uint64_t actiontime, std::uint64_t fingertime,
                                    std::vector<touch_point> const& fingers, std::int32_t state,
                                    std::int32_t swipemask, std::int32_t motion, double dx, double dy, double progress,
                                    double vx, double vy, double cx, double cy) {
    std::int32_t const effective = subtype == 8 && begend != 0 ? 7 : subtype;
    event_record record;
    hvx::platform::input::point at{0, 0};
    if (auto* s = sink()) {
        if (auto p = s->pointer()) at = *p;
    }
    record.integer(53, 0);
    record.integer(54, 0);
    record.integer(55, type);
    record.floats(56, {static_cast<float>(at.x), static_cast<float>(at.y)});
    record.floats(57, {0.0f, 0.0f});
    record.integer64(58, actiontime);
    record.integer(59, 0x100);
    record.integer(51, 0);
    record.integer(52, 0);
    record.integer(106, 0);
    record.integer(107, 0);

    bool const without_payload =
        type == 29 && (effective == 5 || effective == 6 || effective == 8 || effective == 16 || effective == 22);
    std::int64_t gesture_phase = 0;
    if (!without_payload) {
        record.raw(109, digitizer_payload(type, effective, begend, fingertime, fingers, state, motion, dx, dy, progress,
                                          cx, cy, gesture_phase));
    }

    double const n = natural_ ? -1.0 : 1.0;
    auto f = [](double v) { return static_cast<float>(v); };
    if (type > 29 || effective == 16) {
        record.integer(110, effective);
        record.integer(111, 0);
        record.integer(112, 0);
        record.integer(115, swipemask);
        record.integer(123, static_cast<std::int16_t>(motion));
        record.integer(132, state);
        record.integer(133, without_payload ? 0 : static_cast<std::int32_t>(gesture_phase));
        record.integer(134, state);
        if (type == 31) {
            bool const flip = motion == 9;
            record.floats(124, {f(flip ? -progress : progress)});
            record.floats(125, {f(dx)});
            record.floats(126, {f(dy)});
            record.floats(129, {f(flip ? -vx : vx)});
            record.floats(130, {f(flip ? -vy : vy)});
            record.floats(131, {0.0f});
            record.integer(136, 0);
            record.integer(138, 1);
        } else {
            double const twice = motion == 2 ? -1.0 : 1.0;
            record.floats(124, {f(progress * n * twice)});
            record.floats(125, {f(dx * n)});
            record.floats(126, {f(dy * n * twice)});
            record.floats(129, {f(state == 4 ? vx * n : 0.0)});
            record.floats(130, {f(state == 4 ? vy * n : 0.0)});
            record.floats(131, {0.0f});
            record.integer(136, natural_ ? 1 : 0);
            record.integer(138, 3);
        }
    } else if (type == 29) {
        record.integer(110, begend != 0 ? begend : subtype);
        record.integer(111, 0);
        record.integer(112, 0);
        if (begend != 0) {
            record.integer(117, effective);
        } else if (subtype == 5) {
            record.floats(114, {f(180.0 * dy / pi)});
        } else if (subtype == 8) {
            record.floats(113, {f(dx)});
        } else if (subtype == 6) {
            record.floats(118, {f(dx * n)});
            record.floats(119, {f(dy * n)});
        }
        record.integer(132, begend == 0 && effective != 0 ? state : 0);
        record.integer(133, 0);
        if (subtype == 6 && begend == 0) record.integer(135, natural_ ? 1 : 0);
    }
    post(record.bytes());
    injector::InjectEventType(type, subtype, begend, actiontime, fingertime, fingers, state, swipemask, motion, dx, dy,
                              progress, vx, vy, cx, cy);
}

void injector_1012::InjectZoom(std::uint64_t actiontime, std::uint64_t fingertime,
                               std::vector<touch_point> const& fingers, std::int32_t state, std::int32_t swipemask,
                               double scale_factor, double cx, double cy) {
    InjectEventType(29, 8, 0, actiontime, fingertime, fingers, state, swipemask, 3, scale_factor, 0, 0, 0, 0, cx, cy);
}

void injector_1012::InjectRotate(std::uint64_t actiontime, std::uint64_t fingertime,
                                 std::vector<touch_point> const& fingers, std::int32_t state, std::int32_t swipemask,
                                 double rotation, double cx, double cy) {
    InjectEventType(29, 5, 0, actiontime, fingertime, fingers, state, swipemask, 4, 0, rotation, 0, 0, 0, cx, cy);
}

void injector_1013::injectNotificationCenterToggle() {
    debug("There is no notification center to toggle on this desktop\n");
}

bool injector_1300::isNotificationCenterOpen() { return injector::isNotificationCenterOpen(); }

// --- versions and the factory ----------------------------------------------------------------

bool parseMajorVersion(std::string const& text, int* major, int* minor, int* patch) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, '.')) parts.push_back(part);
    if (parts.empty()) return false;
    int* outputs[] = {major, minor, patch};
    for (std::size_t i = 0; i < 3; ++i) {
        if (!outputs[i]) continue;
        *outputs[i] = i < parts.size() ? std::atoi(parts[i].c_str()) : 0;
    }
    return true;
}

std::string system_version_util::OSVersionString() {
    std::function<std::string()> source;
    {
        std::lock_guard lock(version_mutex());
        source = version_source();
    }
    return source ? source() : std::string("13.0");
}

std::uint32_t system_version_util::packedOSVersion() {
    {
        std::lock_guard lock(version_mutex());
        if (cached_packed()) return *cached_packed();
    }
    std::string const text = OSVersionString();
    int major = 0, minor = 0;
    std::uint32_t packed = 0x100800;
    if (!text.empty() && text.find_first_not_of("0123456789.") == std::string::npos &&
        parseMajorVersion(text, &major, &minor, nullptr) && major > 0) {
        packed = static_cast<std::uint32_t>((major / 10) << 20 | (major % 10) << 16 | (minor / 10) << 12 |
                                            (minor % 10) << 8);
    }
    std::lock_guard lock(version_mutex());
    cached_packed() = packed;
    return packed;
}

std::string system_version_util::getOSVersionStringLEGACY() {
    std::uint32_t const packed = packedOSVersion();
    int const major = static_cast<int>(((packed >> 20) & 0xF) * 10 + ((packed >> 16) & 0xF));
    int const minor = static_cast<int>(((packed >> 12) & 0xF) * 10 + ((packed >> 8) & 0xF));
    return std::to_string(major * 10 + minor);
}

void system_version_util::set_version_source(std::function<std::string()> source) {
    std::lock_guard lock(version_mutex());
    version_source() = std::move(source);
    cached_packed().reset();
}

std::unique_ptr<injector> injector_factory::newInjectorWithUnit(double unit, double width, double height) {
    std::uint32_t const packed = system_version_util::packedOSVersion();
    if (packed >= 0x130000) return std::make_unique<injector_1300>(unit, width, height);
    if (packed >= 0x101300) return std::make_unique<injector_1013>(unit, width, height);
    return nullptr;
}

}  // namespace hvx::gestures
