// Runs one provider process for one role, serves its routes through the
// agent's router under the role's prefixes, and starts it again whenever its
// connection closes: after 1 s for the first five restarts of a series, after
// 60 s from the sixth on; a series ends when more than 3600 s pass between two.
#pragma once

#include "common/ipc/endpoint_ipc.h"
#include "common/ipc/transport/server_port.h"
#include "common/util/async_job.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hvx {

// How the link starts processes and keeps time: the program's pipe port and
// the wall clock, or whatever a test plugs in.
struct provider_launcher {
    using port_factory = std::function<std::unique_ptr<hvx::ipc::server_port>(
        std::filesystem::path const& executable, std::vector<std::string> const& arguments)>;
    using clock = std::function<std::int64_t()>;  // whole seconds since the epoch
    using scheduler = std::function<std::unique_ptr<hvx::util::async_job>(std::function<void()>, std::chrono::seconds)>;

    port_factory start_process;
    std::filesystem::path executable;
    clock now;
    scheduler schedule;

    // The program's own: the pipe port it registered, the provider executable
    // of the installed suite, the system clock and the asynchronous jobs.
    static provider_launcher standard();
    static void set_standard_port_factory(port_factory factory);
};

class recoverer {
public:
    static constexpr std::int64_t series_gap = 3600;
    static constexpr int quick_restarts = 5;
    static constexpr std::chrono::seconds quick_delay{1};
    static constexpr std::chrono::seconds slow_delay{60};

    recoverer(std::function<void()> action, provider_launcher::clock now, provider_launcher::scheduler schedule);
    // Cancels a pending recovery (waiting for one that runs) first.
    ~recoverer();
    recoverer(recoverer const&) = delete;
    recoverer& operator=(recoverer const&) = delete;

    void schedule_recovery();

private:
    std::unique_ptr<hvx::util::async_job> job_;
    std::function<void()> action_;
    provider_launcher::clock now_;
    provider_launcher::scheduler schedule_;
    std::int32_t count_ = 0;
    std::int64_t last_ = 0;
};

// The IPC endpoint over the pipes of one provider process.
class provider_endpoint_ipc : public hvx::router::endpoint_ipc, public hvx::ipc::server_port_observer {
public:
    provider_endpoint_ipc(hvx::ipc::server_port& port, std::function<void()> on_closed, std::function<void()> on_ready,
                          std::vector<std::string> route_prefixes);
    ~provider_endpoint_ipc() override;

    void on_connection_opened(std::shared_ptr<hvx::ipc::generic_connection> connection,
                              std::uint32_t session_id) override;
    void on_data(std::shared_ptr<hvx::ipc::generic_connection> connection, std::string const& text) override;
    void on_connection_closed(std::shared_ptr<hvx::ipc::generic_connection> connection) override;

private:
    void on_provider_routes(hvx::protocol::Routes const& routes);

    std::vector<std::string> route_prefixes_;
    std::function<void()> on_closed_;
    std::function<void()> on_ready_;
    std::atomic<bool> stopping_{false};
    hvx::router::server_endpoint_port* port_ = nullptr;
};

class provider_link {
public:
    // The provider's crash-report project of each role.
    enum class project_type : int { integration = 2, glarion = 3 };
    static constexpr char manage_events_path[] = "/internal/elevated/sentry/manage_events";

    // Starts the provider at once.
    provider_link(std::vector<std::string> arguments, std::vector<std::string> route_prefixes,
                  std::function<void()> on_ready, project_type project,
                  provider_launcher launcher = provider_launcher::standard());
    // Cancels a pending restart, then stops the provider.
    ~provider_link();
    provider_link(provider_link const&) = delete;
    provider_link& operator=(provider_link const&) = delete;

    static std::string program_name(project_type project);

private:
    void create_port();
    void create_endpoint_ipc();
    void on_provider_closed();
    void recover();

    std::vector<std::string> arguments_;
    std::vector<std::string> route_prefixes_;
    std::function<void()> on_ready_;
    project_type project_;
    provider_launcher launcher_;
    std::mutex recovery_lock_;
    std::unique_ptr<recoverer> recoverer_;
    std::mutex process_lock_;
    std::unique_ptr<hvx::ipc::server_port> port_;
    std::unique_ptr<provider_endpoint_ipc> endpoint_;
};

}  // namespace hvx
