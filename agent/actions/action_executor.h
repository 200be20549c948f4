// The base of the action engine's executors: each serves one action type and
// performs the actions of that type from the record the engine hands it.
#pragma once

#include "agent/actions/action_params.h"

#include <cstdint>

namespace hvx::action_engine {

// The action type numbers and the executors that serve them.
enum action_type : std::int32_t {
    callback_action = 0,        // callback_executor
    mouse_input_action = 1,     // mouse_input_generator
    keyboard_macro_action = 2,  // keyboard_macro_generator
    keyboard_input_action = 3,  // keyboard_input_generator
    unicode_action = 4,         // unicode_generator
    scroll_action = 5,          // scroll_generator
    app_launch_action = 6,      // app_launch_executor
    wheel_switch_action = 7,    // wheel_switch_executor
    system_control_action = 8,  // system_control_executor
    provider_action = 9,        // provider_executor
    external_action = 10,       // external_executor
};

class action_executor {
public:
    virtual ~action_executor() = default;
    virtual std::int32_t type() const = 0;
    // True when the action was carried out or accepted. Runs under the
    // engine's lock: it must not call the engine.
    virtual bool perform(action_params const& params) = 0;

protected:
    // The record as the executor's own class, or null for an empty record or
    // one of another class: then the executor does nothing and answers false.
    template <class record>
    static record const* accept(action_params const& params) {
        if (params.is_empty()) return nullptr;
        return dynamic_cast<record const*>(&params);
    }
};

}  // namespace hvx::action_engine
