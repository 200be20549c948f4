// The routes under "/app/teams/": each sends Teams' keyboard shortcut and
// tells whether it could; Teams reports nothing back. Also the unmuting of
// the system's microphones after a meeting microphone was toggled.
#pragma once

#include "common/ipc/endpoint_base.h"

#include <memory>

namespace hvx {

class teams_integration : public hvx::router::endpoint_base {
public:
    teams_integration();
    ~teams_integration() override;

private:
    using request_ptr = std::shared_ptr<hvx::router::request>;
    using status = hvx::router::request::status;

    status mic_handler(request_ptr r);
    status camera_handler(request_ptr r);
    status hand_handler(request_ptr r);
    status chat_handler(request_ptr r);
    status sharing_handler(request_ptr r);
    status meeting_handler(request_ptr r);
    status recording_handler(request_ptr r);

    // SET sends the shortcut; any other verb is not served.
    static status shortcut_on_set(request_ptr const& r, bool (*shortcut)(), char const* failure);
};

}  // namespace hvx
