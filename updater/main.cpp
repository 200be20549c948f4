// CadroUpdater: the suite's privileged helper, serving the agents over its
// service link.
#include "common/ipc/transport/process_signals.h"
#include "common/util/guarded_call.h"
#include "common/util/log_manager.h"
#include "common/util/paths.h"
#include "platform/xpc/xpc.h"
#include "updater/elevated_endpoint.h"
#include "updater/updater_main.h"
#include "updater/xpc_server_port.h"

namespace {

// Fills an environment with callables that claim the service name, create the service port and
// make the elevated endpoint and the crash event store, then runs updater_main on the arguments
// with it. The status it returns goes back through guarded_main, which wraps the whole run.
int updater_program(int argc, char** argv) {
    hvx::ipc::ignore_sigpipe();
    namespace paths = hvx::util::paths;
    hvx::updater::updater_environment environment;
    environment.hold_service_name = [] {
        return hvx::platform::xpc::connection::hold_service_name(paths::updater_bundle_id());
    };
    environment.service_port = []() -> std::unique_ptr<hvx::ipc::server_port> {
        return hvx::ipc::xpc_server_port::create(paths::updater_bundle_id(), paths::agent_bundle_id(),
                                                 paths::team_id());
    };
    environment.elevated_endpoint = hvx::elevated::make_elevated_endpoint;
    environment.crash_event_store = hvx::elevated::make_crash_event_store;
    int const status = hvx::updater::updater_main(std::vector<std::string>(argv, argv + argc), environment);
    // Released only once updater_main has returned, so the log manager is there for the whole run;
    // the status waits in a local meanwhile.
    hvx::util::log_manager::release();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    return hvx::util::guarded_main([&] { return updater_program(argc, argv); }, "CadroUpdater");
}
