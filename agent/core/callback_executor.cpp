// The callback executor.
#include "agent/core/callback_executor.h"

namespace hvx::action_engine {

// Calls the record's function before returning, on the caller's thread; params that accept turns
// down give false.
bool callback_executor::perform(action_params const& params) {
    auto const* record = accept<callback_params>(params);
    if (!record) return false;
    if (record->callback) record->callback();
    return true;
}

}  // namespace hvx::action_engine
