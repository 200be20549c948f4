// The inactive session core.
#include "agent/core/inactive_core.h"

#include "common/util/log.h"

namespace hvx {

inactive_core::inactive_core(hvx::router::endpoint_ipc& endpoint, session_state const& app)
    : endpoint_(endpoint), app_(app) {
    if (!app_.suspended && app_.on_console) {
        request_registration();
    } else {
        hvx::util::log_info("[inactive core] inactive session\n");
    }
}

inactive_core::~inactive_core() {
    if (registration_pending_) {
        hvx::util::log_info("[inactive core] cancelling registration\n");
        endpoint_.end_remote_session(true);
    }
}

void inactive_core::request_registration() {
    registration_pending_ = true;
    endpoint_.request_remote_routes();
}

void inactive_core::on_resume() {
    if (registration_pending_ || !app_.on_console) return;
    hvx::util::log_info("[inactive core] registration attempt on resume from sleep\n");
    request_registration();
}

void inactive_core::on_connect() {
    if (registration_pending_ || app_.suspended) return;
    hvx::util::log_info("[inactive core] registration attempt on user connection\n");
    request_registration();
}

bool inactive_core::on_disconnect(bool session_end) {
    if (session_end && registration_pending_) {
        hvx::util::log_info("[inactive core] cancelling registration on session end\n");
        registration_pending_ = false;
        endpoint_.end_remote_session(true);
    }
    return false;
}

bool inactive_core::on_registration_confirmed(hvx::protocol::Routes const&) {
    if (!registration_pending_) {
        hvx::util::log_info("[inactive core] ignoring registration confirmation\n");
        return false;
    }
    registration_pending_ = false;
    if (!app_.suspended && app_.on_console) return true;
    hvx::util::log_info("[inactive core] registration no longer needed\n");
    endpoint_.end_remote_session(false);
    return false;
}

}  // namespace hvx
