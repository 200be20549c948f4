// The active session core: start-up and teardown order of a user session.
#include "agent/core/active_core.h"

#include "common/ipc/api_server.h"
#include "common/ipc/router.h"
#include "common/ipc/transport/api_socket.h"
#include "common/util/features.h"
#include "common/util/log.h"
#include "common/util/paths.h"
#include "common/util/settings.h"
#include "proto/hvx/protocol/util.pb.h"

#include <exception>

namespace hvx {

// Brings up the services of a user session in a fixed order, broadcasts suspend and resume, and
// takes everything down through one shutdown routine shared by a failed start, a disconnect and
// destruction. state_ decides which events count. It leaves running or suspended before shutdown
// begins, so a later disconnect or the destructor does not repeat the teardown.
std::chrono::milliseconds watchdog_period() {
    auto* flags = features::instance();
    auto const ms = flags ? flags->get_int(active_core::watchdog_period_flag, 5000) : 5000;
    // Zero and negative flag values fall back to 5000 ms, while 250 is used as it is.
    return std::chrono::milliseconds(ms > 0 ? ms : 5000);
}

active_core::active_core(hvx::router::endpoint_ipc& endpoint, hvx::protocol::Routes routes,
                         active_core_setup const& setup)
    : endpoint_(endpoint), remote_routes_(std::move(routes)) {
    // A constructor that throws gets no destructor call, so a partial start is undone here. That
    // is why shutdown tests the server and router pointers before using them.
    try {
        init(setup);
    } catch (...) {
        state_ = shut_down;
        shutdown();
        throw;
    }
}

active_core::~active_core() {
    if (state_ == running || state_ == suspended) {
        state_ = shut_down;
        try {
            shutdown();
        } catch (...) {
            std::terminate();
        }
    }
    // Already null after a complete shutdown; still set only if one begun by on_disconnect threw
    // before reaching them.
    master_.reset();
    socket_port_.reset();
}

void active_core::init(active_core_setup const& setup) {
    if (setup.networking) networking_ = setup.networking();
    cleartext_settings::create();
    encrypted_settings::create();
    admin_settings::create();
    hvx::router::router::create("backend", true, false, watchdog_period());

    auto record = std::make_unique<hvx::router::remote_routes>();
    // The record carries a raw pointer, and shutdown removes the routes by this same address, so
    // the endpoint must outlive the session.
    record->endpoint = &endpoint_;
    record->prefixes.assign(std::begin(updater_prefixes), std::end(updater_prefixes));
    record->routes = remote_routes_;
    hvx::router::router::instance()->add_remote_routes(std::move(record));

    hvx::api::server2::create(nullptr, nullptr, nullptr);

    auto* flags = features::instance();
    bool const validate = !flags || flags->get_bool(frontend_validation_flag, true);
    if (setup.api_socket) {
        socket_port_ = setup.api_socket(
            hvx::ipc::api_socket_path(),
            {util::paths::ui_renderer_bundle_id(), util::paths::orrindel_renderer_bundle_id()},
            validate ? util::paths::team_id() : std::string());
    }
    if (socket_port_) {
        // The port stays owned by this object, so shutdown resets it only after releasing the
        // server that was given it.
        hvx::api::server2::instance()->add_server_port(*socket_port_, true);
    } else {
        hvx::util::log_error("[active core] no API socket: user-interface sessions cannot be served\n");
    }

    endpoint_.finish_remote_initialization();

    if (setup.foreground_app_watcher) foreground_app_watcher_ = setup.foreground_app_watcher();
    if (setup.crash_handler) crash_handler_ = setup.crash_handler();
    if (setup.master) master_ = setup.master();

    hvx::api::server2::instance()->start();

    hvx::protocol::util::BoolValue autostart;
    autostart.set_value(util::autostart_enabled());
    // The path falls under "/internal/elevated", one of the updater prefixes, so the remote routes
    // have to be registered before this call.
    hvx::router::set(autolaunch_path, autostart);
}

void active_core::shutdown() {
    hvx::util::log_info("shutting down...\n");
    if (auto* server = hvx::api::server2::instance()) server->stop();
    master_.reset();
    crash_handler_.reset();
    foreground_app_watcher_.reset();
    endpoint_.reset_remote();
    if (auto* r = hvx::router::router::instance()) r->remove_remote_routes(&endpoint_);
    hvx::router::router::release();
    hvx::api::server2::release();
    admin_settings::release();
    encrypted_settings::release();
    cleartext_settings::release();
    networking_.reset();
    socket_port_.reset();
    // True only after on_disconnect(true); a failed start or the destructor passes false.
    endpoint_.end_remote_session(state_ == session_ended);
    hvx::util::log_info("shut down completed...\n");
}

void active_core::on_suspend() {
    // A second suspend in a row is dropped, so detection gets one broadcast per change.
    if (state_ != running) {
        hvx::util::log_info("Skipping suspend event, state [%d]\n", state_);
        return;
    }
    state_ = suspended;
    hvx::router::broadcast(detection_suspend_path);
}

void active_core::on_resume() {
    if (state_ != suspended) {
        hvx::util::log_info("Skipping resume event, state [%d]\n", state_);
        return;
    }
    state_ = running;
    hvx::router::broadcast(detection_resume_path);
}

void active_core::on_connect() { hvx::util::log_warn("Unexpected connect event, state [%d]\n", state_); }

bool active_core::on_disconnect(bool session_end) {
    if (state_ != running && state_ != suspended) {
        hvx::util::log_info("Skipping disconnect event, state [%d]\n", state_);
        return false;
    }
    // Set before the call because shutdown reads state_ to tell the endpoint how the session
    // ended.
    state_ = session_end ? session_ended : shut_down;
    shutdown();
    return true;
}

}  // namespace hvx
