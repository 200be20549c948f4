// The agent's action engine and the order of its executors.
#include "agent/core/agent_action_engine.h"

#include "agent/actions/action_engine.h"
#include "agent/actions/executors/app_launch_executor.h"
#include "agent/actions/executors/input_executors.h"
#include "agent/actions/executors/system_executors.h"
#include "agent/core/callback_executor.h"

namespace hvx {

namespace {

namespace ae = hvx::action_engine;

class provider_over_link : public ae::provider_process {
public:
    provider_over_link(ae::provider_role const& role, provider_launcher launcher)
        : link_(role.arguments, role.route_prefixes, role.on_ready,
                static_cast<provider_link::project_type>(role.project), std::move(launcher)) {}

private:
    provider_link link_;
};

class engine_owner : public core_service {
public:
    ~engine_owner() override { ae::action_engine::release(); }
};

}  // namespace

ae::provider_starter provider_link_starter(provider_launcher launcher) {
    return [launcher = std::move(launcher)](ae::provider_role const& role) -> std::unique_ptr<ae::provider_process> {
        return std::make_unique<provider_over_link>(role, launcher);
    };
}

std::unique_ptr<core_service> create_action_engine(provider_launcher launcher) {
    auto owner = std::make_unique<engine_owner>();
    auto* engine = ae::action_engine::create();
    // The agent's order: the mouse, macro, keyboard, unicode and scroll
    // generators; the callback and provider executors; the external,
    // system-control, launch and wheel-switch executors. The engine keeps the
    // first executor of a type; one it refuses is destroyed here.
    std::unique_ptr<ae::action_executor> executors[] = {
        std::make_unique<ae::mouse_input_generator>(),
        std::make_unique<ae::keyboard_macro_generator>(),
        std::make_unique<ae::keyboard_input_generator>(),
        std::make_unique<ae::unicode_generator>(),
        std::make_unique<ae::scroll_generator>(),
        std::make_unique<ae::callback_executor>(),
        std::make_unique<ae::provider_executor>(provider_link_starter(std::move(launcher))),
        std::make_unique<ae::external_executor>(),
        std::make_unique<ae::system_control_executor>(),
        std::make_unique<ae::app_launch_executor>(),
        std::make_unique<ae::wheel_switch_executor>(),
    };
    for (auto& executor : executors) {
        engine->add_executor(executor);
        executor.reset();
    }
    return owner;
}

}  // namespace hvx
