// The agent while it is registered with the updater: creates every service of
// a user session (settings stores, router, API server on the Unix socket, the
// master endpoints) and takes them down again in reverse order.
#pragma once

#include "agent/core/core.h"
#include "common/ipc/endpoint_ipc.h"
#include "common/ipc/transport/server_port.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hvx {

// One service that the active core brings up at its place in the order and
// destroys at its place in the teardown.
class core_service {
public:
    virtual ~core_service() = default;
};
using service_factory = std::function<std::unique_ptr<core_service>()>;

// The API socket: its file, the signing identifiers of the allowed peers and
// the team identifier (empty: no peer check).
using api_socket_factory = std::function<std::unique_ptr<hvx::ipc::server_port>(
    std::filesystem::path const& path, std::vector<std::string> const& identifiers, std::string const& team_id)>;

// What the active core creates beyond its own objects. Each factory may be
// empty; the program fills in what exists. The master endpoints (which bring
// up device detection and every device family) plug in at `master`.
struct active_core_setup {
    api_socket_factory api_socket;
    service_factory networking;              // the HTTP library's global state, first of all
    service_factory foreground_app_watcher;  // after the API server
    service_factory crash_handler;           // after the watcher
    service_factory master;                  // last before the API server starts
};

class active_core : public core {
public:
    enum state_value : int { running = 0, suspended = 1, shut_down = 2, session_ended = 3 };

    // Paths of the updater's routes.
    static constexpr char const* updater_prefixes[] = {"/internal/elevated", "/device_monitor"};
    static constexpr char autolaunch_path[] = "/internal/elevated/autolaunch";
    static constexpr char detection_suspend_path[] = "/internal/device_detection_suspend";
    static constexpr char detection_resume_path[] = "/internal/device_detection_resume";
    // Feature flags read here.
    static constexpr char frontend_validation_flag[] = "frontend_validation_enabled";
    static constexpr char watchdog_period_flag[] = "router_watchdog_period_ms";

    // Throws when a service cannot be brought up; what was made is taken down.
    active_core(hvx::router::endpoint_ipc& endpoint, hvx::protocol::Routes routes, active_core_setup const& setup);
    ~active_core() override;

    void on_suspend() override;
    void on_resume() override;
    void on_connect() override;
    bool on_disconnect(bool session_end) override;
    bool on_registration_confirmed(hvx::protocol::Routes const&) override { return false; }

    int state() const { return state_; }

private:
    void init(active_core_setup const& setup);
    void shutdown();

    hvx::router::endpoint_ipc& endpoint_;
    hvx::protocol::Routes remote_routes_;
    int state_ = running;
    std::unique_ptr<hvx::ipc::server_port> socket_port_;
    std::unique_ptr<core_service> networking_;
    std::unique_ptr<core_service> foreground_app_watcher_;
    std::unique_ptr<core_service> crash_handler_;
    std::unique_ptr<core_service> master_;
};

}  // namespace hvx
