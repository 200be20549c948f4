// The manager of the desktop: state changes become calls on the controller
// bridge, which the main queue carries out.
#pragma once

#include "manager/controller_bridge.h"
#include "manager/highlight_manager.h"

namespace hvx::highlights {

class highlight_manager_osx : public highlight_manager {
public:
    // Makes the bridge at each initialize; the default makes the
    // process-wide presenter_feature_controller_osx.
    using bridge_factory = std::function<std::shared_ptr<controller_bridge>()>;

    highlight_manager_osx();
    explicit highlight_manager_osx(bridge_factory factory);

    void initialize(std::function<void()> on_timer) override;
    void start_feature() override;
    void stop_feature(bool, bool) override;
    void set_cursor_pos(int x, int y) override;
    void set_cursor_following(bool following) override;
    void set_highlights_freeze(bool) override {}
    void stop_freeze() override;
    void start_focus_screen() override;
    bool is_focus_screen_active() override;
    void on_change_highlight_timer() override;
    void set_presentation_status(bool active) override;
    void set_presentation_screen_number(int number) override;
    void center_highlight_now() override;
    void set_highlights_settings(const HighlightsSettings& s) override;

private:
    void stop_step();
    void send_settings();

    bridge_factory factory_;
    std::shared_ptr<controller_bridge> bridge_;
};

}  // namespace hvx::highlights
