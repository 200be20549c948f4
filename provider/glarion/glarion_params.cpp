// See glarion_params.h.
#include "provider/glarion/glarion_params.h"

#include <algorithm>

namespace hvx::provider {
namespace {

using hvx::protocol::graphics::GlarionEffect;
using hvx::protocol::graphics::GlarionParams;

std::int32_t known_effect(std::int32_t effect) {
    return effect >= GLARION_EFFECT_VIGNETTE && effect <= GLARION_EFFECT_LASER ? effect : GLARION_EFFECT_NONE;
}

glarion_effect_params* block_of(glarion_settings& settings, std::int32_t effect) {
    switch (effect) {
        case GLARION_EFFECT_VIGNETTE: return &settings.vignette;
        case GLARION_EFFECT_MAGNIFIER: return &settings.magnifier;
        case GLARION_EFFECT_LASER: return &settings.laser;
        default: return nullptr;
    }
}

GlarionParams::EffectParams const* message_block_of(GlarionParams const& params, std::int32_t effect) {
    switch (effect) {
        case GLARION_EFFECT_VIGNETTE: return params.has_vignette() ? &params.vignette() : nullptr;
        case GLARION_EFFECT_MAGNIFIER: return params.has_magnifier() ? &params.magnifier() : nullptr;
        case GLARION_EFFECT_LASER: return params.has_laser() ? &params.laser() : nullptr;
        default: return nullptr;
    }
}

void set_flag(std::uint32_t& flags, std::uint32_t flag, bool on) {
    flags = on ? flags | flag : flags & ~flag;
}

void apply_style(GlarionParams::EffectParams const& from, glarion_effect_params& to) {
    if (from.has_size()) to.size = from.size();
    if (from.has_color()) to.color = from.color();
    if (from.has_secondary_color()) to.secondary_color = from.secondary_color();
}

void apply_block(GlarionParams::EffectParams const& from, glarion_effect_params& to) {
    apply_style(from, to);
    if (from.has_cursor_control()) set_flag(to.flags, GLARION_EFFECT_CURSOR_CONTROL, from.cursor_control());
    if (from.has_freeze()) set_flag(to.flags, GLARION_EFFECT_FREEZE, from.freeze());
}

void fill_block(glarion_effect_params const& from, GlarionParams::EffectParams& to) {
    to.set_size(from.size);
    to.set_color(from.color);
    to.set_secondary_color(from.secondary_color);
    to.set_cursor_control((from.flags & GLARION_EFFECT_CURSOR_CONTROL) != 0);
    to.set_freeze((from.flags & GLARION_EFFECT_FREEZE) != 0);
}

}  // namespace

void apply_params(GlarionParams const& params, glarion_settings& settings) {
    if (params.has_current_effect()) settings.current_effect = known_effect(params.current_effect());
    if (params.has_selected_effects()) {
        for (auto* block : {&settings.vignette, &settings.magnifier, &settings.laser}) {
            block->flags &= ~GLARION_EFFECT_LISTED;
        }
        for (int effect : params.selected_effects().effects()) {
            if (auto* block = block_of(settings, effect)) block->flags |= GLARION_EFFECT_LISTED;
        }
    }
    if (params.has_misc_features() && params.misc_features().has_recenter_effect()) {
        if (params.misc_features().recenter_effect()) {
            settings.misc_flags |= GLARION_MISC_RECENTER;
        } else {
            settings.misc_flags &= ~GLARION_MISC_RECENTER;
        }
    }
    for (std::int32_t effect : {GLARION_EFFECT_VIGNETTE, GLARION_EFFECT_MAGNIFIER, GLARION_EFFECT_LASER}) {
        if (auto const* from = message_block_of(params, effect)) apply_block(*from, *block_of(settings, effect));
    }
}

void merge_running_effect(GlarionParams const& params, glarion_settings& settings) {
    if (!params.has_selected_effects()) return;
    std::int32_t const current = known_effect(settings.current_effect);
    auto const& listed = params.selected_effects().effects();
    if (std::find(listed.begin(), listed.end(), current) == listed.end()) return;
    auto const* from = message_block_of(params, current);
    auto* to = block_of(settings, current);
    if (from && to) apply_style(*from, *to);
}

GlarionParams params_of(glarion_settings const& settings) {
    GlarionParams params;
    params.set_current_effect(static_cast<GlarionEffect>(known_effect(settings.current_effect)));
    struct listed_block {
        GlarionEffect effect;
        glarion_effect_params const& block;
    } const blocks[] = {{hvx::protocol::graphics::VIGNETTE, settings.vignette},
                        {hvx::protocol::graphics::MAGNIFIER, settings.magnifier},
                        {hvx::protocol::graphics::LASER, settings.laser}};
    for (auto const& b : blocks) {
        if (b.block.flags & GLARION_EFFECT_LISTED) params.mutable_selected_effects()->add_effects(b.effect);
    }
    params.mutable_misc_features()->set_recenter_effect((settings.misc_flags & GLARION_MISC_RECENTER) != 0);
    fill_block(settings.vignette, *params.mutable_vignette());
    fill_block(settings.magnifier, *params.mutable_magnifier());
    fill_block(settings.laser, *params.mutable_laser());
    return params;
}

}  // namespace hvx::provider
