// The process-wide action engine: every action a device control is bound to
// runs through the executor registered for its action type, one action at a
// time, on the caller's thread.
#pragma once

#include "agent/actions/action_executor.h"
#include "common/util/singleton.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace hvx::action_engine {

class action_engine : public hvx::util::singleton<action_engine, action_engine> {
public:
    action_engine() = default;
    // Destroys the executors under the lock.
    ~action_engine() override;

    // Takes the executor when its type is free: (type, true). When the type is
    // taken, the first executor stays and the caller keeps this one:
    // (type, false). A null pointer gives (0, false).
    std::pair<std::int32_t, bool> add_executor(std::unique_ptr<action_executor>& executor);
    bool remove_executor(std::int32_t type);
    // Ascending.
    std::vector<std::int32_t> action_types() const;
    // The executor's answer; false when no executor serves the type. The lock
    // is held for the whole action, so actions of all types run one at a time.
    bool execute(std::int32_t type, action_params const& params);

private:
    mutable std::mutex mutex_;
    std::map<std::int32_t, std::unique_ptr<action_executor>> executors_;
};

}  // namespace hvx::action_engine
