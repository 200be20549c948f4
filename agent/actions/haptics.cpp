// The default waveforms and the haptic after-effect.
#include "agent/actions/haptics.h"

#include "common/util/features.h"
#include "common/util/log.h"

#include <vector>

namespace hvx::devices {
namespace {

using namespace common_options;

// Chooses the waveform that confirms an action and hands it to the action's trigger. The two apply
// functions pass a record through complete(), which asks a finder for a default only when the
// record has no waveform. A finder gathers candidate event names, general ones first and presets
// last, and first_in_table() returns the waveform of the first name the table knows. The table is
// built once and only read afterwards, so the order of the names alone decides between several
// matches. set_haptic_after_effect() then turns a waveform into an object the trigger can play.
bool begins_with(std::string const& text, char const* prefix) { return text.rfind(prefix, 0) == 0; }

// The name an action has of its own.
char const* own_name(action_type type) {
    // A name returned here need not have a waveform: ACTION_BACK is missing from the table, so
    // that action ends up without a default unless another candidate matches.
    switch (type) {
        case ACTION_BACK: return "ACTION_BACK";
        case ACTION_FORWARD: return "ACTION_FORWARD";
        case ACTION_SHOW_HIDE_DESKTOP: return "ACTION_SHOW_HIDE_DESKTOP";
        case ACTION_MAXIMIZE_WINDOW: return "ACTION_MAXIMIZE_WINDOW";
        case ACTION_MINIMIZE_WINDOW: return "ACTION_MINIMIZE_WINDOW";
        case ACTION_SWITCH_APPS: return "ACTION_SWITCH_APPS";
        case ACTION_WHEEL_BRIGHTNESS: return "ACTION_WHEEL_BRIGHTNESS";
        case ACTION_WHEEL_SWITCH_APPS: return "ACTION_WHEEL_SWITCH_APPS";
        case ACTION_WHEEL_SWITCH_TABS: return "ACTION_WHEEL_SWITCH_TABS";
        default: return nullptr;
    }
}

// The name tried before the action's own, which lets several actions share one table entry.
// ACTION_LAUNCHPAD, for example, becomes "ACTION_OSMENU" and so gets waveform 0.
char const* first_name(action_type type) {
    switch (type) {
        case ACTION_APP_EXPOSE:
        case ACTION_LAUNCHPAD:
        case ACTION_MISSION_CONTROL:
            return "ACTION_OSMENU";
        case ACTION_TOGGLE_MIC_MUTE: return "ACTION_TOGGLE_MIC";
        case ACTION_TOGGLE_CAMERA: return "ACTION_TOGGLE_CAMERA";
        case ACTION_START_PRESENTATION: return "ACTION_START";
        default: return nullptr;
    }
}

// An absent or empty preset adds no candidate, so callers can pass the optional on unchecked.
void add_preset(std::vector<std::string>& names, std::optional<std::string> const& preset) {
    if (preset && !preset->empty()) names.push_back(*preset);
}

// The order of insertion is the order of precedence; callers append their more specific names
// after these.
std::vector<std::string> common_candidates(action_type type) {
    std::vector<std::string> names;
    if (auto const* n = first_name(type)) names.emplace_back(n);
    if (auto const* n = own_name(type)) names.emplace_back(n);
    return names;
}

std::optional<haptic_waveform> first_in_table(std::vector<std::string> const& names, action_type type) {
    // Lists every candidate before the search, so the debug log also shows names that come after
    // the match. The outer check spares the loop when debug logging is off.
    if (hvx::util::log_debug_enabled()) {
        for (auto const& name : names) {
            hvx::util::log_debug("event_name_from_action(%d) -> '%s'\n", static_cast<int>(type), name.c_str());
        }
    }
    for (auto const& name : names) {
        // This tests whether a waveform was found, not its value. Waveform 0 is a real entry and
        // must end the search like the others.
        if (auto waveform = default_haptic_for_event(name)) {
            if (hvx::util::log_debug_enabled()) {
                hvx::util::log_debug("get_default_haptic_effect_for_action(%s) -> %d\n", name.c_str(), *waveform);
            }
            return waveform;
        }
    }
    return std::nullopt;
}

template <class record, class finder>
void complete(record& r, finder const& default_for) {
    // There are three cases: an absent waveform gets the default, which may itself be absent;
    // no_waveform is an explicit "none" and becomes absent; anything else is kept. Apply this once
    // per record, because a second pass would see the cleared "none" as absent and fill in the
    // default.
    if (!r.haptic) {
        r.haptic = default_for(r);
    } else if (*r.haptic == no_waveform) {
        r.haptic.reset();
    }
}

}  // namespace

std::map<std::string, haptic_waveform> const& default_haptic_table() {
    // A function-local static is built on the first call, also when threads race for it, and the
    // returned reference stays valid for later callers.
    static std::map<std::string, haptic_waveform> const table = [] {
        std::vector<std::pair<haptic_waveform, std::vector<char const*>>> const groups = {
            {0,
             {"ACTION_OSMENU", "ACTION_START_MENU", "MACRO_START_MENU", "ACTION_MISSION_CONTROL", "ACTION_APP_EXPOSE",
              "KEYSTROKE_APP_EXPOSE", "KEYSTROKE_ACTION_CENTER", "ACTION_ACTION_CENTER", "ACTION_LAUNCHPAD",
              "ACTION_LAUNCH_PAD", "KEYSTROKE_SCREEN_CAPTURE", "ACTION_WECHAT_SCREEN_CAPTURE", "ACTION_SCREEN_CAPTURE",
              "MACRO_CAPTURE_WINDOW", "ACTION_SWITCH_DESKTOPS", "ACTION_DESKTOP_LEFT", "ACTION_DESKTOP_RIGHT",
              "ACTION_SWITCH_BETWEEN_DESKTOPS", "KEYSTROKE_DESKTOP_LEFT", "KEYSTROKE_DESKTOP_RIGHT",
              "KEYSTROKE_WHEEL_DESKTOPS", "ACTION_HIDE_SHOW_DESKTOP", "ACTION_SHOW_HIDE_DESKTOP", "KEYSTROKE_DESKTOP",
              "KEYSTROKE_COPILOT", "KEYSTROKE_CHATGPT", "KEYSTROKE_APPLE_INTELLIGENCE", "MACRO_APPLE_INTELLIGENCE",
              "KEYSTROKE_PERPLEXITY", "KEYSTROKE_CLAUDE", "haptic-got-enabled"}},
            {1,
             {"ACTION_TOGGLE_MIC", "ACTION_TOGGLE_MIC_MUTE", "ACTION_MEETING_ZOOM_MUTE_UNMUTE_AUDIO",
              "ACTION_MEETING_TEAMS_MUTE_UNMUTE_AUDIO", "KEYSTROKE_MUTE_UNMUTE_AUDIO"}},
            {3,
             {"ACTION_WECHAT_EMOJI", "ACTION_EMOJI", "KEYSTROKE_EMOJI_MENU", "ACTION_EMOJI_1", "ACTION_EMOJI_2",
              "ACTION_EMOJI_3", "ACTION_EMOJI_4", "KEYSTROKE_SWITCH_APPLICATION", "ACTION_SWITCH_APPS",
              "ACTION_GESTURE_SWITCH_APPS", "ACTION_SWITCH_APPLICATIONS", "ACTION_WHEEL_SWITCH_APPS",
              "KEYSTROKE_WHEEL_APPS", "ACTION_SWITCH_SCREEN"}},
            {8, {"haptic-level-change"}},
            {10, {"ACTION_START"}},
            {11,
             {"ACTION_TOGGLE_CAMERA", "ACTION_MEETING_ZOOM_START_STOP_VIDEO", "ACTION_MEETING_TEAMS_START_STOP_VIDEO",
              "KEYSTROKE_START_STOP_VIDEO", "ACTION_RERAZU_PREVIEW"}},
            {13, {"meeting-starting"}},
        };
        std::map<std::string, haptic_waveform> built;
        for (auto const& [id, names] : groups) {
            for (auto const* name : names) built.emplace(name, id);  // the first of a name stays
        }
        return built;
    }();
    return table;
}

std::optional<haptic_waveform> default_haptic_for_event(std::string const& name) {
    auto const& table = default_haptic_table();
    auto at = table.find(name);
    if (at == table.end()) return std::nullopt;
    return at->second;
}

std::int32_t haptic_event_context(std::string const& name) {
    if (name == "meeting-starting") return 1;
    // Only the prefix counts, so a name gets 2 even if the table has no entry for it.
    // "haptic-level-change" matches neither test and gives 0.
    if (begins_with(name, "ACTION_") || begins_with(name, "KEYSTROKE_") || begins_with(name, "MACRO_")) return 2;
    return 0;
}

std::optional<haptic_waveform> default_haptic_for_action(action_state const& state) {
    auto names = common_candidates(state.type);
    switch (state.type) {
        case ACTION_MACRO:
            // The record's type and its payload are separate, so each payload is checked before
            // use. A macro with the id "MACRO_START_MENU" finds waveform 0.
            if (state.macro) add_preset(names, state.macro->macro_id);
            break;
        case ACTION_KEYSTROKE:
            if (state.keystroke) add_preset(names, state.keystroke->keystroke_id);
            break;
        case ACTION_RERAZU_PREVIEW:
            names.emplace_back("ACTION_RERAZU_PREVIEW");
            break;
        case ACTION_MEETING:
            // Control 1 leads to waveform 11 and control 0 to waveform 1. Other controls add no
            // name, which leaves a meeting action without a default.
            if (state.meeting && state.meeting->control == 1) names.emplace_back("ACTION_TOGGLE_CAMERA");
            if (state.meeting && state.meeting->control == 0) names.emplace_back("ACTION_TOGGLE_MIC");
            break;
        case ACTION_TOGGLE_MIC_MUTE:
            names.emplace_back("ACTION_TOGGLE_MIC");
            break;
        case ACTION_TOGGLE_CAMERA:
            names.emplace_back("ACTION_TOGGLE_CAMERA");
            break;
        case ACTION_GESTURE_KEYSTROKE:
            if (state.gestures) add_preset(names, state.gestures->gesture_id);
            break;
        default:
            break;
    }
    return first_in_table(names, state.type);
}

std::optional<haptic_waveform> default_haptic_for_wheel_action(thumb_wheel_action const& action) {
    auto names = common_candidates(action.type);
    if (action.type == ACTION_WHEEL_KEYSTROKE && action.keystrokes) {
        // Up is added before down, so when both presets have a waveform the one for up is used for
        // the whole wheel action.
        if (action.keystrokes->up) add_preset(names, action.keystrokes->up->keystroke_id);
        if (action.keystrokes->down) add_preset(names, action.keystrokes->down->keystroke_id);
    }
    return first_in_table(names, action.type);
}

void apply_default_haptic(action_state& state, std::int32_t control) {
    if (control == pallix_control) {
        // Without the feature flags, or with the flag off, this control loses even a waveform the
        // user chose. The early return matters: going on to complete() would fill the emptied
        // field with the default again.
        auto* flags = hvx::features::instance();
        if (!flags || !flags->get_bool(pallix_haptics_flag, false)) {
            state.haptic.reset();
            return;
        }
    }
    complete(state, [](action_state const& s) { return default_haptic_for_action(s); });
}

void apply_default_wheel_haptic(thumb_wheel_action& action) {
    complete(action, [](thumb_wheel_action const& a) { return default_haptic_for_wheel_action(a); });
}

void set_haptic_after_effect(action_trigger_base* trigger, haptic_player const& player,
                             std::optional<haptic_waveform> waveform) {
    if (!trigger) return;
    // An empty player counts as none. The after-effect holds its own copy of the player, so it
    // does not depend on the caller's object staying alive.
    if (player && waveform && *waveform != no_waveform) {
        trigger->set_after_effect(std::make_unique<haptic_after_effect>(player, *waveform));
    } else {
        // Clearing explicitly keeps a trigger that is set up again from playing the waveform of
        // its earlier configuration.
        trigger->set_after_effect(nullptr);
    }
}

}  // namespace hvx::devices
