// The agent's endpoint for the presenter's on-screen highlight effects: keeps
// the highlight provider running while presenter devices are registered,
// answers the effects' capabilities, relays the screen-recording permission
// and the presentation state the provider detects.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "agent/core/master/platform_queries.h"
#include "agent/core/provider_link.h"
#include "common/ipc/endpoint_base.h"
#include "proto/hvx/protocol/glarion.pb.h"
#include "agent/core/provider_keeper.h"
#include "proto/hvx/protocol/presentation.pb.h"

namespace hvx::master {

namespace paths {
inline constexpr char glarion_capabilities[] = "/glarion/capabilities";
inline constexpr char glarion_presentation_update[] = "/internal/glarion/set_presentation_status";
inline constexpr char glarion_presentation_status[] = "/glarion/set_presentation_status";
// A device registers through its provider keeper, which owns these two paths.
inline constexpr char const* glarion_registration = hvx::devices::provider_keeper::registration_path;
inline constexpr char const* glarion_unregistration = hvx::devices::provider_keeper::unregistration_path;
inline constexpr char glarion_permission[] = "/glarion/screen_recording_permission";
inline constexpr char glarion_provider_permission[] = "/internal/glarion/screen_recording_permission";
inline constexpr char glarion_ipc_ready[] = "/internal/devices/glarion/ipc_ready";
inline constexpr char glarion_prefix[] = "/internal/glarion";
}  // namespace paths

// The effects the highlight library draws, with their limits.
hvx::protocol::graphics::GlarionCapabilities glarion_capabilities();

class glarion_manager_base : public hvx::router::endpoint_base {
public:
    glarion_manager_base();

protected:
    hvx::protocol::presentation::PresentationState presentation;

private:
    hvx::router::request::status on_capabilities(std::shared_ptr<hvx::router::request> r);
    hvx::router::request::status on_presentation_update(std::shared_ptr<hvx::router::request> r);
};

class glarion_manager : public glarion_manager_base {
public:
    glarion_manager(platform_queries queries, hvx::provider_launcher launcher = hvx::provider_launcher::standard());
    ~glarion_manager() override;

private:
    using request_ptr = std::shared_ptr<hvx::router::request>;

    hvx::router::request::status on_registration(request_ptr r);
    hvx::router::request::status on_unregistration(request_ptr r);
    hvx::router::request::status on_permission(request_ptr r);
    hvx::router::request::status on_ipc_ready(request_ptr r);
    hvx::router::request::status on_client_connected(request_ptr r);
    hvx::router::request::status on_client_disconnected(request_ptr r);

    void launch_process();

    platform_queries queries;
    hvx::provider_launcher launcher;
    std::unique_ptr<hvx::provider_link> link;
    std::set<std::string> registered_devices;
    bool client_lost = false;
    bool screen_capture_allowed = false;
};

}  // namespace hvx::master
