// The action engine's table of executors.
#include "agent/actions/action_engine.h"

namespace hvx::action_engine {

action_engine::~action_engine() {
    std::lock_guard guard(mutex_);
    executors_.clear();
}

std::pair<std::int32_t, bool> action_engine::add_executor(std::unique_ptr<action_executor>& executor) {
    if (!executor) return {0, false};
    auto const type = executor->type();
    std::lock_guard guard(mutex_);
    auto [at, inserted] = executors_.try_emplace(type);
    if (inserted) at->second = std::move(executor);
    return {type, inserted};
}

bool action_engine::remove_executor(std::int32_t type) {
    std::lock_guard guard(mutex_);
    return executors_.erase(type) > 0;
}

std::vector<std::int32_t> action_engine::action_types() const {
    std::lock_guard guard(mutex_);
    std::vector<std::int32_t> types;
    types.reserve(executors_.size());
    for (auto const& [type, executor] : executors_) types.push_back(type);
    return types;
}

bool action_engine::execute(std::int32_t type, action_params const& params) {
    std::lock_guard guard(mutex_);
    auto at = executors_.find(type);
    if (at == executors_.end()) return false;
    return at->second->perform(params);
}

}  // namespace hvx::action_engine
