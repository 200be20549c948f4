// CadroAgent: the per-user background agent.
#include "agent/actions/foreground/foreground_app_watcher.h"
#include "agent/actions/action_engine.h"
#include "agent/actions/action_params.h"
#include "agent/actions/registries/installed_app_tracker.h"
#include "agent/audio/eq_preset_store.h"
#include "agent/core/agent_action_engine.h"
#include "agent/core/main_app.h"
#include "agent/core/master/master_endpoint.h"
#include "agent/core/master/platform_detection.h"
#include "agent/core/master/system_platform_queries.h"
#include "agent/core/provider_link.h"
#include "agent/devices/rerazu/camera/camera_family.h"
#include "agent/devices/receivers/dock/drosk_family.h"
#include "agent/devices/receivers/receivers_family.h"
#include "agent/devices/vexo/device/vexo_family.h"
#include "agent/audio/vortel_audio_side.h"
#include "agent/devices/vortel/endpoints/diagnostics/headset_report.h"
#include "agent/devices/vortel/endpoints/vortel_endpoints.h"
#include "agent/devices/vortel/vortelpp_family.h"
#include "agent/updates/crash/agent_crash_handler.h"
#include "agent/updates/firmware/fw_controller_impl.h"
#include "agent/updates/firmware/fw_update_queue.h"
#include "agent/updates/firmware/fw_updater_programs.h"
#include "agent/updates/manifest/manifest.h"
#include "agent/updates/networking/downloader.h"
#include "agent/updates/pipelines/app_pipeline.h"
#include "agent/updates/pipelines/language_pipeline.h"
#include "common/ipc/transport/posix_pipe_server_port.h"
#include "common/ipc/transport/process_signals.h"
#include "common/ipc/transport/unix_socket_server.h"
#include "common/ipc/transport/xpc_client_port.h"
#include "common/util/features.h"
#include "common/util/guarded_call.h"
#include "common/util/log_manager.h"
#include "common/util/main_runloop.h"
#include "common/util/memory.h"
#include "common/util/paths.h"
#include "common/util/signal_thread.h"
#include "common/util/system_info.h"
#include "platform/apps/default_handler.h"

#include <memory>

namespace {

// libcurl's process-wide state, for as long as an active session runs.
class networking_service : public hvx::core_service {
public:
    networking_service() { hvx::networking::setup::create(); }
    ~networking_service() override { hvx::networking::setup::release(); }
};

// The foreground-application watcher of an active session.
class foreground_watcher_service : public hvx::core_service {
public:
    foreground_watcher_service() { hvx::input_tracker::foreground_app_watcher::create(); }
    ~foreground_watcher_service() override { hvx::input_tracker::foreground_app_watcher::release(); }
};

// The crash-report handler, the process's handler while an active session runs.
class crash_report_service : public hvx::core_service {
public:
    crash_report_service() : handler_(std::make_unique<hvx::sentry::agent_crash_handler>()) {}

private:
    std::unique_ptr<hvx::sentry::agent_crash_handler> handler_;
};

// The monitor chip's version, as its updater program reads it, for the Vortel docks.
class updater_version_query : public hvx::devices::vortel_version_query {
public:
    updater_version_query(const std::string& updater, const std::string& target,
                          std::function<void(const std::string&)> on_version)
        : query_({updater, target}, std::move(on_version)) {}

private:
    hvx::updates::fw_version_query query_;
};

int agent_program(int argc, char** argv) {
    // Before any other thread exists, so that every thread inherits both.
    hvx::ipc::ignore_sigpipe();
    // A worker and a reader for every device would otherwise each get an arena of their own.
    hvx::util::limit_malloc_arenas(2);
    hvx::agent_environment environment;
    auto signals = hvx::start_agent_process(environment);

    namespace paths = hvx::util::paths;
    environment.hold_api_socket = [](std::string const& path, std::function<bool()> const& stopped) {
        return hvx::ipc::unix_socket_server_mac::hold_path(path, stopped);
    };
    environment.updater_link = []() -> std::unique_ptr<hvx::ipc::client_port> {
        // An updater that is not there yet (its unit starting it, or restarting it) is waited for,
        // as a connection to a service that launchd starts on demand waits: an agent that ended at
        // once would be started again by its unit every few seconds, each start a log of its own.
        return hvx::ipc::xpc_client_port::create(paths::updater_bundle_id(), paths::updater_bundle_id(),
                                                 paths::team_id(),
                                                 hvx::ipc::xpc_client_port::absent_service::is_waited_for);
    };
    environment.action_engine = [] { return hvx::create_action_engine(); };
    environment.active.api_socket = [](std::filesystem::path const& path, std::vector<std::string> const& ids,
                                       std::string const& team) -> std::unique_ptr<hvx::ipc::server_port> {
        return hvx::ipc::unix_socket_server_mac::create(path.string(), ids, team);
    };
    environment.active.networking = [] { return std::make_unique<networking_service>(); };
    environment.active.foreground_app_watcher = [] { return std::make_unique<foreground_watcher_service>(); };
    hvx::util::set_frontmost_app_source([] { return hvx::input_tracker::current_frontmost_application(); });
    // Whether the sibling application is installed, for the routes that ask.
    hvx::installed_app_tracker sibling_app_tracker;
    environment.active.crash_handler = [] { return std::make_unique<crash_report_service>(); };
    hvx::master::master_services master;
    master.make_downloader = [] { return std::make_unique<hvx::networking::downloader>(); };
    master.make_pipeline = [] { return std::make_unique<hvx::pipeline::application_pipeline>(); };
    master.platform = hvx::master::system_platform_queries();
    master.headset_diagnostics = [](std::shared_ptr<hvx::router::request> r) {
        hvx::diagnostics::headset_report().run(std::move(r));
    };
    master.devices.make_detection = hvx::master::platform_detection_factory();
    // The one firmware-update setup of the device manager tells the provisioning provider
    // of every update's end.
    master.devices.make_fw_update_setup = [](hvx::devices::provisioning_status_provider_interface& provider) {
        return std::make_shared<hvx::devices::fw_update_queue>(provider);
    };
    hvx::devices::camera_family_options cameras;
    cameras.make_fw_controller = hvx::devices::make_fw_controller_factory();
    master.devices.families.push_back(hvx::devices::camera_family(cameras));
    hvx::devices::vortel_family_options vortels;
    vortels.make_fw_controller = hvx::devices::make_fw_controller_factory();
    vortels.make_version_query = [](const std::string& updater, const std::string& target,
                                    std::function<void(const std::string&)> on_version) {
        return std::make_unique<updater_version_query>(updater, target, std::move(on_version));
    };
    // The voice prompts' language manifests are fetched again before their links expire.
    hvx::updates::expiry_pacing language_pacing;
    hvx::devices::vortel_endpoint_services endpoint_services;
    endpoint_services.open_suite_app = [] {
        hvx::action_engine::launch_params launch;
        launch.kind = hvx::action_engine::launch_params::application;
        launch.arguments = {hvx::util::paths::app_bundle().string()};
        if (auto* engine = hvx::action_engine::action_engine::instance()) engine->execute(6, launch);
    };
    endpoint_services.voice_prompt.controller.make_pipeline = [] { return hvx::pipeline::create_language_pipeline(); };
    endpoint_services.voice_prompt.controller.make_reporter = hvx::updates::make_language_reporter_factory();
    endpoint_services.voice_prompt.controller.make_expiry_handler = [&language_pacing](std::int64_t expiry,
                                                                                       std::function<void()> f) {
        return hvx::updates::create_expiration_handler(expiry, std::move(f), language_pacing);
    };
    endpoint_services.voice_prompt.language_type_from_code = [](const std::string& code) {
        return hvx::pipeline::language_type_from_code(code);
    };
    vortels.make_endpoint = hvx::devices::vortel_feature_endpoints(endpoint_services);
    vortels.audio = hvx::devices::vortel_audio_side();
    vortels.audio.make_preset_store = [](const hvx::audio::model_aliases& aliases) {
        return std::make_unique<hvx::audio::eq_preset_store>(aliases);
    };
    master.devices.families.push_back(hvx::devices::vortelpp_family(vortels));
    hvx::devices::vexo_family_options vexos;
    vexos.make_fw_controller = hvx::devices::make_fw_controller_factory();
    master.devices.families.push_back(hvx::devices::vexo_family(vexos));
    hvx::devices::receivers_family_options receivers;
    receivers.make_fw_controller = hvx::devices::make_fw_controller_factory();
    master.devices.families.push_back(hvx::devices::receivers_family(receivers));
    master.devices.families.push_back(hvx::devices::drosk_family());
    environment.bluetooth_detector = hvx::master::bluetooth_detector_service();
    environment.active.master = hvx::master::master_service_factory(std::move(master));
    hvx::provider_launcher::set_standard_port_factory(
        [](std::filesystem::path const& executable,
           std::vector<std::string> const& arguments) -> std::unique_ptr<hvx::ipc::server_port> {
            return hvx::ipc::posix_pipe_server_port::create(executable.string(), arguments);
        });

    int const status = hvx::run_command_line(std::vector<std::string>(argv, argv + argc), std::move(environment));

    hvx::util::set_frontmost_app_source(nullptr);
    hvx::util::log_manager::release();
    hvx::features::release();
    hvx::util::main_runloop::release();
    signals.reset();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // A child that looks up a default application answers before anything of the agent starts.
    if (auto const answered = hvx::platform::apps::answer_lookup_command(argc, argv)) return *answered;
    hvx::platform::apps::look_up_in_child("/proc/self/exe");
    return hvx::util::guarded_main([&] { return agent_program(argc, argv); }, "CadroAgent");
}
