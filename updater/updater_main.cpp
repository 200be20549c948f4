// The privileged updater's start-up, serving and teardown.
#include "updater/updater_main.h"

#include "common/ipc/api_server.h"
#include "common/ipc/router.h"
#include "common/util/features.h"
#include "common/util/keychain.h"
#include "common/util/log.h"
#include "common/util/log_manager.h"
#include "common/util/main_runloop.h"
#include "common/util/paths.h"
#include "common/util/settings.h"
#include "common/util/signal_thread.h"
#include "common/util/system_info.h"
#include "platform/session/session_events.h"
#include "updater/bundle_watch.h"
#include "updater/data_folders.h"
#include "updater/test_routes.h"

#include <unistd.h>

#include <algorithm>

namespace hvx::updater {

namespace {

constexpr char detailed_logging_flag[] = "detailed_logging_enabled";

// What on_exit releases; each holder is cleared once released. The bundle
// watch stays until the process ends.
struct process_objects {
    std::unique_ptr<bundle_watch> bundle;
    std::unique_ptr<hvx::util::signal_thread> signals;
    std::unique_ptr<service> elevated_endpoint;
    std::unique_ptr<test_routes> tests;
    std::unique_ptr<service> crash_event_store;
};

process_objects& objects() {
    static process_objects held;
    return held;
}

}  // namespace

void on_exit(bool keep_sigterm_handler) {
    auto& held = objects();
    held.crash_event_store.reset();
    if (auto* server = hvx::api::server2::instance()) server->stop();
    held.tests.reset();
    held.elevated_endpoint.reset();
    hvx::router::router::release();
    hvx::api::server2::release();
    if (!keep_sigterm_handler) held.signals.reset();
    hvx::util::log_info("on_exit done\n");
}

uid_t requesting_user(hvx::router::request const& r) {
    auto uid = r.sender_uid();
    return uid ? static_cast<uid_t>(*uid) : ::geteuid();
}

void stop_on_sigterm() {
    if (!objects().signals) objects().signals = std::make_unique<hvx::util::signal_thread>();
}

int updater_main(std::vector<std::string> const& arguments, updater_environment environment) {
    auto* loop = hvx::util::main_runloop::instance() ? hvx::util::main_runloop::instance()
                                                     : hvx::util::main_runloop::create();
    if (std::find(arguments.begin(), arguments.end(), remove_key_switch) != arguments.end()) {
        if (!hvx::util::log_manager::instance()) hvx::util::log_manager::create();
        hvx::util::keychain::delete_settings_key();
        return 0;
    }

    // A SIGTERM from here on ends the process, also one before the loop runs.
    auto const stops_at_start = loop->stop_count();
    stop_on_sigterm();
    // Before the log: the updater that serves the name keeps it, and its log, which the start of
    // a log of this one's would move aside.
    hvx::platform::hold_result service_name;
    if (environment.hold_service_name) {
        service_name = environment.hold_service_name();
        if (hvx::platform::left_to_another(service_name.refusal)) {
            hvx::util::log_error_and_tell_beside(util::paths::updater_log_folder(), log_name, service_name.text());
            on_exit();
            // One that holds the name without serving it all through the wait leaves no service:
            // a failure, which the unit restarts.
            return service_name.refusal == hvx::platform::name_refusal::served_by_another ? 0 : 1;
        }
    }
    if (!hvx::util::log_manager::instance()) {
        auto* log = hvx::util::log_manager::create();
        auto* flags = features::instance() ? features::instance() : features::create();
        log->init(util::paths::updater_log_folder(), log_name, flags->get_bool(detailed_logging_flag, false), false,
                  true);
        flags->log_load_problems();
    } else if (!features::instance()) {
        features::create();
    }
    hvx::util::log_info("Cadro App version: %s\n", util::app_version().c_str());
    hvx::util::log_info("System Identifier: %s\n", util::serial_number().c_str());
    // Without its name (too long for a socket address, or its lock not to be had) the updater runs
    // on without its service.
    if (service_name.refusal != hvx::platform::name_refusal::none) hvx::util::log_error_and_tell(service_name.text());
    // Its folders of the data folder, as they stand since the last installation readied them.
    ready_data_folders_at_start();
    loop->prepare(false);
    objects().bundle = watch_app_bundle();

    // Agents reach the updater as untrusted senders, and the paths it serves
    // are internal ones: protection stays off; the route table is served to
    // the agent's router.
    hvx::router::router::create(router_name, false, true);
    // One user's agent is served at a time (each connection's session is its
    // user); the console user's never waits behind another user's.
    hvx::api::server2::create(nullptr, [](std::uint32_t) {}, nullptr, []() -> std::optional<std::uint32_t> {
        if (auto uid = hvx::platform::session::console_uid()) return static_cast<std::uint32_t>(*uid);
        return std::nullopt;
    });

    auto port = environment.service_port ? environment.service_port() : nullptr;
    if (!port) {
        hvx::util::log_error("The updater's service cannot be offered: exiting\n");
        on_exit();
        objects().bundle.reset();
        return 1;
    }
    hvx::api::server2::instance()->add_server_port(*port, false);
    if (environment.elevated_endpoint) objects().elevated_endpoint = environment.elevated_endpoint();
    if (features::instance()->get_bool(test_routes::flag, false)) {
        hvx::util::log_warn("Test routes enabled\n");
        objects().tests = std::make_unique<test_routes>();
    }
    hvx::api::server2::instance()->start();
    if (environment.crash_event_store) objects().crash_event_store = environment.crash_event_store();

    loop->run_unless_stopped_since(stops_at_start);

    on_exit();
    port.reset();
    // The process ends here.
    objects().bundle.reset();
    return 0;
}

}  // namespace hvx::updater
