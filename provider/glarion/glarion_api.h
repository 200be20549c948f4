// The highlight library's sixteen exported functions, bound by name: the
// table is either complete or absent.
#pragma once

#include "glarion.h"
#include "provider/plugin_library.h"

#include <memory>

namespace hvx::provider {

struct glarion_api {
    void (*init)(glarion_callback callback, void* context);
    void (*deinit)();
    void (*get_default_settings)(glarion_settings* settings);
    void (*get_settings)(glarion_settings* settings);
    void (*set_settings)(glarion_settings const* settings);
    void (*start_effect)();
    void (*stop_effect)();
    void (*change_effect)(std::int32_t effect);
    void (*on_effect_changed)();
    void (*set_cursor_position)(std::int32_t dx, std::int32_t dy);
    void (*stop_frozen_effect)();
    glarion_bool (*is_effect_frozen)();
    void (*start_focus_screen)();
    glarion_bool (*is_focus_screen_on)();
    void (*recenter_effect)();
    void (*set_presentation_status)(std::int32_t presenting, std::int32_t screen_number);
};

// Looks the sixteen names up in order and stops at the first one missing
// (its error line names it); none then, even when the others exist.
std::unique_ptr<glarion_api> bind_glarion(library_handle const& library);

}  // namespace hvx::provider
