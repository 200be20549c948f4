// The platform-neutral rules of the highlight manager; see highlight_manager.h.
#include "manager/highlight_manager.h"

#include <algorithm>

namespace hvx::highlights {
namespace {

constexpr std::int64_t kChangeTimerMs = 500;
constexpr char kChangeTimerName[] = "Highlight manager timer";

bool listed(const std::vector<EffectType>& list, EffectType effect) {
    return std::find(list.begin(), list.end(), effect) != list.end();
}

float clamp_diameter(float value, float low, float high) {
    if (value < low) return low;
    if (value > high) return high;
    return value;
}

}  // namespace

highlight_manager::highlight_manager() : settings(get_default_highlights_settings()) {}

highlight_manager::~highlight_manager() = default;

void highlight_manager::initialize(std::function<void()> on_timer) {
    timer = std::make_unique<utils::timer::SingleShotTimer>(kChangeTimerMs, std::move(on_timer), kChangeTimerName, false);
}

void highlight_manager::set_effect(EffectType effect) {
    settings.current_effect = effect;
    set_cursor_following(get_cursor_control_for_current_effect());
    set_highlights_freeze(get_freeze_for_current_effect());
}

void highlight_manager::set_vignette_diameter(float diameter) {
    if (diameter == settings.vignette.diameter) return;
    settings.vignette.diameter = clamp_diameter(diameter, 10, 80);
}

void highlight_manager::set_magnifier_diameter(float diameter) {
    if (diameter == settings.magnifier.diameter) return;
    settings.magnifier.diameter = clamp_diameter(diameter, 10, 80);
}

void highlight_manager::set_laser_diameter(float diameter) {
    if (diameter == settings.laser.diameter) return;
    settings.laser.diameter = clamp_diameter(diameter, 1, 25);
}

void highlight_manager::set_highlights_settings(const HighlightsSettings& s) {
    set_vignette_diameter(s.vignette.diameter);
    set_vignette_color(s.vignette.color);
    settings.vignette.cursor_control = s.vignette.cursor_control;
    settings.vignette.freeze = s.vignette.freeze;
    set_magnifier_diameter(s.magnifier.diameter);
    set_magnifier_color(s.magnifier.color);
    set_magnifier_outline_color(s.magnifier.outline_color);
    settings.magnifier.cursor_control = s.magnifier.cursor_control;
    settings.magnifier.freeze = s.magnifier.freeze;
    set_laser_diameter(s.laser.diameter);
    set_laser_color(s.laser.color);
    settings.laser.cursor_control = s.laser.cursor_control;
    settings.laser.freeze = s.laser.freeze;
    settings.recenter = s.recenter;
    set_effect(s.current_effect);
    set_highlights_list(s.effects);
}

void highlight_manager::set_highlights_list(const std::vector<EffectType>& list) {
    if (&list != &settings.effects) settings.effects = list;
    if (!listed(settings.effects, settings.current_effect)) set_effect(next_highlight());
}

EffectType highlight_manager::next_highlight() {
    auto const& list = settings.effects;
    if (list.empty()) return effect_none;
    auto at = std::find(list.begin(), list.end(), settings.current_effect);
    if (at == list.end()) return list.front();
    ++at;
    return at == list.end() ? list.front() : *at;
}

void highlight_manager::change_highlight(EffectType effect) {
    if (!listed(settings.effects, effect)) return;
    set_effect(effect);
    start_feature();
    if (timer) timer->Start(0);
}

void highlight_manager::change_highlight() {
    set_effect(next_highlight());
    start_feature();
    if (timer) timer->Start(0);
}

void highlight_manager::stop_highlight_change_timer() {
    if (timer && timer->IsRunning()) timer->Stop();
}

const EffectSettings* highlight_manager::current_effect_settings() const {
    switch (settings.current_effect) {
        case effect_vignette:
            return &settings.vignette;
        case effect_magnifier:
            return &settings.magnifier;
        case effect_circle:
            return &settings.laser;
        default:
            return nullptr;
    }
}

bool highlight_manager::get_cursor_control_for_current_effect() const {
    const EffectSettings* s = current_effect_settings();
    return s == nullptr || s->cursor_control;
}

bool highlight_manager::get_freeze_for_current_effect() const {
    const EffectSettings* s = current_effect_settings();
    return s != nullptr && s->freeze;
}

HighlightsSettings highlight_manager::get_default_highlights_settings() {
    HighlightsSettings s;
    s.vignette = EffectSettings{40, 0xB2000000, 0, true, false};
    s.magnifier = EffectSettings{40, 0xFFFFFFFF, 0xFF000000, true, false};
    s.laser = EffectSettings{4, 0xFFFF0900, 0, true, false};
    s.recenter = false;
    s.current_effect = effect_vignette;
    s.effects = {effect_vignette, effect_magnifier, effect_circle};
    return s;
}

std::string highlight_manager::get_highlight_effect_name(EffectType effect) {
    switch (effect) {
        case effect_none:
            return "effect_none";
        case effect_vignette:
            return "effect_vignette";
        case effect_magnifier:
            return "effect_magnifier";
        case effect_circle:
            return "effect_circle";
        case effect_focus_screen:
            return "effect_focus_screen";
    }
    return "";
}

}  // namespace hvx::highlights
