// The one object through which an active core brings up, and takes down in
// reverse order, everything the agent serves to the user interface: the
// configuration, devices and utility endpoints and, when their feature flags
// allow, the application catalog and the presenter highlight manager.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "agent/core/active_core.h"
#include "agent/core/master/app_catalog.h"
#include "agent/core/master/app_scan.h"
#include "agent/core/master/configuration_endpoint.h"
#include "agent/core/master/glarion_manager.h"
#include "agent/core/master/platform_queries.h"
#include "agent/core/master/utility_endpoint.h"
#include "agent/core/provider_link.h"
#include "agent/devices/framework/core/devices_endpoint.h"
#include "agent/updates/app_update_pipeline.h"
#include "agent/updates/networking/downloader.h"
#include "common/ipc/endpoint_base.h"

namespace hvx::master {

namespace flags {
inline constexpr char app_profiles[] = "app_profiles_enabled";
inline constexpr char pointer_effects[] = "pointer_effects_enabled";
}  // namespace flags

// What the endpoints are built from besides the process's router, settings
// and feature flags. A factory or function left empty stands for a service
// this build does not have; the routes that need it say so.
struct master_services {
    device_services devices;
    std::function<std::unique_ptr<hvx::networking::downloader>()> make_downloader;
    std::function<std::unique_ptr<hvx::pipeline::pipeline>()> make_pipeline;
    platform_queries platform;
    std::function<void(std::shared_ptr<hvx::router::request>)> headset_diagnostics;
    std::function<std::unique_ptr<hvx::app_scan>()> make_app_scan = &hvx::app_scan::create;
    hvx::app_catalog::device_settings_editor device_settings = &hvx::devices::device_settings::modify_all;
    // The program's standard launcher when empty.
    std::optional<hvx::provider_launcher> highlight_launcher;
};

class master_endpoint_impl : public hvx::router::endpoint_base {
public:
    // Builds every endpoint, in order; a failure takes down what was built
    // and propagates. Call it on the main run loop.
    static std::unique_ptr<master_endpoint_impl> create(master_services const& services);
    ~master_endpoint_impl() override;

    bool has_app_catalog() const { return app_catalog != nullptr; }
    bool has_glarion() const { return glarion != nullptr; }

private:
    explicit master_endpoint_impl(master_services const& services);

    // Destroyed in reverse order of these declarations.
    configuration_endpoint configuration;
    devices_endpoint devices;
    utility_endpoint utility;
    std::unique_ptr<hvx::app_catalog> app_catalog;
    std::unique_ptr<glarion_manager> glarion;
};

// The active core's factory of the master endpoint.
hvx::service_factory master_service_factory(master_services services);

}  // namespace hvx::master
