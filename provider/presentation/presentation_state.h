// The presentation facts of one application, as the detector keeps them per
// application context and the highlight endpoint reports them.
#pragma once

#include "common/util/system_info.h"

#include <cstdint>
#include <string>

namespace hvx::presentation {

struct presentation_state {
    hvx::util::platform::application application;
    bool presenting = false;
    std::int64_t start_time = 0;  // seconds since 1970 when the presentation was found
    std::int32_t app_type = 0;    // a PresentationState.AppType value
    // The application's focused window when last looked at.
    std::uint32_t originator_window_id = 0;
    std::string document;
    std::string title;
    // The window that shows the presentation to the audience.
    std::int32_t audience_window_id = 0;
    std::string audience_document;
    std::string audience_title;
    std::int32_t audience_screen_number = -1;  // the display number of its first screen; -1 for none
    // The start shortcut was sent and the stop shortcut not since.
    bool start_requested = false;
};

}  // namespace hvx::presentation
