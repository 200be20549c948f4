// The parameter records of the action engine: a trigger fills one on its
// stack and hands it to the engine by reference; the executor of the action
// type recognises its own record class at run time and never keeps it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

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

// Action type 9: keep or release the meeting-integration provider for a device
// or trigger.
class provider_params : public action_params {
public:
    enum operation_type : std::int32_t { register_trigger = 0, unregister_trigger = 1 };

    std::int32_t operation = register_trigger;
    std::string device_id;
};

// The records of the input, launch, switch, system, meeting and webcam-preview
// actions join these with their executors.

}  // namespace hvx::action_engine
