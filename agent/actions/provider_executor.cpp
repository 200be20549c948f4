// The provider executor's hold count and the provider it keeps.
#include "agent/actions/provider_executor.h"

#include "common/ipc/router.h"
#include "common/util/log.h"
#include "proto/hvx/protocol/util.pb.h"

#include <exception>

namespace hvx::action_engine {

provider_executor::provider_executor(provider_starter start) : start_(std::move(start)) {}

provider_executor::~provider_executor() {
    std::lock_guard guard(mutex_);
    link_.reset();
}

provider_role provider_executor::integration_role() {
    provider_role role;
    role.arguments.assign(std::begin(role_arguments), std::end(role_arguments));
    role.route_prefixes.assign(std::begin(route_prefixes), std::end(route_prefixes));
    // Sent after every start and restart, so that the plug-in is initialised again.
    role.on_ready = [] { hvx::router::set(init_path); };
    role.project = integration_project;
    return role;
}

char const* provider_executor::meeting_route(std::int32_t app, std::int32_t control) {
    static char const* const automatic[] = {"/internal/integration/mic_toggle", "/internal/integration/camera_toggle"};
    static char const* const zoom[] = {"/app/zoom/mic",     "/app/zoom/camera", "/app/zoom/recording",
                                       "/app/zoom/sharing", "/app/zoom/chat",   "/app/zoom/hand",
                                       "/app/zoom/meeting", "/app/zoom/accept", "/app/zoom/decline"};
    static char const* const teams[] = {"/app/teams/mic",     "/app/teams/camera", "/app/teams/recording",
                                        "/app/teams/sharing", "/app/teams/chat",   "/app/teams/hand",
                                        "/app/teams/meeting"};
    if (control < 0) return nullptr;
    auto const index = static_cast<std::size_t>(control);
    switch (app) {
        case meeting_params::automatic: return index < std::size(automatic) ? automatic[index] : nullptr;
        case meeting_params::zoom: return index < std::size(zoom) ? zoom[index] : nullptr;
        case meeting_params::teams: return index < std::size(teams) ? teams[index] : nullptr;
        default: return nullptr;
    }
}

bool provider_executor::perform(action_params const& params) {
    if (auto const* meeting = accept<meeting_params>(params)) {
        char const* route = meeting_route(meeting->app, meeting->control);
        if (!route) return false;
        hvx::router::set(route);
        return true;
    }
    if (auto const* input = accept<input_params>(params)) {
        hvx::protocol::util::Input message;
        for (auto const& key : input->keys) message.add_keys(key);
        message.set_pressed(input->state == 0);
        hvx::router::set(generate_input_path, message);
        return true;
    }
    if (auto const* provider = accept<provider_params>(params)) {
        switch (provider->operation) {
            case provider_params::register_trigger:
                register_trigger(provider->device_id);
                return true;
            case provider_params::unregister_trigger:
                unregister_trigger(provider->device_id);
                return true;
            default:
                return false;
        }
    }
    return false;
}

void provider_executor::register_trigger(std::string const&) {
    std::lock_guard guard(mutex_);
    if (trigger_count_++ != 0) return;
    if (!start_) {
        hvx::util::log_error("[provider_executor] no way to start the provider\n");
        return;
    }
    // Replaces (and so ends) any provider left over. A start that throws
    // counts as one that failed: the hold stays counted, with no provider.
    try {
        link_ = start_(integration_role());
    } catch (std::exception const& e) {
        hvx::util::log_error("[provider_executor] the provider cannot be started: %s\n", e.what());
    }
}

void provider_executor::unregister_trigger(std::string const&) {
    std::lock_guard guard(mutex_);
    if (trigger_count_ == 0) {
        hvx::util::log_error("meeting trigger count is zero\n");
        return;
    }
    if (--trigger_count_ == 0) link_.reset();
}

}  // namespace hvx::action_engine
