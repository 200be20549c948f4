// The library's sixteen entry points: each takes the process-wide manager,
// calls one of its operations and lets it go.
#include "glarion.h"

#include <atomic>
#include <type_traits>

#include "macos/PFRuntime.h"
#include "manager/highlight_manager.h"

using hvx::highlights::EffectSettings;
using hvx::highlights::EffectType;
using hvx::highlights::HighlightsSettings;
using hvx::highlights::highlight_manager;

namespace {

// Nothing escapes into the caller: a failure inside ends the call quietly.
template <class F>
auto guarded(F&& f) -> decltype(f()) {
    using result = decltype(f());
    // Entry points are called across a C boundary, where the caller has no way to catch a C++
    // exception, so it has to stop here.
    try {
        return f();
    } catch (...) {
        // A query that throws yields a zero-initialised result, so glarion_is_effect_frozen
        // answers 0 after a failure just as it does for "no".
        if constexpr (!std::is_void_v<result>) return result{};
    }
}

// The effect calls need the bridge that glarion_init makes; before it they
// are ignored.
std::atomic<bool> g_initialized{false};

// Membership in the cycle list is kept in the settings' effects list and not in the effect's own
// block, so it has to be searched for when a record is filled.
bool listed(const HighlightsSettings& s, EffectType effect) {
    for (auto e : s.effects) {
        if (e == effect) return true;
    }
    return false;
}

// Packs one effect for the caller. Without with_secondary the outline colour is reported as 0,
// whatever the manager holds. The flags are combined bit by bit: a listed effect that freezes but
// does not take the pointer gets 0x1 | 0x4 = 0x5.
glarion_effect_params to_params(const EffectSettings& e, bool is_listed, bool with_secondary) {
    glarion_effect_params p{};
    p.size = e.diameter;
    p.color = e.color;
    p.secondary_color = with_secondary ? e.outline_color : 0;
    p.flags = (is_listed ? GLARION_EFFECT_LISTED : 0) | (e.cursor_control ? GLARION_EFFECT_CURSOR_CONTROL : 0) |
              (e.freeze ? GLARION_EFFECT_FREEZE : 0);
    return p;
}

// Reverse of to_params except for the listed bit, which EffectSettings is not given here;
// glarion_set_settings turns that bit into an entry of the effects list instead.
EffectSettings from_params(const glarion_effect_params& p, bool with_secondary) {
    EffectSettings e;
    e.diameter = p.size;
    e.color = p.color;
    e.outline_color = with_secondary ? p.secondary_color : 0;
    e.cursor_control = (p.flags & GLARION_EFFECT_CURSOR_CONTROL) != 0;
    e.freeze = (p.flags & GLARION_EFFECT_FREEZE) != 0;
    return e;
}

// Lets through just the three known numbers, and is used both on values from the caller and on
// those reported back. The cast relies on EffectType having the same numbers as the
// GLARION_EFFECT_ constants, so the two must change together. An input of 7, for example, becomes
// effect_none.
EffectType interface_effect(std::int32_t value) {
    switch (value) {
        case GLARION_EFFECT_VIGNETTE:
        case GLARION_EFFECT_MAGNIFIER:
        case GLARION_EFFECT_LASER:
            return static_cast<EffectType>(value);
        default:
            return hvx::highlights::effect_none;
    }
}

// Overwrites the whole record, so the caller need not clear it first. The record says whether an
// effect is listed but not its place in the list, so the order of s.effects is lost here.
void fill(glarion_settings* out, const HighlightsSettings& s) {
    if (out == nullptr) return;
    out->current_effect = interface_effect(s.current_effect);
    out->misc_flags = s.recenter ? GLARION_MISC_RECENTER : 0;
    out->vignette = to_params(s.vignette, listed(s, hvx::highlights::effect_vignette), false);
    out->magnifier = to_params(s.magnifier, listed(s, hvx::highlights::effect_magnifier), true);
    out->laser = to_params(s.laser, listed(s, hvx::highlights::effect_circle), false);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void glarion_init(glarion_callback callback, void* context) {
    guarded([&] {
        hvx::highlights::PFEnsureRuntime();
        auto manager = highlight_manager::instance();
        // The callback and its context are captured by value and used later from the timer, so
        // context must stay valid for as long as the timer can expire. A null callback is accepted
        // and makes the expiry do nothing.
        manager->initialize([callback, context] {
            if (callback != nullptr) callback(context);
        });
        // Set last: if an earlier step throws, guarded swallows the exception and a first init
        // leaves the flag false, so the effect calls stay ignored.
        g_initialized = true;
    });
}

__attribute__((visibility("default"))) void glarion_deinit(void) {
    guarded([&] { highlight_manager::instance()->uninitialize(); });
}

__attribute__((visibility("default"))) void glarion_get_default_settings(glarion_settings* settings) {
    guarded([&] {
        // The defaults come from a static function, so this needs neither an instance nor an
        // earlier glarion_init.
        fill(settings, highlight_manager::get_default_highlights_settings());
    });
}

__attribute__((visibility("default"))) void glarion_get_settings(glarion_settings* settings) {
    guarded([&] {
        fill(settings, highlight_manager::instance()->get_highlights_settings());
    });
}

__attribute__((visibility("default"))) void glarion_set_settings(const glarion_settings* settings) {
    guarded([&] {
        if (settings == nullptr || !g_initialized) return;
        // Starts from a fresh settings object rather than the manager's current one, so a caller
        // who wants to change one value reads the record, edits it and passes it back whole.
        HighlightsSettings s;
        s.current_effect = interface_effect(settings->current_effect);
        s.recenter = (settings->misc_flags & GLARION_MISC_RECENTER) != 0;
        s.vignette = from_params(settings->vignette, false);
        s.magnifier = from_params(settings->magnifier, true);
        s.laser = from_params(settings->laser, false);
        // The list is rebuilt in the fixed order vignette, magnifier, laser. With the bit set on
        // the vignette and the laser alone, it becomes vignette, circle.
        if (settings->vignette.flags & GLARION_EFFECT_LISTED) s.effects.push_back(hvx::highlights::effect_vignette);
        if (settings->magnifier.flags & GLARION_EFFECT_LISTED) s.effects.push_back(hvx::highlights::effect_magnifier);
        if (settings->laser.flags & GLARION_EFFECT_LISTED) s.effects.push_back(hvx::highlights::effect_circle);
        highlight_manager::instance()->set_highlights_settings(s);
    });
}

__attribute__((visibility("default"))) void glarion_start_effect(void) {
    guarded([&] {
        if (!g_initialized) return;
        auto manager = highlight_manager::instance();
        // Stopped before the start, so that a change still waiting on the 500 ms timer does not
        // follow an effect that was started explicitly.
        manager->stop_highlight_change_timer();
        manager->start_feature();
    });
}

__attribute__((visibility("default"))) void glarion_stop_effect(void) {
    guarded([&] {
        if (!g_initialized) return;
        highlight_manager::instance()->stop_feature(true, false);
    });
}

__attribute__((visibility("default"))) void glarion_change_effect(int32_t effect) {
    guarded([&] {
        if (!g_initialized) return;
        highlight_manager::instance()->change_highlight(interface_effect(effect));
    });
}

__attribute__((visibility("default"))) void glarion_on_effect_changed(void) {
    guarded([&] {
        if (!g_initialized) return;
        // Second half of a timed change: the timer thread just runs the callback given to
        // glarion_init, and the caller comes back through here so that the manager does the work
        // on the caller's thread.
        highlight_manager::instance()->on_change_highlight_timer();
    });
}

__attribute__((visibility("default"))) void glarion_set_cursor_position(int32_t dx, int32_t dy) {
    guarded([&] {
        if (!g_initialized) return;
        highlight_manager::instance()->set_cursor_pos(dx, dy);
    });
}

__attribute__((visibility("default"))) void glarion_stop_frozen_effect(void) {
    guarded([&] {
        if (!g_initialized) return;
        highlight_manager::instance()->stop_freeze();
    });
}

__attribute__((visibility("default"))) glarion_bool glarion_is_effect_frozen(void) {
    return guarded([&]() -> glarion_bool {
        return highlight_manager::instance()->get_freeze_state() ? 1 : 0;
    });
}

__attribute__((visibility("default"))) void glarion_start_focus_screen(void) {
    guarded([&] {
        if (!g_initialized) return;
        highlight_manager::instance()->start_focus_screen();
    });
}

__attribute__((visibility("default"))) glarion_bool glarion_is_focus_screen_on(void) {
    return guarded([&]() -> glarion_bool {
        if (!g_initialized) return 0;
        return highlight_manager::instance()->is_focus_screen_active() ? 1 : 0;
    });
}

__attribute__((visibility("default"))) void glarion_recenter_effect(void) {
    guarded([&] {
        if (!g_initialized) return;
        highlight_manager::instance()->center_highlight_now();
    });
}

__attribute__((visibility("default"))) void glarion_set_presentation_status(int32_t presenting, int32_t screen_number) {
    guarded([&] {
        if (!g_initialized) return;
        auto manager = highlight_manager::instance();
        // Any nonzero value counts as presenting. The screen number is passed on unchanged,
        // including -1 for none.
        manager->set_presentation_status(presenting != 0);
        manager->set_presentation_screen_number(screen_number);
    });
}

}  // extern "C"
