// The agent core's executor of action type 0: runs the function a trigger
// hands it in a callback record.
#pragma once

#include "agent/actions/action_executor.h"

namespace hvx::action_engine {

class callback_executor : public action_executor {
public:
    std::int32_t type() const override { return callback_action; }
    // True for every callback record, also one without a function.
    bool perform(action_params const& params) override;
};

}  // namespace hvx::action_engine
