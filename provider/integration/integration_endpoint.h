// The endpoint of a provider in the role "integration": loads the meeting
// plug-in, hands it the provider's log manager, router, main run loop and
// feature flags, and serves the one route of its own, keystrokes and key
// combinations synthesised in the user's session. Everything runs on the
// main run loop.
#pragma once

#include "common/ipc/endpoint_base.h"
#include "provider/plugin_library.h"

#include <filesystem>
#include <memory>

namespace hvx::provider {

// The plug-in's two entry points.
struct integration_api {
    using init_function = void (*)(void* log, void* router, void* runloop, void* features);
    using deinit_function = void (*)();
    init_function integration_init = nullptr;
    deinit_function integration_deinit = nullptr;
};

class integration_endpoint : public hvx::router::endpoint_base {
public:
    // Loads and binds the plug-in; only when both entry points are there is
    // it initialised and the route registered.
    explicit integration_endpoint(std::filesystem::path const& library_path);
    // De-initialises the plug-in, unloads it, then removes the route.
    ~integration_endpoint() override;

    bool bound() const { return api != nullptr; }

private:
    using request_ptr = std::shared_ptr<hvx::router::request>;
    using status = hvx::router::request::status;

    status on_generate_input(request_ptr r);

    library_handle library;
    std::unique_ptr<integration_api> api;
};

}  // namespace hvx::provider
