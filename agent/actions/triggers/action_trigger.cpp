// The simple triggers.
#include "agent/actions/triggers/action_trigger.h"

#include "common/util/log.h"

namespace hvx::devices {
namespace {

namespace ae = hvx::action_engine;

char const* launch_word(std::int32_t kind) {
    switch (kind) {
        case 0: return "application";
        case 1: return "file";
        case 2: return "folder";
        case 3: return "url";
        default: return "";
    }
}

char const* button_word(std::int32_t button) {
    switch (button) {
        case 0: return "middle";
        case 1: return "back";
        case 2: return "forward";
        default: return "";
    }
}

}  // namespace

bool execute_action(std::int32_t type, ae::action_params const& params) {
    auto* engine = ae::action_engine::instance();
    return engine && engine->execute(type, params);
}

std::string join_texts(std::vector<std::string> const& texts, char const* separator) {
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) joined += separator;
        joined += texts[i];
    }
    return joined;
}

app_launch_trigger::app_launch_trigger(std::int32_t kind, std::vector<std::string> arguments)
    : kind_(kind), arguments_(std::move(arguments)) {}

bool app_launch_trigger::on_press() {
    if (kind_ >= 0 && kind_ <= 3) {
        ae::launch_params params;
        params.kind = kind_;
        params.arguments = arguments_;
        if (execute_action(ae::app_launch_action, params)) return true;
    }
    hvx::util::log_error("[app_launch_trigger] Failed to trigger %s launch action: %s\n", launch_word(kind_),
                         join_texts(arguments_, " + ").c_str());
    return false;
}

button_trigger::~button_trigger() {
    if (pressed_) on_release();
}

bool button_trigger::on_press() {
    pressed_ = true;
    if (button_ >= 0 && button_ <= 2) {
        ae::button_params params;
        params.state = 0;
        params.button = button_;
        if (execute_action(ae::mouse_input_action, params)) return true;
    }
    hvx::util::log_error("[button_trigger] Failed to trigger on press action for %s button\n", button_word(button_));
    return false;
}

bool button_trigger::on_release() {
    pressed_ = false;
    if (button_ >= 0 && button_ <= 2) {
        ae::button_params params;
        params.state = 1;
        params.button = button_;
        if (execute_action(ae::mouse_input_action, params)) return true;
    }
    hvx::util::log_error("[button_trigger] Failed to trigger on release action for %s button\n",
                         button_word(button_));
    return false;
}

bool callback_trigger::on_press() {
    ae::callback_params params;
    params.callback = callback_;
    bool const done = execute_action(ae::callback_action, params);
    if (!done) hvx::util::log_error("[callback_trigger] Failed to trigger callback action\n");
    return done;
}

}  // namespace hvx::devices
