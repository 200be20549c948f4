// The highlight-settings conversions and the merges the triggers use.
#include "agent/actions/common_options.h"

#include "proto/hvx/protocol/glarion.pb.h"

namespace hvx::devices::common_options {
namespace {

namespace graphics = hvx::protocol::graphics;

// Turns optional settings into their protobuf form and completes one set of settings from another.
// An absent optional means "not given" throughout: the conversions leave the matching message
// field untouched, and the merges fill it from the source. In a merge the target wins, so callers
// pass the newer settings as target and the fallback as source. Effect numbers are range checked
// on their way into a message, and the next effect is then worked out from the message itself.
void fill_effect(glarion_effect_params const& source, graphics::GlarionParams::EffectParams& target) {
    if (source.size) target.set_size(*source.size);
    if (source.color) target.set_color(*source.color);
    if (source.secondary_color) target.set_secondary_color(*source.secondary_color);
    if (source.cursor_control) target.set_cursor_control(*source.cursor_control);
    if (source.freeze) target.set_freeze(*source.freeze);
}

// Presence decides, not the value: a target that holds false or 0 counts as given and is kept.
template <class T>
void take_if_missing(std::optional<T> const& source, std::optional<T>& target) {
    if (!target && source) target = source;
}

// Works field by field once both sides exist: a target with only a size keeps it and takes the
// color and the rest from the source.
void merge_effect(std::optional<glarion_effect_params> const& source, std::optional<glarion_effect_params>& target) {
    if (!source) return;
    if (!target) {
        target = source;
        return;
    }
    take_if_missing(source->size, target->size);
    take_if_missing(source->color, target->color);
    take_if_missing(source->secondary_color, target->secondary_color);
    take_if_missing(source->cursor_control, target->cursor_control);
    take_if_missing(source->freeze, target->freeze);
}

}  // namespace

// A new action type falls to the default and gets no raw movement until it is listed here.
bool needs_raw_xy(action_type type) {
    switch (type) {
        case ACTION_GLARION:
        case ACTION_GESTURE_KEYSTROKE:
        case ACTION_GESTURE_PAN:
        case ACTION_GESTURE_ZOOM_ROTATE:
        case ACTION_GESTURE_VOLUME_CONTROL:
            return true;
        default:
            return false;
    }
}

// Numbers outside 1 to 3 become glarion_none, so 3 stays 3 while 4 and -1 do not reach the cast.
glarion_effect to_glarion_effect(std::int32_t protocol_effect) {
    return protocol_effect >= 1 && protocol_effect <= 3 ? static_cast<glarion_effect>(protocol_effect) : glarion_none;
}

// Writes over what params already holds, so a message can be updated with partial settings.
void fill_proto_glarion_params(glarion_settings const& settings, graphics::GlarionParams& params) {
    if (settings.current_effect) {
        params.set_current_effect(static_cast<graphics::GlarionEffect>(to_glarion_effect(*settings.current_effect)));
    }
    if (settings.selected_effects) {
        auto* effects = params.mutable_selected_effects();
        // The list is replaced, not extended. An empty list still marks the field as present,
        // which next_glarion_effect treats like a missing one.
        effects->clear_effects();
        for (auto effect : *settings.selected_effects) {
            // An unknown effect is stored as glarion_none, not dropped, so the list keeps its
            // length and order.
            effects->add_effects(static_cast<graphics::GlarionEffect>(to_glarion_effect(effect)));
        }
    }
    if (settings.misc && settings.misc->recenter_effect) {
        params.mutable_misc_features()->set_recenter_effect(*settings.misc->recenter_effect);
    }
    // Asking for the mutable member marks the effect as present even when none of its fields is
    // set.
    if (settings.vignette) fill_effect(*settings.vignette, *params.mutable_vignette());
    if (settings.magnifier) fill_effect(*settings.magnifier, *params.mutable_magnifier());
    if (settings.laser) fill_effect(*settings.laser, *params.mutable_laser());
}

graphics::GlarionParams to_proto_glarion_params(glarion_settings const& settings) {
    graphics::GlarionParams params;
    fill_proto_glarion_params(settings, params);
    return params;
}

// Steps through the selected effects and wraps around: with 1 and 3 selected, 1 gives 3 and 3
// gives 1. A current effect that is not in the list, such as 2, starts again at the first, and a
// single entry returns itself.
std::int32_t next_glarion_effect(graphics::GlarionParams const& params) {
    if (!params.has_selected_effects() || params.selected_effects().effects_size() == 0) return glarion_none;
    auto const& effects = params.selected_effects().effects();
    std::int32_t const current = params.has_current_effect() ? params.current_effect() : 0;
    for (int i = 0; i < effects.size(); ++i) {
        if (effects[i] == current) return i + 1 < effects.size() ? effects[i + 1] : effects[0];
    }
    return effects[0];
}

void merge_multi_click(std::optional<multi_click_settings> const& source, std::optional<multi_click_settings>& target) {
    // Built in full first, with an empty click_action wherever the source has none, so all three
    // presses are set in the target afterwards, even without a source.
    multi_click_settings completed;
    for (auto member : {&multi_click_settings::single_press, &multi_click_settings::long_press,
                        &multi_click_settings::double_press}) {
        completed.*member = source && (*source).*member ? (*source).*member : click_action{};
    }
    if (!target) {
        target = completed;
        return;
    }
    for (auto member : {&multi_click_settings::single_press, &multi_click_settings::long_press,
                        &multi_click_settings::double_press}) {
        if (!((*target).*member)) (*target).*member = completed.*member;
    }
}

void merge_glarion_settings(glarion_settings const& source, glarion_settings& target) {
    // The selection is taken whole or not at all: a target with 2 selected does not gain the
    // source's 1 and 3.
    take_if_missing(source.current_effect, target.current_effect);
    take_if_missing(source.selected_effects, target.selected_effects);
    if (source.misc) {
        if (!target.misc) {
            target.misc = source.misc;
        } else {
            take_if_missing(source.misc->recenter_effect, target.misc->recenter_effect);
        }
    }
    merge_effect(source.vignette, target.vignette);
    merge_effect(source.magnifier, target.magnifier);
    merge_effect(source.laser, target.laser);
}

}  // namespace hvx::devices::common_options
