// See glarion_api.h.
#include "provider/glarion/glarion_api.h"

namespace hvx::provider {
namespace {

// The slot's own type is deduced and used for the cast, so each name must be paired with the
// member of the right signature; nothing checks this when the program runs. False means the
// library lacks the symbol, and the slot is then null.
template <class function>
bool bind(library_handle const& library, char const* name, function& slot) {
    slot = reinterpret_cast<function>(bind_symbol(library, name));
    return slot != nullptr;
}

}  // namespace

std::unique_ptr<glarion_api> bind_glarion(library_handle const& library) {
    auto api = std::make_unique<glarion_api>();
    // The && chain stops at the first false, so the slots after it stay null from make_unique.
    // That half-filled table is dropped below, which lets callers test the one pointer and then
    // call through every slot. A function added to the struct needs its line here too.
    bool const bound = bind(library, "glarion_init", api->init) && bind(library, "glarion_deinit", api->deinit) &&
                       bind(library, "glarion_get_default_settings", api->get_default_settings) &&
                       bind(library, "glarion_get_settings", api->get_settings) &&
                       bind(library, "glarion_set_settings", api->set_settings) &&
                       bind(library, "glarion_start_effect", api->start_effect) &&
                       bind(library, "glarion_stop_effect", api->stop_effect) &&
                       bind(library, "glarion_change_effect", api->change_effect) &&
                       bind(library, "glarion_on_effect_changed", api->on_effect_changed) &&
                       bind(library, "glarion_set_cursor_position", api->set_cursor_position) &&
                       bind(library, "glarion_stop_frozen_effect", api->stop_frozen_effect) &&
                       bind(library, "glarion_is_effect_frozen", api->is_effect_frozen) &&
                       bind(library, "glarion_start_focus_screen", api->start_focus_screen) &&
                       bind(library, "glarion_is_focus_screen_on", api->is_focus_screen_on) &&
                       bind(library, "glarion_recenter_effect", api->recenter_effect) &&
                       bind(library, "glarion_set_presentation_status", api->set_presentation_status);
    if (!bound) return nullptr;
    return api;
}

}  // namespace hvx::provider
