// The input event tracker on the desktop's event tap; see input_event_tracker.h.
#include "provider/input_tracker/input_event_tracker.h"

#include "common/util/log.h"
#include "common/util/thread_start.h"
#include "platform/files.h"
#include "platform/input/event_tap.hpp"
#include "platform/queries/window_system.h"

#include <atomic>
#include <future>
#include <string>

namespace hvx::input_tracker {
namespace {

namespace tap_type = hvx::platform::input::tap_type;
using hvx::platform::input::tap_mask_bit;

// The modifier flag that a flags-changed event of the key code reports.
std::uint64_t modifier_flag(std::uint16_t key_code) {
    switch (key_code) {
        case 56: case 60: return 0x20000;   // shift
        case 57: return 0x10000;            // alpha shift (Caps Lock)
        case 58: case 61: return 0x80000;   // alternate
        case 59: case 62: return 0x40000;   // control
        case 63: return 0x800000;           // secondary function
        case 54: case 55: return 0x100000;  // command
        default: return 0;
    }
}

// A tap thread has been refused since the last one started: the refusal is told once a spell.
std::atomic<bool> tap_thread_refused{false};

std::int32_t button_number(std::int64_t quartz_number) {
    return quartz_number >= 0 && quartz_number <= 4 ? static_cast<std::int32_t>(quartz_number) + 1 : 6;
}

}  // namespace

std::uint64_t input_event_tracker_osx::event_mask(bool keyboard, bool mouse, std::uint32_t mouse_selection) {
    std::uint64_t mask = 0;
    if (keyboard) mask |= tap_mask_bit(tap_type::key_down) | tap_mask_bit(tap_type::key_up) |
                          tap_mask_bit(tap_type::flags_changed);
    if (mouse) {
        if (mouse_selection & track_mouse_moved) mask |= tap_mask_bit(tap_type::mouse_moved);
        if (mouse_selection & track_scroll_wheel) mask |= tap_mask_bit(tap_type::scroll_wheel);
        if (mouse_selection & track_mouse_buttons) {
            for (int type : {tap_type::left_mouse_down, tap_type::left_mouse_up, tap_type::right_mouse_down,
                             tap_type::right_mouse_up, tap_type::other_mouse_down, tap_type::other_mouse_up}) {
                mask |= tap_mask_bit(type);
            }
        }
    }
    return mask;
}

std::unique_ptr<input_event_tracker_osx> input_event_tracker_osx::create(keyboard_callback keyboard,
                                                                         mouse_callback mouse,
                                                                         std::uint32_t mouse_selection) {
    std::unique_ptr<input_event_tracker_osx> tracker(new input_event_tracker_osx());
    tracker->keyboard_ = std::move(keyboard);
    tracker->mouse_ = std::move(mouse);
    tracker->start(mouse_selection);
    return tracker;
}

void input_event_tracker_osx::start(std::uint32_t mouse_selection) {
    if (!hvx::platform::desktop::windows().accessibility_trusted()) {
        hvx::util::log_error(
            "[input_event_tracker_osx] Accessibility permissions are not granted, input event tracking is disabled\n");
        return;
    }
    auto const mask = event_mask(static_cast<bool>(keyboard_), static_cast<bool>(mouse_), mouse_selection);
    if (mask == 0) return;
    tap_ = hvx::platform::input::current_tap_source().create_tap(
        mask, [this](hvx::platform::input::tap_event const& event) { on_event(event); });
    if (!tap_) {
        hvx::util::log_error("[input_event_tracker_osx] Failed to create tap event, check Accessibility permissions\n");
        return;
    }
    std::promise<void> ready;
    auto listening = ready.get_future();
    std::string refusal;
    bool const started = hvx::util::try_start_thread(
        thread_,
        [this, &ready] {
            hvx::platform::set_current_thread_name("input_event_tap");
            tap_->run([&ready] { ready.set_value(); });
        },
        &refusal);
    if (!started) {
        // A thread the system refuses (a task limit reached) leaves the tracker as a refused tap
        // does; the owner's next tracker asks again.
        tap_.reset();
        if (!tap_thread_refused.exchange(true)) {
            hvx::util::log_error(
                "[input_event_tracker_osx] No thread for the event tap (%s): input event tracking is disabled\n",
                refusal.c_str());
        }
        return;
    }
    tap_thread_refused.store(false);
    listening.wait();
}

input_event_tracker_osx::~input_event_tracker_osx() {
    if (thread_.joinable()) {
        tap_->stop();
        thread_.join();
    }
    tap_.reset();
    keyboard_ = nullptr;
    mouse_ = nullptr;
}

void input_event_tracker_osx::on_event(hvx::platform::input::tap_event const& event) {
    switch (event.type) {
        case tap_type::left_mouse_down:
        case tap_type::left_mouse_up:
        case tap_type::right_mouse_down:
        case tap_type::right_mouse_up:
        case tap_type::other_mouse_down:
        case tap_type::other_mouse_up: {
            if (!mouse_) return;
            mouse_event m;
            bool const down = event.type == tap_type::left_mouse_down || event.type == tap_type::right_mouse_down ||
                              event.type == tap_type::other_mouse_down;
            m.button = mouse_event::button_part{button_number(event.button_number), down};
            mouse_(m);
            return;
        }
        case tap_type::mouse_moved: {
            if (!mouse_ || (event.delta_x == 0 && event.delta_y == 0)) return;
            mouse_event m;
            m.move = mouse_event::move_part{static_cast<std::int32_t>(event.delta_x),
                                            static_cast<std::int32_t>(event.delta_y)};
            mouse_(m);
            return;
        }
        case tap_type::scroll_wheel: {
            if (!mouse_ || (event.scroll_axis1 == 0 && event.scroll_axis2 == 0)) return;
            mouse_event m;
            // Zero stays zero: no negative zero reaches the callback.
            float const second = event.scroll_axis2 == 0 ? 0.0f : -static_cast<float>(event.scroll_axis2);
            m.scroll = mouse_event::scroll_part{static_cast<float>(event.scroll_axis1), second};
            mouse_(m);
            return;
        }
        case tap_type::key_down:
        case tap_type::key_up:
        case tap_type::flags_changed: {
            if (!keyboard_) return;
            keyboard_event k;
            k.key_code = event.key_code;
            if (event.type == tap_type::flags_changed) {
                auto const flag = modifier_flag(event.key_code);
                k.pressed = flag != 0 && (event.flags & flag) != 0;
            } else {
                k.pressed = event.type == tap_type::key_down;
            }
            keyboard_(k);
            return;
        }
        case tap_type::tap_disabled_by_timeout:
            tap_->enable();
            return;
        default:
            return;
    }
}

}  // namespace hvx::input_tracker
