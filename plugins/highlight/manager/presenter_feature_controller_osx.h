// The controller bridge: each request of the manager becomes a block on the
// main queue ("queued", returning at once) or a read under the main queue's
// lock on the caller's thread ("direct"). Queued blocks find the controller
// when they run, so a request right after the bridge is made is not lost;
// direct reads see the controller once the lookup queued at construction
// has run, and answer false or nothing before.
#pragma once

#include <functional>

#include "common/util/singleton.h"
#include "manager/controller_bridge.h"

namespace hvx::highlights {

class PFPresenterFeatureController;

class presenter_feature_controller_osx : public util::singleton<presenter_feature_controller_osx>,
                                         public controller_bridge {
public:
    presenter_feature_controller_osx();
    ~presenter_feature_controller_osx() override;

    util::dictionary get_settings() override;
    void set_settings(float laser_diameter, float vignette_diameter, float magnifier_diameter,
                      std::uint32_t laser_color, std::uint32_t vignette_color, std::uint32_t magnifier_color,
                      std::uint32_t magnifier_outline_color, bool laser_freeze, bool vignette_freeze,
                      bool magnifier_freeze, bool recenter) override;
    void start_vignette() override;
    void start_laser() override;
    void start_magnifier() override;
    void start_no_highlight() override;
    void stop_current_feature() override;
    void on_raw_x_y(int dx, int dy) override;
    void set_cursor_following(bool following) override;
    void start_focus_screen() override;
    void recenter_highlight() override;
    bool is_focus_screen_active() override;

    // The settings dictionary the bridge builds from the manager's values.
    static util::dictionary settings_dictionary(float laser_diameter, float vignette_diameter, float magnifier_diameter,
                                                std::uint32_t laser_color, std::uint32_t vignette_color,
                                                std::uint32_t magnifier_color, std::uint32_t magnifier_outline_color,
                                                bool laser_freeze, bool vignette_freeze, bool magnifier_freeze,
                                                bool recenter);

private:
    void queue(std::function<void(PFPresenterFeatureController&)> work);

    // Set by the lookup queued at construction; read under the main queue's lock.
    PFPresenterFeatureController* controller_ = nullptr;
    std::shared_ptr<bool> alive_;
};

}  // namespace hvx::highlights
