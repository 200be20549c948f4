// The highlight library's model of the presenter highlight: the user's
// settings, the current effect, the cycle list the presenter button steps
// through, the frozen flag and the effect-change timer. The base class holds
// the platform-neutral rules; highlight_manager_osx turns state changes into
// calls on the controller bridge.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "utils/timer.h"

namespace hvx::highlights {

enum EffectType : std::int32_t {
    effect_none = 0,
    effect_vignette = 1,
    effect_magnifier = 2,
    effect_circle = 3,
    effect_focus_screen = 4,
};

struct EffectSettings {
    float diameter = 0;  // percent of the screen height
    std::uint32_t color = 0;
    std::uint32_t outline_color = 0;
    bool cursor_control = false;
    bool freeze = false;
    bool operator==(const EffectSettings&) const = default;
};

struct HighlightsSettings {
    EffectSettings vignette;
    EffectSettings magnifier;
    EffectSettings laser;
    bool recenter = false;
    EffectType current_effect = effect_none;
    std::vector<EffectType> effects;
    bool operator==(const HighlightsSettings&) const = default;
};

class highlight_manager {
public:
    virtual ~highlight_manager();

    virtual void initialize(std::function<void()> on_timer);
    virtual void uninitialize() {}
    virtual void start_feature() = 0;
    virtual void stop_feature(bool, bool) = 0;
    virtual void set_cursor_pos(int x, int y) = 0;
    virtual void set_cursor_following(bool following) = 0;
    virtual void set_highlights_freeze(bool freeze) = 0;
    virtual void stop_freeze() = 0;
    virtual void start_focus_screen() = 0;
    virtual bool is_focus_screen_active() = 0;
    virtual void on_change_highlight_timer() = 0;
    virtual void change_highlight(EffectType effect);
    virtual void change_highlight();
    virtual EffectType get_effect() const { return settings.current_effect; }
    virtual bool get_freeze_state() const { return frozen; }
    virtual void set_effect(EffectType effect);
    virtual void set_vignette_diameter(float diameter);
    virtual void set_magnifier_diameter(float diameter);
    virtual void set_laser_diameter(float diameter);
    virtual void set_vignette_color(std::uint32_t color) { settings.vignette.color = color; }
    virtual void set_magnifier_color(std::uint32_t color) { settings.magnifier.color = color; }
    virtual void set_laser_color(std::uint32_t color) { settings.laser.color = color; }
    virtual void set_magnifier_outline_color(std::uint32_t color) { settings.magnifier.outline_color = color; }
    virtual HighlightsSettings get_highlights_settings() const { return settings; }
    virtual void set_presentation_status(bool active) = 0;
    virtual void set_presentation_screen_number(int number) = 0;
    virtual void center_highlight_now() = 0;
    virtual void set_highlights_settings(const HighlightsSettings& s);
    virtual void set_highlights_list(const std::vector<EffectType>& list);
    virtual EffectType next_highlight();
    virtual void stop_highlight_change_timer();

    // The current effect's cursor control (true unless it is 1, 2 or 3).
    bool get_cursor_control_for_current_effect() const;
    // The current effect's freeze (false unless it is 1, 2 or 3).
    bool get_freeze_for_current_effect() const;
    static HighlightsSettings get_default_highlights_settings();
    // "effect_none" ... "effect_focus_screen"; empty for any other value.
    static std::string get_highlight_effect_name(EffectType effect);

    // The one manager, made with the defaults by the first call.
    static std::shared_ptr<highlight_manager> instance();
    static void reset_instance() {}

    // Tests: the timer, to see it run.
    utils::timer::SingleShotTimer* change_timer() const { return timer.get(); }

protected:
    highlight_manager();

    HighlightsSettings settings;
    EffectType previous_effect = effect_none;
    bool frozen = false;
    std::unique_ptr<utils::timer::SingleShotTimer> timer;

private:
    const EffectSettings* current_effect_settings() const;
};

}  // namespace hvx::highlights
