// The master endpoint; see master_endpoint.h.
#include "agent/core/master/master_endpoint.h"

#include "common/util/features.h"

namespace hvx::master {
namespace {

bool flag(char const* name, bool default_value) {
    auto const* flags = hvx::features::instance();
    return flags ? flags->get_bool(name, default_value) : default_value;
}

utility_services utility_services_of(master_services const& services) {
    utility_services made;
    if (services.make_downloader) made.downloader = services.make_downloader();
    if (services.make_pipeline) made.pipeline = services.make_pipeline();
    made.platform = services.platform;
    made.headset_diagnostics = services.headset_diagnostics;
    return made;
}

class master_service : public hvx::core_service {
public:
    explicit master_service(std::unique_ptr<master_endpoint_impl> master) : master_(std::move(master)) {}

private:
    std::unique_ptr<master_endpoint_impl> master_;
};

}  // namespace

master_endpoint_impl::master_endpoint_impl(master_services const& services)
    : devices(services.devices), utility(utility_services_of(services)) {
    if (flag(flags::app_profiles, true)) {
        auto scanner = services.make_app_scan ? services.make_app_scan() : hvx::app_scan::create();
        app_catalog = std::make_unique<hvx::app_catalog>(std::move(scanner), services.device_settings);
    }
    if (flag(flags::pointer_effects, true)) {
        glarion = std::make_unique<glarion_manager>(services.platform, services.highlight_launcher
                                                                           ? *services.highlight_launcher
                                                                           : hvx::provider_launcher::standard());
    }
}

master_endpoint_impl::~master_endpoint_impl() {
    glarion.reset();
    app_catalog.reset();
}

std::unique_ptr<master_endpoint_impl> master_endpoint_impl::create(master_services const& services) {
    return std::unique_ptr<master_endpoint_impl>(new master_endpoint_impl(services));
}

hvx::service_factory master_service_factory(master_services services) {
    return [services = std::move(services)]() -> std::unique_ptr<hvx::core_service> {
        return std::make_unique<master_service>(master_endpoint_impl::create(services));
    };
}

}  // namespace hvx::master
