/* The on-screen highlight library's interface: sixteen functions with C
 * linkage and the settings record they fill and read. The provider loads
 * the library by absolute path and binds the functions by name; it calls
 * them from one thread. None reports an error. */
#ifndef GLARION_H
#define GLARION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Effect numbers. */
#define GLARION_EFFECT_NONE 0
#define GLARION_EFFECT_VIGNETTE 1
#define GLARION_EFFECT_MAGNIFIER 2
#define GLARION_EFFECT_LASER 3

/* Flags of an effect's block. */
#define GLARION_EFFECT_LISTED 0x1u         /* in the cycle list */
#define GLARION_EFFECT_CURSOR_CONTROL 0x2u /* the pointer moves with the effect */
#define GLARION_EFFECT_FREEZE 0x4u         /* stopping leaves the effect frozen on screen */

/* Misc flags. */
#define GLARION_MISC_RECENTER 0x1u

/* One effect's parameters, 16 bytes. */
typedef struct glarion_effect_params {
    float size;               /* diameter in percent of the screen height */
    uint32_t color;           /* 0xAARRGGBB */
    uint32_t secondary_color; /* 0xAARRGGBB; the magnifier's outer ring only, 0 for the others */
    uint32_t flags;           /* GLARION_EFFECT_... */
} glarion_effect_params;

/* The settings record, 56 bytes, little-endian, no padding. */
typedef struct glarion_settings {
    int32_t current_effect; /* GLARION_EFFECT_... */
    uint32_t misc_flags;    /* GLARION_MISC_... */
    glarion_effect_params vignette;
    glarion_effect_params magnifier;
    glarion_effect_params laser;
} glarion_settings;

#ifdef __cplusplus
static_assert(sizeof(glarion_effect_params) == 16, "glarion_effect_params is 16 bytes");
static_assert(sizeof(glarion_settings) == 56, "glarion_settings is 56 bytes");
#else
_Static_assert(sizeof(glarion_effect_params) == 16, "glarion_effect_params is 16 bytes");
_Static_assert(sizeof(glarion_settings) == 56, "glarion_settings is 56 bytes");
#endif

/* Called on the library's timer thread, once per expiry of the 500 ms
 * effect-change timer; answer with glarion_on_effect_changed on the
 * caller's own thread. */
typedef void (*glarion_callback)(void* context);

/* Results of the two queries: 0 or 1 in the full 32-bit register. */
typedef int32_t glarion_bool;

void glarion_init(glarion_callback callback, void* context);
void glarion_deinit(void);
void glarion_get_default_settings(glarion_settings* settings);
void glarion_get_settings(glarion_settings* settings);
void glarion_set_settings(const glarion_settings* settings);
void glarion_start_effect(void);
void glarion_stop_effect(void);
void glarion_change_effect(int32_t effect);
void glarion_on_effect_changed(void);
/* dx to the right, dy downward, in screen points. */
void glarion_set_cursor_position(int32_t dx, int32_t dy);
void glarion_stop_frozen_effect(void);
glarion_bool glarion_is_effect_frozen(void);
void glarion_start_focus_screen(void);
glarion_bool glarion_is_focus_screen_on(void);
void glarion_recenter_effect(void);
/* screen_number: the display number of the presentation's screen, -1 for none. */
void glarion_set_presentation_status(int32_t presenting, int32_t screen_number);

#ifdef __cplusplus
}
#endif

#endif /* GLARION_H */
