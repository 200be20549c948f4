// The agent's action engine: made at start-up with its executors in the
// agent's fixed order, released when the agent's life ends.
#pragma once

#include "agent/actions/provider_executor.h"
#include "agent/core/active_core.h"
#include "agent/core/provider_link.h"

#include <memory>

namespace hvx {

// Starts a provider role over a provider link of its own.
hvx::action_engine::provider_starter provider_link_starter(provider_launcher launcher);

// Creates the engine singleton and registers the executors; destroying the
// result releases the engine and every executor with it.
std::unique_ptr<core_service> create_action_engine(provider_launcher launcher = provider_launcher::standard());

}  // namespace hvx
