// The agent's top-level object: creates the process-wide services, opens the
// link to the privileged updater, runs the main run loop and keeps exactly
// one session core current while the link stands.
#pragma once

#include "agent/core/active_core.h"
#include "agent/core/core.h"
#include "agent/core/elevated_endpoint_ipc.h"
#include "agent/core/system_event_manager.h"
#include "common/ipc/transport/client_port.h"
#include "common/util/signal_thread.h"
#include "platform/listening_socket.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hvx {

// What the program plugs into the agent. Empty factories are skipped, except
// the updater link: without it the agent does not start.
struct agent_environment {
    // Holds the API socket's name for the agent's life, before the agent does anything: a second
    // agent beside a live one ends there and leaves the name to it. A wait for the name's lock ends
    // once `stopped` answers true (a SIGTERM came). Empty: none is held.
    std::function<hvx::platform::hold_result(std::string const& path, std::function<bool()> const& stopped)>
        hold_api_socket;
    // The main run loop's stop count before the signal thread began (start_agent_process): the
    // loop runs only if no stop came since. None: the count when the run begins.
    std::optional<std::uint64_t> stops_at_start;
    // The client port of the updater's service, checked to be the updater.
    std::function<std::unique_ptr<hvx::ipc::client_port>()> updater_link;
    // The action engine with its executors, made before the updater link.
    service_factory action_engine;
    // The Bluetooth detector, made before the updater endpoint.
    service_factory bluetooth_detector;
    active_core_setup active;
};

class main_app {
public:
    static constexpr char log_name[] = "CadroBackEndLogs";
    static constexpr char detailed_logging_flag[] = "detailed_logging_enabled";

    explicit main_app(agent_environment environment);
    ~main_app();
    main_app(main_app const&) = delete;
    main_app& operator=(main_app const&) = delete;

    // The agent's whole life: returns when the main run loop has stopped and
    // everything is torn down; the process's exit status. What ended the active session's start
    // (a thread the system refused) is thrown on after the teardown.
    int run(std::vector<std::string> const& arguments);

    static bool is_session_on_console();

private:
    void on_updater_connected();
    void on_routes(hvx::protocol::Routes const& routes);
    void replace_core(std::unique_ptr<core> next);

    agent_environment environment_;
    session_state state_;
    std::unique_ptr<core> core_;
    std::unique_ptr<system_event_manager> events_;
    std::unique_ptr<elevated_endpoint_ipc> updater_endpoint_;
    std::exception_ptr session_failure_;  // main thread only
};

// The agent process's first step, before any other thread exists: the main run loop, its stop
// count for `environment`, then the signal thread, so that a SIGTERM from the signal thread's
// start on ends the run, whatever step of the start it meets. The signal thread is the caller's.
std::unique_ptr<hvx::util::signal_thread> start_agent_process(agent_environment& environment);

// Chooses the mode from the arguments (the program path included) and runs
// it; the process's exit status.
int run_command_line(std::vector<std::string> const& arguments, agent_environment environment);

}  // namespace hvx
