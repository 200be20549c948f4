// A stand-in for the highlight library in the provider's tests: the sixteen
// functions of glarion.h, each writing one line to the file that
// GLARION_STUB_LOG names ("glarion_change_effect 2", "glarion_set_settings
// effect=1 misc=0 vignette=40,0xb2000000,0x0,0x3 ..."). It keeps the last
// record set (the defaults before), answers the frozen and focus queries
// from the file that GLARION_STUB_STATE names ("frozen=1 focus=0"), and
// calls the callback GLARION_STUB_TIMER_MS (default 500) after a change of
// effect, on a thread of its own, unless an effect starts first. With
// GLARION_STUB_CALL_IN_DEINIT set, glarion_deinit calls the callback once
// more from another thread, as a late timer would. Built once more without
// glarion_recenter_effect.
#include "glarion.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::mutex mutex;
glarion_callback callback = nullptr;
void* callback_context = nullptr;
bool has_settings = false;
glarion_settings current;
unsigned generation = 0;

void log_call(const std::string& line) {
    const char* path = std::getenv("GLARION_STUB_LOG");
    if (!path) return;
    std::lock_guard lock(mutex);
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

std::string block_text(const glarion_effect_params& p) {
    char text[96];
    std::snprintf(text, sizeof text, "%g,0x%x,0x%x,0x%x", p.size, p.color, p.secondary_color, p.flags);
    return text;
}

std::string record_text(const glarion_settings& s) {
    std::ostringstream out;
    out << "effect=" << s.current_effect << " misc=" << s.misc_flags << " vignette=" << block_text(s.vignette)
        << " magnifier=" << block_text(s.magnifier) << " laser=" << block_text(s.laser);
    return out.str();
}

void defaults(glarion_settings* s) {
    std::memset(s, 0, sizeof *s);
    s->current_effect = GLARION_EFFECT_VIGNETTE;
    s->vignette = {40.0f, 0xB2000000u, 0, 0x3};
    s->magnifier = {40.0f, 0xFFFFFFFFu, 0xFF000000u, 0x3};
    s->laser = {4.0f, 0xFFFF0900u, 0, 0x3};
}

bool state_flag(const char* name) {
    const char* path = std::getenv("GLARION_STUB_STATE");
    if (!path) return false;
    std::ifstream in(path);
    std::string word;
    std::string const wanted = std::string(name) + "=1";
    while (in >> word) {
        if (word == wanted) return true;
    }
    return false;
}

void fire_callback() {
    glarion_callback f;
    void* context;
    {
        std::lock_guard lock(mutex);
        f = callback;
        context = callback_context;
    }
    if (f) f(context);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void glarion_init(glarion_callback cb, void* context) {
    {
        std::lock_guard lock(mutex);
        callback = cb;
        callback_context = context;
    }
    log_call(std::string("glarion_init") + (cb ? "" : " no-callback"));
}

__attribute__((visibility("default"))) void glarion_deinit(void) {
    log_call("glarion_deinit");
    if (std::getenv("GLARION_STUB_CALL_IN_DEINIT")) {
        std::thread late(fire_callback);
        late.join();
        log_call("late callback returned");
    }
}

__attribute__((visibility("default"))) void glarion_get_default_settings(glarion_settings* settings) {
    defaults(settings);
    log_call("glarion_get_default_settings");
}

__attribute__((visibility("default"))) void glarion_get_settings(glarion_settings* settings) {
    {
        std::lock_guard lock(mutex);
        if (has_settings) {
            *settings = current;
        } else {
            defaults(settings);
        }
    }
    log_call("glarion_get_settings");
}

__attribute__((visibility("default"))) void glarion_set_settings(const glarion_settings* settings) {
    {
        std::lock_guard lock(mutex);
        current = *settings;
        has_settings = true;
    }
    log_call("glarion_set_settings " + record_text(*settings));
}

__attribute__((visibility("default"))) void glarion_start_effect(void) {
    {
        std::lock_guard lock(mutex);
        ++generation;  // a pending change no longer calls back
    }
    log_call("glarion_start_effect");
}

__attribute__((visibility("default"))) void glarion_stop_effect(void) { log_call("glarion_stop_effect"); }

__attribute__((visibility("default"))) void glarion_change_effect(int32_t effect) {
    log_call("glarion_change_effect " + std::to_string(effect));
    unsigned mine;
    {
        std::lock_guard lock(mutex);
        mine = ++generation;
    }
    const char* ms = std::getenv("GLARION_STUB_TIMER_MS");
    int const delay = ms ? std::atoi(ms) : 500;
    std::thread([mine, delay] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        {
            std::lock_guard lock(mutex);
            if (mine != generation) return;
        }
        fire_callback();
    }).detach();
}

__attribute__((visibility("default"))) void glarion_on_effect_changed(void) { log_call("glarion_on_effect_changed"); }

__attribute__((visibility("default"))) void glarion_set_cursor_position(int32_t dx, int32_t dy) {
    log_call("glarion_set_cursor_position " + std::to_string(dx) + " " + std::to_string(dy));
}

__attribute__((visibility("default"))) void glarion_stop_frozen_effect(void) { log_call("glarion_stop_frozen_effect"); }

__attribute__((visibility("default"))) glarion_bool glarion_is_effect_frozen(void) {
    bool const frozen = state_flag("frozen");
    log_call(std::string("glarion_is_effect_frozen -> ") + (frozen ? "1" : "0"));
    return frozen ? 1 : 0;
}

__attribute__((visibility("default"))) void glarion_start_focus_screen(void) { log_call("glarion_start_focus_screen"); }

__attribute__((visibility("default"))) glarion_bool glarion_is_focus_screen_on(void) {
    bool const on = state_flag("focus");
    log_call(std::string("glarion_is_focus_screen_on -> ") + (on ? "1" : "0"));
    return on ? 1 : 0;
}

#ifndef STUB_WITHOUT_RECENTER
__attribute__((visibility("default"))) void glarion_recenter_effect(void) { log_call("glarion_recenter_effect"); }
#endif

__attribute__((visibility("default"))) void glarion_set_presentation_status(int32_t presenting, int32_t screen_number) {
    log_call("glarion_set_presentation_status " + std::to_string(presenting) + " " + std::to_string(screen_number));
}

}  // extern "C"
