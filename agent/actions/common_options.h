// The action assigned to one device control, as the Vexo option classes keep
// it: the action type with its parameter records, the gesture, multi-click
// and presenter-highlight settings and the haptic waveform played after it.
// Plain values: copy, move and comparison go member by member. The
// conversions from and to the protocol messages of the device schema join
// these records with the option classes; here are the ones the triggers need.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hvx::protocol::graphics {
class GlarionParams;
}

namespace hvx::devices::common_options {

// The numbering of hvx.protocol.devices.BackendAction, except that 37 is the
// microphone-mute toggle and 38 the camera toggle (the protocol has them the
// other way round).
enum action_type : std::int32_t {
    ACTION_DEFAULT = 0,
    ACTION_DO_NOTHING = 1,
    ACTION_BACK = 2,
    ACTION_FORWARD = 3,
    ACTION_MACRO = 4,
    ACTION_KEYSTROKE = 5,
    ACTION_MIDDLE_BUTTON = 6,
    ACTION_SHIFT_WHEEL_MODE = 7,
    ACTION_PRECISION_MODE = 8,
    ACTION_CHANGE_POINTER_SPEED = 9,
    ACTION_BRIGHTNESS_UP = 10,
    ACTION_BRIGHTNESS_DOWN = 11,
    ACTION_APP_EXPOSE = 12,
    ACTION_SETTINGS = 13,
    ACTION_LAUNCHPAD = 14,
    ACTION_SHOW_HIDE_DESKTOP = 15,
    ACTION_MISSION_CONTROL = 16,
    ACTION_LAUNCH_CALCULATOR = 17,
    ACTION_OPEN_APPLICATION = 18,
    ACTION_OPEN_FILE = 19,
    ACTION_OPEN_FOLDER = 20,
    ACTION_OPEN_URL = 21,
    ACTION_DICTATION = 22,
    ACTION_INPUT_LANGUAGE = 23,
    ACTION_MAXIMIZE_WINDOW = 24,
    ACTION_MINIMIZE_WINDOW = 25,
    ACTION_DO_NOT_DISTURB = 26,
    ACTION_LOCK = 27,
    ACTION_SLEEP = 28,
    ACTION_SHUT_DOWN = 29,
    ACTION_SWITCH_APPS = 30,
    ACTION_SCROLL = 31,
    ACTION_UNICODE = 32,
    ACTION_GLARION = 33,
    ACTION_GLARION_CHANGE_EFFECT = 34,
    ACTION_RERAZU_PREVIEW = 35,
    ACTION_MEETING = 36,
    ACTION_TOGGLE_MIC_MUTE = 37,
    ACTION_TOGGLE_CAMERA = 38,
    ACTION_GESTURE_KEYSTROKE = 39,
    ACTION_GESTURE_PAN = 40,
    ACTION_GESTURE_ZOOM_ROTATE = 41,
    ACTION_GESTURE_VOLUME_CONTROL = 42,
    ACTION_WHEEL_HORIZONTAL = 43,
    ACTION_WHEEL_KEYSTROKE = 44,
    ACTION_WHEEL_BRIGHTNESS = 45,
    ACTION_WHEEL_SWITCH_APPS = 46,
    ACTION_WHEEL_SWITCH_TABS = 47,
    ACTION_MULTI_CLICK = 48,
    ACTION_START_PRESENTATION = 49,
    ACTION_STOP_PRESENTATION = 50,
    ACTION_BLANK_SCREEN = 51,
    ACTION_SMART_ZOOM = 52,
};

struct url_params {
    std::string url;
    std::optional<std::string> app;  // the application that opens it
    std::vector<std::string> flags;
    bool operator==(url_params const&) const = default;
};

struct meeting_params {
    std::uint32_t app = 0;      // 0 the Zoom client, 1 Microsoft Teams
    std::uint32_t control = 0;  // 0 to 8
    bool operator==(meeting_params const&) const = default;
};

struct keystroke_params {
    std::vector<std::string> keys;
    std::optional<std::string> keystroke_id;  // a preset's name
    bool operator==(keystroke_params const&) const = default;
};

struct macro_action {
    struct key_event {
        std::string name;
        bool press = false;
        bool operator==(key_event const&) const = default;
    };
    std::optional<key_event> key;
    std::optional<std::uint64_t> pause;  // milliseconds
    bool operator==(macro_action const&) const = default;
};

struct macro_params {
    std::vector<macro_action> actions;
    std::optional<std::string> macro_id;  // a preset's name
    bool operator==(macro_params const&) const = default;
};

struct scroll_params {
    std::uint32_t scrolling_speed = 0;
    std::uint32_t direction = 0;  // 0 left, 1 right
    std::optional<bool> legacy;
    bool operator==(scroll_params const&) const = default;
};

using code_point_lists = std::vector<std::vector<std::string>>;

// What a gesture direction and a press kind of a multi-click control carry
// alike: one action of their own.
struct slot_base {
    action_type type = ACTION_DO_NOTHING;
    std::optional<url_params> url;
    std::optional<std::string> path;
    std::optional<meeting_params> meeting;
    std::optional<std::uint32_t> rerazu_preview;
    std::optional<bool> switch_apps;
    std::optional<macro_params> macro;
    std::optional<keystroke_params> keystroke;
    std::optional<code_point_lists> unicode;
    bool operator==(slot_base const&) const = default;
};

// One gesture direction.
struct slot_action : slot_base {
    std::optional<std::uint64_t> action_duration;  // ms
    std::optional<std::uint64_t> pause_duration;   // ms
    bool operator==(slot_action const&) const = default;
};

// One press kind of a multi-click control.
struct click_action : slot_base {
    struct auto_repeat_settings {
        std::optional<std::uint64_t> initial_delay;  // ms
        std::optional<std::uint64_t> interval;       // ms
        bool operator==(auto_repeat_settings const&) const = default;
    };
    std::optional<scroll_params> scroll;
    std::optional<auto_repeat_settings> auto_repeat;
    std::optional<std::uint64_t> long_press_threshold;  // ms
    std::optional<std::uint64_t> double_press_timeout;  // ms
    bool operator==(click_action const&) const = default;
};

struct gestures_settings {
    std::optional<slot_action> left, right, up, down, click;
    std::optional<std::string> gesture_id;  // a preset's name
    std::optional<bool> is_direction_locked;
    bool operator==(gestures_settings const&) const = default;
};

struct multi_click_settings {
    std::optional<click_action> single_press, long_press, double_press;
    std::optional<std::string> click_id;
    bool operator==(multi_click_settings const&) const = default;
};

enum glarion_effect : std::int32_t { glarion_none = 0, glarion_vignette = 1, glarion_magnifier = 2, glarion_laser = 3 };

struct glarion_effect_params {
    std::optional<float> size;
    std::optional<std::uint32_t> color;
    std::optional<std::uint32_t> secondary_color;
    std::optional<bool> cursor_control;
    std::optional<bool> freeze;
    bool operator==(glarion_effect_params const&) const = default;
};

struct glarion_settings {
    struct misc_features {
        std::optional<bool> recenter_effect;
        bool operator==(misc_features const&) const = default;
    };
    std::optional<glarion_effect> current_effect;
    std::optional<std::vector<glarion_effect>> selected_effects;
    std::optional<misc_features> misc;
    std::optional<glarion_effect_params> vignette, magnifier, laser;
    bool operator==(glarion_settings const&) const = default;
};

// A device waveform id; 0xFF means no waveform.
using haptic_waveform = std::uint8_t;
inline constexpr haptic_waveform no_waveform = 0xFF;

struct action_state {
    action_type type = ACTION_DEFAULT;
    std::optional<url_params> url;
    std::optional<std::string> path;
    std::optional<meeting_params> meeting;
    std::optional<std::uint32_t> rerazu_preview;
    std::optional<bool> switch_apps;
    std::optional<macro_params> macro;
    std::optional<keystroke_params> keystroke;
    std::optional<gestures_settings> gestures;
    std::optional<code_point_lists> unicode;
    std::optional<scroll_params> scroll;
    std::optional<multi_click_settings> multi_click;
    std::optional<glarion_settings> glarion;
    std::optional<haptic_waveform> haptic;
    bool operator==(action_state const&) const = default;
};

// The action of one thumb-wheel direction, as the thumb-wheel controller keeps
// it: for ACTION_WHEEL_KEYSTROKE the keystrokes of turning up and down.
struct thumb_wheel_action {
    struct wheel_keystrokes {
        std::optional<keystroke_params> up, down;
        bool operator==(wheel_keystrokes const&) const = default;
    };
    action_type type = ACTION_DEFAULT;
    std::optional<bool> legacy;  // ACTION_WHEEL_HORIZONTAL by the scroll triggers
    std::optional<wheel_keystrokes> keystrokes;
    std::optional<haptic_waveform> haptic;
    bool operator==(thumb_wheel_action const&) const = default;
};

// The actions that consume the control's raw pointer movement while it is
// held: the presenter highlight and the four gesture actions.
bool needs_raw_xy(action_type type);

// 1, 2 and 3 stay; every other number is none.
glarion_effect to_glarion_effect(std::int32_t protocol_effect);
void fill_proto_glarion_params(glarion_settings const& settings, hvx::protocol::graphics::GlarionParams& params);
hvx::protocol::graphics::GlarionParams to_proto_glarion_params(glarion_settings const& settings);
// The effect after the current one in the selected effects, wrapping to the
// first; none without selected effects.
std::int32_t next_glarion_effect(hvx::protocol::graphics::GlarionParams const& params);

// Fill in what the target lacks from the source.
void merge_multi_click(std::optional<multi_click_settings> const& source, std::optional<multi_click_settings>& target);
void merge_glarion_settings(glarion_settings const& source, glarion_settings& target);

}  // namespace hvx::devices::common_options
