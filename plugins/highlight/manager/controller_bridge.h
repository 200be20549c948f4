// What the manager asks of the effect controller, through the bridge that
// hands each request to the main queue (presenter_feature_controller_osx);
// tests put a recording bridge in its place.
#pragma once

#include <cstdint>

#include "macos/PFDictionary.h"

namespace hvx::highlights {

class controller_bridge {
public:
    virtual ~controller_bridge() = default;
    virtual util::dictionary get_settings() = 0;
    virtual void set_settings(float laser_diameter, float vignette_diameter, float magnifier_diameter,
                              std::uint32_t laser_color, std::uint32_t vignette_color, std::uint32_t magnifier_color,
                              std::uint32_t magnifier_outline_color, bool laser_freeze, bool vignette_freeze,
                              bool magnifier_freeze, bool recenter) = 0;
    virtual void start_vignette() = 0;
    virtual void start_laser() = 0;
    virtual void start_magnifier() = 0;
    virtual void start_no_highlight() = 0;
    virtual void stop_current_feature() = 0;
    virtual void on_raw_x_y(int dx, int dy) = 0;
    virtual void set_cursor_following(bool following) = 0;
    virtual void start_focus_screen() = 0;
    virtual void recenter_highlight() = 0;
    virtual bool is_focus_screen_active() = 0;
};

}  // namespace hvx::highlights
