// The provider's start-up, run and teardown; see main_app.h.
#include "provider/main_app.h"

#include "common/ipc/api_server.h"
#include "common/ipc/endpoint_base.h"
#include "common/ipc/router.h"
#include "common/ipc/transport/posix_pipe_client_port.h"
#include "common/ipc/transport/transformed_port.h"
#include "common/util/features.h"
#include "common/util/log.h"
#include "common/util/log_manager.h"
#include "common/util/main_runloop.h"
#include "common/util/paths.h"
#include "common/util/settings.h"
#include "provider/glarion/glarion_endpoint.h"
#include "provider/integration/integration_endpoint.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>

namespace hvx {
namespace {

constexpr char detailed_logging_flag[] = "detailed_logging_enabled";

struct log_layout {
    std::filesystem::path folder;
    std::string name;
};

// The log folder and name of a role; none for a text that is no role.
std::optional<log_layout> layout_of(std::string const& role) {
    namespace paths = hvx::util::paths;
    if (role == provider::glarion_role) return log_layout{paths::glarion_log_folder(), paths::glarion_log_folder_name()};
    if (role == provider::integration_role) {
        return log_layout{paths::integration_log_folder(), paths::integration_log_folder_name()};
    }
    return std::nullopt;
}

// The endpoint of the role, registering its routes as it is made.
std::unique_ptr<hvx::router::endpoint_base> endpoint_of(std::string const& role) {
    if (role == provider::glarion_role) {
        return std::make_unique<provider::glarion_endpoint>(hvx::util::paths::glarion_library_file());
    }
    if (role == provider::integration_role) {
        return std::make_unique<provider::integration_endpoint>(hvx::util::paths::integration_plugin_file());
    }
    return nullptr;
}

}  // namespace

namespace provider {

std::string flag_value(std::vector<std::string> const& arguments, std::string const& flag) {
    auto at = std::find(arguments.begin(), arguments.end(), flag);
    if (at == arguments.end() || std::next(at) == arguments.end()) return {};
    return *std::next(at);
}

}  // namespace provider

int main_app::run(std::vector<std::string> const& arguments) {
    auto* loop = hvx::util::main_runloop::create();
    std::string const role = provider::flag_value(arguments, "-t");
    std::string const input = provider::flag_value(arguments, "-i");
    std::string const output = provider::flag_value(arguments, "-o");
    auto const layout = layout_of(role);
    if (!layout) {
        hvx::util::main_runloop::release();
        return 0;
    }

    auto* log = hvx::util::log_manager::create();
    auto* flags = features::create();
    log->init(layout->folder, layout->name, flags->get_bool(detailed_logging_flag, false), true, true);
    flags->log_load_problems();
    hvx::util::log_info("App version: %s\n", hvx::util::app_version().c_str());

    std::unique_ptr<hvx::ipc::transformed_port> port;
    if (auto client = hvx::ipc::posix_pipe_client_port::create(input, output)) {
        port = std::make_unique<hvx::ipc::transformed_port>(std::move(client));
        loop->prepare(true);
        // The agent is this router's only client, and every path it serves
        // lies under "/internal/": protection stays off.
        hvx::router::router::create(role, false, true);
        // Posted, so that a close that comes before the loop runs still ends it.
        hvx::api::server2::create(
            [](std::uint32_t) {
                hvx::util::main_runloop::instance()->post([] { hvx::util::main_runloop::instance()->stop(); });
            },
            [](std::uint32_t) {}, nullptr);
        std::unique_ptr<hvx::router::endpoint_base> endpoint = endpoint_of(role);
        hvx::api::server2::instance()->start();
        hvx::api::server2::instance()->add_server_port(*port, true);
        loop->set_exit_handler([&endpoint] {
            hvx::util::log_info("Main run loop stopped\n");
            hvx::api::server2::instance()->stop();
            endpoint.reset();
            hvx::router::router::release();
            hvx::api::server2::release();
            hvx::util::log_info("Exiting main runloop\n");
        });
        loop->run();
        loop->set_exit_handler(nullptr);
        port.reset();
    }

    features::release();
    hvx::util::log_manager::release();
    hvx::util::main_runloop::release();
    return 0;
}

}  // namespace hvx
