// Routes that exist only for the suite's own end-to-end tests, switched on by
// the feature flag "test_routes_enabled": an echo and a request that is never
// answered, under the prefix the agent forwards to the updater, and, until the
// updater's elevated endpoint serves them, the installer launch (recorded, not
// run) and the firmware-update mode that runs the updater programs.
#pragma once

#include "common/ipc/endpoint_base.h"
#include "proto/hvx/protocol/updates.pb.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace hvx::updates {
class fw_updater_external;
}

namespace hvx::updater {

class test_routes : public hvx::router::endpoint_base {
public:
    static constexpr char flag[] = "test_routes_enabled";
    static constexpr char echo_path[] = "/device_monitor/test/echo";
    static constexpr char silent_path[] = "/device_monitor/test/silent";
    // The last installer launch asked for.
    static constexpr char launched_installer_path[] = "/device_monitor/test/launched_installer";
    // Internal: what an agent must refuse to its own untrusted clients.
    static constexpr char internal_echo_path[] = "/internal/elevated/test/echo";
    static constexpr char launch_installer_path[] = "/internal/elevated/launch_installer";

    test_routes();
    // The requests kept open are cancelled, so their senders hear of it; a
    // firmware update that runs is stopped.
    ~test_routes() override;

private:
    using request_ptr = std::shared_ptr<hvx::router::request>;

    hvx::router::request::status on_launch_installer(request_ptr r);
    hvx::router::request::status on_fwu_enter(request_ptr r);
    hvx::router::request::status on_fwu_exit(request_ptr r);

    std::mutex mutex_;
    std::vector<std::shared_ptr<hvx::router::request>> unanswered_;
    std::optional<hvx::protocol::updates::AppUpdate> launched_;
    std::unique_ptr<hvx::updates::fw_updater_external> run_;
};

}  // namespace hvx::updater
