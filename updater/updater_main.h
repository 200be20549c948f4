// The privileged updater's entry: its command line, the order in which it
// builds and tears down its services, and the process's main run loop.
#pragma once

#include "common/ipc/request.h"
#include "common/ipc/transport/server_port.h"
#include "platform/listening_socket.h"

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hvx::updater {

// One service of the updater, made and destroyed at its place in the order.
class service {
public:
    virtual ~service() = default;
};
using service_factory = std::function<std::unique_ptr<service>()>;

// What the program plugs in; empty factories are skipped.
struct updater_environment {
    // Holds the service's name for the process's life, before the updater does anything: a
    // second updater beside a live one ends there and leaves the name to it. Empty: none is held.
    std::function<hvx::platform::hold_result()> hold_service_name;
    // The service the agents connect to; nothing when it cannot be made.
    std::function<std::unique_ptr<hvx::ipc::server_port>()> service_port;
    // The elevated endpoint with its routes, made after the port is added.
    service_factory elevated_endpoint;
    // The crash-event store, made after the API server has started.
    service_factory crash_event_store;
};

inline constexpr char remove_key_switch[] = "--remove-encryption-key";
inline constexpr char router_name[] = "updater";
inline constexpr char log_name[] = "CadroUpdaterLogs";

// The process's exit status.
int updater_main(std::vector<std::string> const& arguments, updater_environment environment);

// Releases what start-up made, in reverse order; a second call only logs.
// The SIGTERM handler goes too unless it is kept for a process that outlives
// the teardown (it must stop in order on a SIGTERM that comes meanwhile).
void on_exit(bool keep_sigterm_handler = false);

// The user a request came from, on whose behalf root acts: the sender the
// kernel named, or this process for the updater's own requests.
uid_t requesting_user(hvx::router::request const& r);

// Lets SIGTERM stop the main run loop; again after a teardown that the
// process outlives.
void stop_on_sigterm();

}  // namespace hvx::updater
