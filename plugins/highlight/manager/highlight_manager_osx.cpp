// The manager of the desktop; see highlight_manager_osx.h.
#include "manager/highlight_manager_osx.h"

#include "macos/presentation_helper.h"
#include "manager/presenter_feature_controller_osx.h"

namespace hvx::highlights {
namespace {

// Passes the manager's state changes to a controller bridge and tracks whether the current effect
// is frozen. initialize makes the bridge and sends it the settings; until then bridge_ is null and
// calls meant for it are skipped. start_feature and start_focus_screen clear the frozen flag,
// while stop_feature, stop_freeze and the timer all end in stop_step. The presentation status and
// screen number go to presentation_helper_data instead of the bridge.
std::shared_ptr<controller_bridge> make_process_bridge() {
    // A new bridge replaces the process-wide one.
    presenter_feature_controller_osx::release();
    auto* bridge = presenter_feature_controller_osx::create();
    // The empty deleter leaves ownership with the singleton, so dropping bridge_ deletes nothing.
    return std::shared_ptr<controller_bridge>(bridge, [](controller_bridge*) {});
}

}  // namespace

std::shared_ptr<highlight_manager> highlight_manager::instance() {
    // The pointer is allocated and not deleted, so the manager is not destroyed among the statics
    // at exit.
    static auto* manager = new std::shared_ptr<highlight_manager>(std::make_shared<highlight_manager_osx>());
    return *manager;
}

highlight_manager_osx::highlight_manager_osx() : highlight_manager_osx(&make_process_bridge) {}

highlight_manager_osx::highlight_manager_osx(bridge_factory factory) : factory_(std::move(factory)) {}

void highlight_manager_osx::initialize(std::function<void()> on_timer) {
    highlight_manager::initialize(std::move(on_timer));
    // The old pointer goes first, because the default factory releases the bridge it points to.
    bridge_.reset();
    bridge_ = factory_();
    send_settings();
}

void highlight_manager_osx::send_settings() {
    if (!bridge_) return;
    // The order is laser, vignette, magnifier, unlike the struct's. Neighbouring arguments share a
    // type, so a swap would compile unnoticed.
    bridge_->set_settings(settings.laser.diameter, settings.vignette.diameter, settings.magnifier.diameter,
                          settings.laser.color, settings.vignette.color, settings.magnifier.color,
                          settings.magnifier.outline_color, settings.laser.freeze, settings.vignette.freeze,
                          settings.magnifier.freeze, settings.recenter);
}

void highlight_manager_osx::set_highlights_settings(const HighlightsSettings& s) {
    highlight_manager::set_highlights_settings(s);
    send_settings();
}

void highlight_manager_osx::stop_step() {
    if (settings.current_effect == effect_none) return;
    // While frozen is set no stop is sent; stop_freeze clears the flag first to get one through.
    if (!frozen && bridge_) bridge_->stop_current_feature();
    if (get_freeze_for_current_effect()) {
        frozen = true;
    } else if (settings.current_effect == effect_focus_screen) {
        set_effect(previous_effect);
    }
}

void highlight_manager_osx::start_feature() {
    frozen = false;
    if (!bridge_) return;
    switch (settings.current_effect) {
        case effect_none:
            bridge_->start_no_highlight();
            break;
        case effect_vignette:
            set_effect(effect_none);
            set_effect(effect_vignette);
            bridge_->start_vignette();
            break;
        case effect_magnifier:
            set_effect(effect_none);
            set_effect(effect_magnifier);
            bridge_->start_magnifier();
            break;
        case effect_circle:
            set_effect(effect_none);
            set_effect(effect_circle);
            bridge_->start_laser();
            break;
        // The focus screen lands here: the flag is cleared, but it starts through
        // start_focus_screen.
        default:
            break;
    }
}

void highlight_manager_osx::stop_feature(bool, bool) { stop_step(); }

void highlight_manager_osx::stop_freeze() {
    if (!frozen) return;
    frozen = false;
    stop_step();
}

void highlight_manager_osx::on_change_highlight_timer() {
    // An effect with freeze set gets two stops: the first freezes it and sets frozen, which lets
    // stop_freeze send the second. Without freeze, frozen stays false and one stop is sent.
    stop_step();
    stop_freeze();
}

void highlight_manager_osx::start_focus_screen() {
    frozen = false;
    // A repeated start must not store the focus screen as its own predecessor, or stop_step could
    // not return to the earlier effect.
    if (settings.current_effect != effect_focus_screen) previous_effect = settings.current_effect;
    set_effect(effect_focus_screen);
    if (bridge_) bridge_->start_focus_screen();
}

void highlight_manager_osx::set_cursor_pos(int x, int y) {
    if (bridge_) bridge_->on_raw_x_y(x, y);
}

void highlight_manager_osx::set_cursor_following(bool following) {
    if (bridge_) bridge_->set_cursor_following(following);
}

bool highlight_manager_osx::is_focus_screen_active() { return bridge_ && bridge_->is_focus_screen_active(); }

void highlight_manager_osx::set_presentation_status(bool active) {
    util::presentation_helper_data::instance().set_presentation_status(active);
}

void highlight_manager_osx::set_presentation_screen_number(int number) {
    util::presentation_helper_data::instance().set_presentation_screen_number(number);
}

void highlight_manager_osx::center_highlight_now() {
    if (settings.recenter && util::presentation_helper_data::instance().is_presentation_active() && bridge_) {
        bridge_->recenter_highlight();
    }
}

}  // namespace hvx::highlights
