// The plug-in's root object: the Teams and Zoom integrations, the display
// scaling tracker and the four internal routes that act on whichever
// meeting application is there.
#pragma once

#include "common/ipc/endpoint_base.h"
#include "plugins/integration/monitor_tracker.h"
#include "plugins/integration/teams_integration.h"
#include "plugins/integration/zoom_integration.h"

#include <memory>

namespace hvx {

class integration_manager : public hvx::router::endpoint_base {
public:
    integration_manager();
    ~integration_manager() override;

private:
    using request_ptr = std::shared_ptr<hvx::router::request>;
    using status = hvx::router::request::status;

    status init(request_ptr r);
    status mic_toggle(request_ptr r);
    status camera_toggle(request_ptr r);
    status monitor_scaling(request_ptr r);

    std::unique_ptr<monitor_tracker> tracker;
    teams_integration teams;
    zoom_integration zoom;
};

// Clears the input mute of the system's microphones.
void mic_unmute();

}  // namespace hvx
