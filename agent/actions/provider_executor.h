// The executor of action type 9: keeps the provider process in its
// meeting-integration role running while at least one meeting trigger or
// device holds it, counting the holds across all of them.
#pragma once

#include "agent/actions/action_executor.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hvx::action_engine {

// What the executor asks to have running: the provider's role arguments, the
// route prefixes it serves, the function to call each time a (re)started
// provider has announced its routes, and its crash-report project.
struct provider_role {
    std::vector<std::string> arguments;
    std::vector<std::string> route_prefixes;
    std::function<void()> on_ready;
    std::int32_t project = 0;
};

// A running provider with its link to the agent's router; destroying it ends
// the process and its restarts.
class provider_process {
public:
    virtual ~provider_process() = default;
};

// The agent core knows how to start a provider; the executor only decides when.
using provider_starter = std::function<std::unique_ptr<provider_process>(provider_role const&)>;

class provider_executor : public action_executor {
public:
    static constexpr char init_path[] = "/internal/integration/init";
    static constexpr char generate_input_path[] = "/internal/integration/generate_input";
    static constexpr char monitor_scaling_path[] = "/internal/integration/monitor_scaling";
    static constexpr char teams_status_path[] = "/app/teams/status";
    static constexpr char const* role_arguments[] = {"-t", "integration"};
    static constexpr char const* route_prefixes[] = {"/internal/integration", "/app/zoom", "/app/teams"};
    // The crash-report project of the meeting-integration plug-in.
    static constexpr std::int32_t integration_project = 2;

    explicit provider_executor(provider_starter start);
    // Ends a provider that is still held.
    ~provider_executor() override;

    std::int32_t type() const override { return provider_action; }
    // Accepts provider_params (hold or release), meeting_params (a SET on the
    // control's route) and input_params (keys the provider synthesises).
    bool perform(action_params const& params) override;

    // The route of a meeting control; null for a pair that has none.
    static char const* meeting_route(std::int32_t app, std::int32_t control);

    void register_trigger(std::string const& device_id);
    void unregister_trigger(std::string const& device_id);

    static provider_role integration_role();

private:
    provider_starter start_;
    std::mutex mutex_;
    std::int32_t trigger_count_ = 0;
    std::unique_ptr<provider_process> link_;
};

}  // namespace hvx::action_engine
