// System-control, unicode, webcam-preview, wheel-switch and scroll triggers.
#include "agent/actions/triggers/control_triggers.h"

#include "common/util/log.h"

#include <cerrno>
#include <cstdlib>

namespace hvx::devices {
namespace {

namespace ae = hvx::action_engine;

char const* command_name(std::int32_t command) {
    // "lauguage" is the system's own spelling of its log line.
    static char const* const names[] = {"brightness up", "brightness down", "minimize window", "maximize window",
                                        "input lauguage", "lock",           "sleep",           "shut down"};
    return command >= 0 && command <= 7 ? names[command] : "";
}

char const* preview_name(std::int32_t command) {
    static char const* const names[] = {"rerazu preview show", "rerazu preview hide", "rerazu preview close"};
    return command >= 0 && command <= 2 ? names[command] : "";
}

char const* kind_word(std::int32_t kind) { return kind == 0 ? "apps" : kind == 1 ? "tabs" : ""; }
char const* direction_word(std::int32_t direction) {
    return direction == 0 ? "next" : direction == 1 ? "previous" : "";
}
char const* side_word(std::int32_t direction) { return direction == 0 ? "left" : direction == 1 ? "right" : ""; }

}  // namespace

bool system_control_trigger::on_press() {
    if (command_ >= 0 && command_ <= 7) {
        ae::system_params params;
        params.command = command_;
        if (execute_action(ae::system_control_action, params)) return true;
    }
    hvx::util::log_error("[system_control_trigger] Failed to trigger: %s\n", command_name(command_));
    return false;
}

unicode_trigger::unicode_trigger(std::vector<std::vector<std::string>> const& code_points) {
    for (auto const& list : code_points) {
        if (list.empty()) {
            hvx::util::log_error("[unicode_trigger] empty code points\n");
            texts_.clear();
            return;
        }
        std::u16string text;
        for (auto const& point : list) {
            char* end = nullptr;
            errno = 0;
            unsigned long const value = std::strtoul(point.c_str(), &end, 16);
            if (end == point.c_str() || errno == ERANGE || value > 0x10FFFF) {
                hvx::util::log_error("[unicode_trigger] invalid code point: %s\n", point.c_str());
                texts_.clear();
                return;
            }
            // Surrogate values pass on purpose: a list may give a pair as two
            // code points. The desktop leaves out a unit without its partner.
            if (value >= 0x10000) {
                unsigned long const v = value - 0x10000;
                text.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
                text.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
            } else {
                text.push_back(static_cast<char16_t>(value));
            }
        }
        texts_.push_back(std::move(text));
    }
}

bool unicode_trigger::on_press() {
    for (auto const& text : texts_) {
        ae::unicode_params params;
        params.text = text;
        if (execute_action(ae::unicode_action, params)) continue;
        std::string shown;
        for (char16_t unit : text) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "%s%04X", shown.empty() ? "" : " ", static_cast<unsigned>(unit));
            shown += buffer;
        }
        hvx::util::log_error("[unicode_trigger] failed to trigger on press action with unicode: %s\n", shown.c_str());
        return false;
    }
    return true;
}

bool rerazu_preview_trigger::on_press() {
    if (command_ >= 0 && command_ <= 2) {
        ae::external_params params;
        params.command = command_;
        if (execute_action(ae::external_action, params)) return true;
    }
    hvx::util::log_error("[rerazu_preview_trigger] Failed to trigger %s action\n", preview_name(command_));
    return false;
}

wheel_switch_trigger::~wheel_switch_trigger() {
    bool released = false;
    if (kind_ >= 0 && kind_ <= 1) {
        ae::switch_params params;
        params.kind = kind_;
        params.step = ae::switch_params::hold_inactive;
        released = execute_action(ae::wheel_switch_action, params);
    }
    if (!released) hvx::util::log_error("[wheel_switch_trigger] Failed to release holding action\n");
}

void wheel_switch_trigger::set_holding_mode(bool active) {
    if (kind_ >= 0 && kind_ <= 1) {
        ae::switch_params params;
        params.kind = kind_;
        params.step = active ? ae::switch_params::hold_active : ae::switch_params::hold_inactive;
        if (execute_action(ae::wheel_switch_action, params)) return;
    }
    hvx::util::log_error("[wheel_switch_trigger] Failed to change switch %s holding action mode: %s\n",
                         kind_word(kind_), active ? "active" : "inactive");
}

bool wheel_switch_trigger::on_press() {
    if (kind_ >= 0 && kind_ <= 1 && direction_ >= 0 && direction_ <= 1) {
        ae::switch_params params;
        params.kind = kind_;
        params.step = direction_;
        if (execute_action(ae::wheel_switch_action, params)) return true;
    }
    hvx::util::log_error("[wheel_switch_trigger] Failed to perform %s switch: %s\n", kind_word(kind_),
                         direction_word(direction_));
    return false;
}

scroll_trigger::scroll_trigger(std::int32_t direction, bool legacy)
    : legacy_(legacy), repeated_(false), speed_(0), direction_(direction) {}

scroll_trigger::scroll_trigger(std::int32_t direction, std::uint8_t speed, bool legacy)
    : legacy_(legacy), repeated_(true), speed_(speed), direction_(direction) {}

scroll_trigger::~scroll_trigger() { on_release(); }

bool scroll_trigger::on_press() {
    pressed_ = repeated_;
    if (direction_ >= 0 && direction_ <= 1) {
        ae::scroll_params params;
        params.mode = repeated_ ? ae::scroll_params::start : ae::scroll_params::single_step;
        params.direction = direction_;
        params.speed = speed_;
        params.legacy = legacy_;
        if (execute_action(ae::scroll_action, params)) return true;
    }
    hvx::util::log_error("[scroll_trigger] Failed to press %s %s %s with speed: %d\n", repeated_ ? "repeated" : "single",
                         legacy_ ? "legacy scroll" : "scroll", side_word(direction_), speed_);
    return false;
}

bool scroll_trigger::on_release() {
    if (!pressed_) return false;
    pressed_ = false;
    if (direction_ >= 0 && direction_ <= 1) {
        ae::scroll_params params;
        params.mode = ae::scroll_params::stop;
        params.direction = direction_;
        params.speed = speed_;
        params.legacy = legacy_;
        if (execute_action(ae::scroll_action, params)) return false;
    }
    hvx::util::log_error("[scroll_trigger] Failed to release %s %s with speed: %d\n",
                         legacy_ ? "legacy scroll" : "scroll", side_word(direction_), speed_);
    return false;
}

}  // namespace hvx::devices
