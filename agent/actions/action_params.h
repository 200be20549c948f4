// The parameter records of the action engine: a trigger fills one on its
// stack and hands it to the engine by reference; the executor of the action
// type recognises its own record class at run time and never keeps it.
#pragma once

#include "common/util/strings.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hvx::action_engine {

class action_params {
public:
    virtual ~action_params() = default;
    // An executor performs nothing for an empty record. Every record of the
    // agent is a real one; the query exists for records that carry nothing.
    virtual bool is_empty() const { return false; }
};

// Action type 0: run one function.
class callback_params : public action_params {
public:
    std::function<void()> callback;  // may be empty
};

// Action type 1: a mouse button.
class button_params : public action_params {
public:
    enum button_type : std::int32_t { middle = 0, back = 1, forward = 2 };

    std::int32_t state = 0;  // 0 pressed, anything else released
    std::int32_t button = middle;
};

// Action types 3 and 9: a key combination, by key names.
class input_params : public action_params {
public:
    std::int32_t state = 0;  // 0 pressed, anything else released
    std::vector<std::string> keys;
};

// One step of a macro: a key going down or up, or a pause.
struct macro_step {
    struct key_event {
        bool pressed = false;
        hvx::util::utf8_validation key;
    };
    std::optional<key_event> key;
    std::optional<std::uint64_t> pause_ms;
};

// Action type 2: a macro, run after the call returns.
class macro_params : public action_params {
public:
    std::vector<macro_step> steps;
};

// Action type 4: text to type.
class unicode_params : public action_params {
public:
    std::u16string text;
};

// Action type 5: horizontal scrolling.
class scroll_params : public action_params {
public:
    enum mode_type : std::int32_t { start = 0, stop = 1, single_step = 2 };

    std::int32_t mode = stop;    // 0 start continuous, 2 one step, anything else stop
    std::int32_t direction = 0;  // 0 left, 1 right
    std::uint8_t speed = 50;     // 50 is neutral
    bool legacy = false;
};

// Action type 6: open an application, a file, a folder or a URL.
class launch_params : public action_params {
public:
    enum kind_type : std::int32_t { application = 0, file = 1, folder = 2, url = 3 };

    std::int32_t kind = application;
    std::vector<std::string> arguments;
};

// Action type 7: a step of application or tab switching.
class switch_params : public action_params {
public:
    enum kind_type : std::int32_t { applications = 0, tabs = 1 };
    enum step_type : std::int32_t { next = 0, previous = 1, hold_active = 2, hold_inactive = 3 };

    std::int32_t kind = applications;
    std::int32_t step = next;
};

// Action type 8: a window or system command.
class system_params : public action_params {
public:
    enum command_type : std::int32_t {
        brightness_up = 0,
        brightness_down = 1,
        minimize_window = 2,
        maximize_window = 3,
        switch_input_language = 4,
        lock = 5,
        sleep = 6,
        shut_down = 7,
    };

    std::int32_t command = brightness_up;
};

// Action type 9: keep or release the meeting-integration provider for a device
// or trigger.
class provider_params : public action_params {
public:
    enum operation_type : std::int32_t { register_trigger = 0, unregister_trigger = 1 };

    std::int32_t operation = register_trigger;
    std::string device_id;
};

// Action type 9: one control of a meeting application.
class meeting_params : public action_params {
public:
    enum app_type : std::int32_t { automatic = 0, zoom = 1, teams = 2 };

    std::int32_t app = automatic;
    // 0 microphone, 1 camera, 2 recording, 3 sharing, 4 chat, 5 raised hand,
    // 6 leave, 7 accept call, 8 decline call.
    std::int32_t control = 0;
};

// Action type 10: the user interface's webcam preview.
class external_params : public action_params {
public:
    enum command_type : std::int32_t { show = 0, hide = 1, close = 2 };

    std::int32_t command = show;
};

}  // namespace hvx::action_engine
