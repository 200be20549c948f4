// The agent's main application and its command line.
#include "agent/core/main_app.h"

#include "agent/core/inactive_core.h"
#include "common/ipc/transport/api_socket.h"
#include "common/util/features.h"
#include "common/util/log.h"
#include "common/util/log_manager.h"
#include "common/util/main_runloop.h"
#include "common/util/paths.h"
#include "common/util/settings.h"
#include "common/util/system_info.h"
#include "platform/session/session_events.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

namespace hvx {

main_app::main_app(agent_environment environment) : environment_(std::move(environment)) {}

main_app::~main_app() = default;

bool main_app::is_session_on_console() { return hvx::platform::session::session_on_console(); }

void main_app::replace_core(std::unique_ptr<core> next) {
    // The new core first: its registration request goes out before the old
    // core's farewell.
    auto previous = std::move(core_);
    core_ = std::move(next);
    previous.reset();
}

int main_app::run(std::vector<std::string> const&) {
    auto* loop = hvx::util::main_runloop::instance();
    if (!loop) loop = hvx::util::main_runloop::create();
    auto const stops_at_start = environment_.stops_at_start.value_or(loop->stop_count());
    // First of all: the agent that serves the name serves the user, and this one would only
    // disturb it, its devices and its log (which the start of a log of this one's would move
    // aside). One that is ending still holds the name a while after it stopped listening: that
    // one is waited for (platform::hold_name), so that an agent started meanwhile serves.
    platform::hold_result api_socket;
    if (environment_.hold_api_socket) {
        api_socket = environment_.hold_api_socket(hvx::ipc::api_socket_path().string(), [loop, stops_at_start] {
            return loop->stop_count() != stops_at_start;
        });
        // A SIGTERM while the one before still held the name: this one has nothing yet, not even
        // its log, and ends as a stop ends it.
        if (api_socket.refusal == platform::name_refusal::stopped) return 0;
        if (platform::left_to_another(api_socket.refusal)) {
            hvx::util::log_error_and_tell_beside(util::paths::agent_log_folder(), log_name, api_socket.text());
            return 0;
        }
        // A lock file that is no lock of this user's (a folder others may write) guards nothing:
        // an agent that ran on without it could run beside another one on the same devices.
        if (api_socket.refusal == platform::name_refusal::unsafe_lock) {
            hvx::util::log_error_and_tell_beside(util::paths::agent_log_folder(), log_name,
                                                 api_socket.text() + ": the agent does not start");
            return 1;
        }
    }
    if (!hvx::util::log_manager::instance()) {
        auto* log = hvx::util::log_manager::create();
        auto* flags = features::instance() ? features::instance() : features::create();
        log->init(util::paths::agent_log_folder(), log_name, flags->get_bool(detailed_logging_flag, false), true,
                  true);
        flags->log_load_problems();
    } else if (!features::instance()) {
        features::create();
    }
    hvx::util::log_info("Cadro App version: %s\n", util::app_version().c_str());
    hvx::util::log_info("System Identifier: %s\n", util::serial_number().c_str());
    // Without its name (too long for a socket address, its lock not to be had) the agent runs on and
    // serves no user interface.
    if (api_socket.refusal != platform::name_refusal::none) hvx::util::log_error_and_tell(api_socket.text());

    auto action_engine = environment_.action_engine ? environment_.action_engine() : nullptr;

    auto port = environment_.updater_link ? environment_.updater_link() : nullptr;
    if (!port) {
        hvx::util::log_error("No link to the updater: the agent does not start\n");
        return 0;
    }
    loop->prepare(false);
    auto bluetooth = environment_.bluetooth_detector ? environment_.bluetooth_detector() : nullptr;

    updater_endpoint_ = std::make_unique<elevated_endpoint_ipc>(
        *port,
        [this, loop] { loop->post([this] { on_updater_connected(); }); },
        [this, loop](hvx::protocol::Routes const& routes) {
            loop->post([this, routes] { on_routes(routes); });
        },
        [loop] { loop->stop(); });

    // Not at all after a stop since the start (a SIGTERM, a link lost at once), which run would
    // lose when it restarts the loop.
    loop->run_unless_stopped_since(stops_at_start);

    hvx::util::log_info("Main run loop stopped\n");
    events_.reset();
    core_.reset();
    updater_endpoint_.reset();
    port.reset();
    bluetooth.reset();
    action_engine.reset();
    hvx::util::log_info("Exiting main_app::run\n");
    // The program ends with the reason and its failure status (guarded_main), so that its unit
    // and whoever looks at it see the failure.
    if (session_failure_) std::rethrow_exception(std::exchange(session_failure_, nullptr));
    return 0;
}

void main_app::on_updater_connected() {
    auto events = std::make_unique<system_event_manager>(
        [this] {
            state_.suspended = true;
            if (core_) core_->on_suspend();
        },
        [this] {
            state_.suspended = false;
            if (core_) core_->on_resume();
        },
        [this] {
            state_.on_console = true;
            if (core_) core_->on_connect();
        },
        [this] {
            state_.on_console = false;
            if (core_ && core_->on_disconnect(false)) {
                replace_core(std::make_unique<inactive_core>(*updater_endpoint_, state_));
            }
        },
        [this] {
            state_.on_console = false;
            if (core_) core_->on_disconnect(true);
        });
    events_ = std::move(events);
    state_.suspended = false;
    state_.on_console = is_session_on_console();
    replace_core(std::make_unique<inactive_core>(*updater_endpoint_, state_));
}

void main_app::on_routes(hvx::protocol::Routes const& routes) {
    if (!core_ || !core_->on_registration_confirmed(routes)) return;
    try {
        replace_core(std::make_unique<active_core>(*updater_endpoint_, routes, environment_.active));
    } catch (std::exception const& e) {
        hvx::util::log_error("The active session cannot start: %s\n", e.what());
        session_failure_ = std::current_exception();
        hvx::util::main_runloop::instance()->stop();
    }
}

std::unique_ptr<hvx::util::signal_thread> start_agent_process(agent_environment& environment) {
    auto* loop = hvx::util::main_runloop::instance();
    if (!loop) loop = hvx::util::main_runloop::create();
    environment.stops_at_start = loop->stop_count();
    return std::make_unique<hvx::util::signal_thread>();
}

// --- command line -------------------------------------------------------------

namespace {

constexpr char run_switch[] = "--run";
constexpr char decrypt_switch[] = "--decrypt-settings";
constexpr char invalid_arguments[] = "Invalid command line arguments";

// The administrator's encrypted setup-settings are the machine's, not the
// caller's: only root may have them decrypted. admin-policy.json is clear text
// that every user's agent reads, so whoever can read it gets its copy.
int decrypt_settings(std::string const& folder) {
    hvx::util::log_manager::create();
    int status = 0;
    if (!encrypted_settings::export_plain(folder)) {
        std::fprintf(stderr, "Cannot export the user settings into %s\n", folder.c_str());
        status = 1;
    }
    bool const root = geteuid() == 0;
    if (!root) std::fprintf(stderr, "The administrator's setup-settings are decrypted only for root\n");
    if (!(root ? admin_settings::export_plain(folder) : admin_settings::export_policy(folder))) {
        std::fprintf(stderr, "Cannot export the administrator settings into %s\n", folder.c_str());
        status = 1;
    }
    hvx::util::log_manager::release();
    return status;
}

}  // namespace

int run_command_line(std::vector<std::string> const& arguments, agent_environment environment) {
    if (std::find(arguments.begin(), arguments.end(), run_switch) != arguments.end()) {
        main_app app(std::move(environment));
        return app.run(arguments);
    }
    auto decrypt = std::find(arguments.begin(), arguments.end(), decrypt_switch);
    if (decrypt != arguments.end() && std::next(decrypt) != arguments.end()) {
        return decrypt_settings(*std::next(decrypt));
    }
    std::printf("%s\n", invalid_arguments);
    std::fflush(stdout);
    return 0;
}

}  // namespace hvx
