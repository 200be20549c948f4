// The highlight endpoint; see glarion_endpoint.h.
#include "provider/glarion/glarion_endpoint.h"

#include "agent/actions/foreground/foreground_app_watcher.h"
#include "agent/actions/input/input_generator.h"
#include "agent/actions/input/key_names.h"
#include "common/ipc/router.h"
#include "common/util/log.h"
#include "platform/queries/platform_queries.h"
#include "proto/hvx/protocol/glarion.pb.h"
#include "proto/hvx/protocol/presentation.pb.h"
#include "provider/glarion/glarion_params.h"
#include "provider/input_tracker/input_event_tracker.h"
#include "provider/presentation/presentation_detector.h"

#include <cstring>
#include <mutex>

namespace hvx::provider {
namespace {

using hvx::protocol::Result;
using hvx::protocol::graphics::GlarionChangeEffect;
using hvx::protocol::graphics::GlarionCursorPosition;
using hvx::protocol::graphics::GlarionParams;
using hvx::protocol::graphics::GlarionPermission;
using hvx::protocol::presentation::PresentationState;
namespace paths = glarion_paths;
namespace it = hvx::input_tracker;

namespace texts {
// Each text goes with one result: this one with FAULTED, the conflict texts with CONFLICT, the
// format texts and the unknown action with INVALID_ARG.
constexpr char not_initialized[] = "Glarion library not initialized";
constexpr char start_format[] = "Glarion start effect wrong format";
constexpr char start_conflict[] = "Cannot start the Glarion effect while it is already active";
constexpr char change_format[] = "Glarion change effect wrong format";
constexpr char change_conflict[] = "Cannot change the Glarion effect while it is active";
constexpr char cursor_format[] = "Glarion cursor position wrong format";
constexpr char settings_format[] = "Glarion settings wrong format";
constexpr char settings_action[] = "Glarion settings unknown action";
constexpr char focus_conflict[] = "Cannot start Focus Screen while the Glarion effect is active";
constexpr char presentation_format[] = "Presentation state wrong format";
}  // namespace texts

// The library's effect-change timer runs on its own thread and may fire
// after the endpoint has gone (a change made less than 500 ms before the
// pipes close): it reaches the router only while the gate is armed, and the
// endpoint disarms it, waiting for a running call, before it goes.
struct callback_gate {
    // Held for the whole router call, not just for the test of the flag; that is what makes
    // disarming wait for a call in progress.
    std::mutex mutex;
    bool armed = false;
};

// A static in a function, not a member of the endpoint, because a late timer call must still find
// the mutex after the endpoint has gone.
callback_gate& gate() {
    static callback_gate instance;
    return instance;
}

// Does not call the library back from its own timer thread but sends a set to the route that
// on_effect_changed handles. The gate's mutex is held meanwhile, so nothing called from here may
// lock it again.
void on_library_timer(void*) {
    std::lock_guard lock(gate().mutex);
    if (gate().armed) hvx::router::set(paths::on_effect_changed);
}

// memset clears the padding as well as the fields, so the library never sees leftover stack bytes
// in a field that nobody fills.
glarion_settings zeroed_settings() {
    glarion_settings settings;
    std::memset(&settings, 0, sizeof settings);
    return settings;
}

// A code without a known name counts as no arrow key.
bool is_arrow_key(std::uint16_t code) {
    std::string name;
    if (!hvx::util::input::key_name_for_code(code, name)) return false;
    return name == "ArrowLeft" || name == "ArrowRight" || name == "ArrowDown" || name == "ArrowUp";
}

// Presses the keys in order and releases, in reverse order, those whose
// press went through; a fresh generator each time.
bool send_keys(std::vector<std::string> const& keys) {
    auto generator = hvx::util::input::InputGenerator::create();
    std::size_t pressed = 0;
    bool ok = true;
    // After the loop pressed is the number of keys that went down. If "p" fails in {"AltLeft",
    // "MetaLeft", "p"}, it is 2 and "p" itself is not released.
    for (; pressed < keys.size(); ++pressed) {
        if (!generator->generate_key(keys[pressed], true, true)) {
            ok = false;
            break;
        }
    }
    // Compares first and then decrements, so a count of 2 releases index 1 and then index 0. A
    // failed release is noted but the others still follow, so that no modifier stays down for want
    // of trying.
    while (pressed-- > 0) {
        if (!generator->generate_key(keys[pressed], false, true)) ok = false;
    }
    return ok;
}

}  // namespace

// An empty list means that no shortcut is known for the type; the caller then sends nothing.
std::vector<std::string> start_shortcut(std::int32_t app_type) {
    switch (app_type) {
        case PresentationState::POWER_POINT: return {"MetaLeft", "Enter"};
        case PresentationState::KEYNOTE: return {"AltLeft", "MetaLeft", "p"};
        case PresentationState::PREVIEW: return {"ShiftLeft", "MetaLeft", "f"};
        case PresentationState::PREZI: return {"MetaLeft", "p"};
        case PresentationState::ADOBE_ACROBAT_READER: return {"MetaLeft", "l"};
        default: break;
    }
    // The arithmetic below needs the browser types to be consecutive values in complete groups of
    // four, beginning with CHROME. A browser added at the end moves the upper limit here.
    if (app_type < PresentationState::CHROME || app_type > PresentationState::CHATGPT_ATLAS_PREZI) return {};
    // Each browser has four types: itself, Google Slides, PowerPoint, Prezi.
    switch ((app_type - PresentationState::CHROME) % 4) {
        // CHROME + 5, for example, leaves remainder 1: the second browser showing Google Slides.
        case 1: return {"MetaLeft", "Enter"};
        case 2: return {"ShiftLeft", "MetaLeft", "F5"};
        case 3: return {"MetaLeft", "p"};
        // Remainder 0 is the browser itself, with no presentation service to start.
        default: return {};
    }
}

// The routes are added even when the library cannot be loaded or bound. Handlers that need it then
// answer FAULTED, while starting and stopping presentations and the permission query work without
// it.
glarion_endpoint::glarion_endpoint(std::filesystem::path const& library_path) {
    library = load_library(library_path.string());
    if (library) api = bind_glarion(library);
    if (api) {
        {
            // Armed before init, since the library can call back from then on and a closed gate
            // would drop the call.
            std::lock_guard lock(gate().mutex);
            gate().armed = true;
        }
        api->init(&on_library_timer, nullptr);
    }

    using self = glarion_endpoint;
    // The message given with a route is of the type its handler reads as payload; handlers
    // registered with nullptr here read none.
    add_set(paths::start_effect, member_handler(&self::on_start_effect), std::make_shared<GlarionParams>());
    add_set(paths::stop_effect, member_handler(&self::stop_effect_handler), nullptr);
    add_set(paths::change_effect, member_handler(&self::on_change_effect), std::make_shared<GlarionChangeEffect>());
    add_set(paths::on_effect_changed, member_handler(&self::on_effect_changed), nullptr);
    add_set(paths::set_cursor_position, member_handler(&self::on_cursor_position),
            std::make_shared<GlarionCursorPosition>());
    add_get_set(paths::settings, member_handler(&self::on_settings), std::make_shared<GlarionParams>());
    add_set(paths::stop_frozen_effect, member_handler(&self::on_stop_frozen_effect), nullptr);
    add_set(paths::start_focus_screen, member_handler(&self::start_focus_screen_handler), nullptr);
    add_set(paths::stop_focus_screen, member_handler(&self::on_stop_focus_screen), nullptr);
    add_set(paths::recenter_effect, member_handler(&self::on_recenter), nullptr);
    // The endpoint is both sender and receiver on this path: relay_presentation broadcasts the
    // detector's state, and on_presentation_status takes it from there to the library.
    add_broadcast(paths::set_presentation_status, std::make_shared<PresentationState>());
    add_subscribe(paths::set_presentation_status, member_handler(&self::on_presentation_status));
    add_set(paths::start_presentation, member_handler(&self::on_start_presentation), nullptr);
    add_set(paths::stop_presentation, member_handler(&self::on_stop_presentation), nullptr);
    add_set(paths::screen_recording_permission, member_handler(&self::on_screen_recording_permission), nullptr);
    add_broadcast(paths::screen_recording_permission, nullptr);

    // The watcher is shared by the process. Only one created here is released by the destructor,
    // so a watcher that existed before stays.
    if (!it::foreground_app_watcher::instance()) {
        it::foreground_app_watcher::create();
        owns_watcher = true;
    }
    // The callback holds a pointer to this endpoint, which is why the destructor releases the
    // detector before it takes the library down.
    hvx::presentation::presentation_detector::create(
        [this](hvx::presentation::presentation_state const& state) { relay_presentation(state); });
}

glarion_endpoint::~glarion_endpoint() {
    // The sources of callbacks go first: the tracker and the detector call into this object, so
    // they must end while its members are still there.
    tracker.reset();
    one_shot = nullptr;
    hvx::presentation::presentation_detector::release();
    if (owns_watcher) it::foreground_app_watcher::release();
    {
        // Getting the mutex means that no timer call is under way, and later ones find the gate
        // closed. It is let go before deinit, so a timer call that comes during deinit can still
        // finish.
        std::lock_guard lock(gate().mutex);
        gate().armed = false;
    }
    if (api) api->deinit();
    // The table points into the library's code, so it goes after the last call through it and
    // before the library is unloaded.
    api.reset();
    library.reset();
    // The handlers use the members above: no request may reach them now.
    remove_routes();
}

// --- effects ----------------------------------------------------------------------

glarion_endpoint::status glarion_endpoint::on_start_effect(request_ptr r) {
    if (!api) return r->complete(Result::FAULTED, texts::not_initialized);
    GlarionParams params;
    // The payload is checked before the state, so a malformed request gets INVALID_ARG even while
    // an effect runs.
    if (!r->get_payload(params)) return r->complete(Result::INVALID_ARG, texts::start_format);
    if (effect_active) return r->complete(Result::CONFLICT, texts::start_conflict);
    // Drops an action still waiting for input, such as the one that ends a frozen effect; the next
    // mouse move would otherwise act on the new effect.
    refresh_tracking();
    auto settings = zeroed_settings();
    // Each start begins from the library's defaults, not from its current settings, and lays the
    // request's parameters over them.
    api->get_default_settings(&settings);
    apply_params(params, settings);
    api->set_settings(&settings);
    api->start_effect();
    effect_active = true;
    // A timer set from an earlier change may still arrive; with the flag down on_effect_changed
    // ignores it.
    effect_change_pending = false;
    return r->complete_success();
}

glarion_endpoint::status glarion_endpoint::stop_effect_handler(request_ptr r) {
    if (!api) return r->complete(Result::FAULTED, texts::not_initialized);
    refresh_tracking();
    api->stop_effect();
    // The library may leave the effect frozen on the screen after the stop. The next key, mouse
    // move, scroll or click then ends it, by way of the stop_frozen_effect route.
    if (is_effect_frozen()) {
        bool const armed = track_once([] { hvx::router::set(paths::stop_frozen_effect); },
                                      it::track_mouse_moved | it::track_scroll_wheel | it::track_mouse_buttons);
        // Without a running tracker no input would ever end the frozen effect, so it is ended at
        // once.
        if (!armed) api->stop_frozen_effect();
    }
    // Cleared even while a frozen effect is still shown, so a new start or change is not refused
    // as a conflict.
    effect_active = false;
    return r->complete_success();
}

glarion_endpoint::status glarion_endpoint::on_change_effect(request_ptr r) {
    if (!api) return r->complete(Result::FAULTED, texts::not_initialized);
    GlarionChangeEffect change;
    if (!r->get_payload(change)) return r->complete(Result::INVALID_ARG, texts::change_format);
    if (effect_active) return r->complete(Result::CONFLICT, texts::change_conflict);
    refresh_tracking();
    auto settings = zeroed_settings();
    api->get_default_settings(&settings);
    // Without settings in the request an empty message is applied to the defaults.
    apply_params(change.has_current_settings() ? change.current_settings() : GlarionParams(), settings);
    api->set_settings(&settings);
    std::int32_t const next = change.next_effect();
    // A value outside the range from vignette to laser is passed on as no effect and is not
    // refused.
    api->change_effect(next >= GLARION_EFFECT_VIGNETTE && next <= GLARION_EFFECT_LASER ? next : GLARION_EFFECT_NONE);
    // The change is finished later: the library's timer leads to on_effect_changed, which acts
    // only while this flag is up.
    effect_change_pending = true;
    return r->complete_success();
}

glarion_endpoint::status glarion_endpoint::on_effect_changed(request_ptr r) {
    if (!api) return r->complete(Result::FAULTED, texts::not_initialized);
    // The first set after a change does the work and clears the flag; a further one succeeds
    // without calling the library.
    if (effect_change_pending) {
        api->on_effect_changed();
        effect_change_pending = false;
    }
    return r->complete_success();
}

glarion_endpoint::status glarion_endpoint::on_cursor_position(request_ptr r) {
    if (!api) return r->complete(Result::FAULTED, texts::not_initialized);
    GlarionCursorPosition position;
    if (!r->get_payload(position)) return r->complete(Result::INVALID_ARG, texts::cursor_format);
    api->set_cursor_position(position.dx(), position.dy());
    return r->complete_success();
}

glarion_endpoint::status glarion_endpoint::on_settings(request_ptr r) {
    if (!api) return r->complete(Result::FAULTED, texts::not_initialized);
    auto settings = zeroed_settings();
    // Read for a set as well as for a get: the current settings are the base into which the
    // request goes, unlike a start, which uses the defaults.
    api->get_settings(&settings);
    if (r->is_get()) return r->complete_success(params_of(settings));
    if (!r->is_set()) return r->complete(Result::INVALID_ARG, texts::settings_action);
    GlarionParams params;
    if (!r->get_payload(params)) return r->complete(Result::INVALID_ARG, texts::settings_format);
    // effect_active is this endpoint's own record of a start without a stop. While it holds, the
    // request goes through the merge made for a running effect.
    if (effect_active) {
        merge_running_effect(params, settings);
    } else {
        apply_params(params, settings);
    }
    api->set_settings(&settings);
    return r->complete_success();
}

glarion_endpoint::status glarion_endpoint::on_stop_frozen_effect(request_ptr r) {
    if (!api) return r->complete(Result::FAULTED, texts::not_initialized);
    // The effect may have ended between the input and this request, so the library is asked again.
    if (is_effect_frozen()) {
        // Also brings the keyboard tracking of a presentation back, which the one-time tracker had
        // replaced.
        refresh_tracking();
        api->stop_frozen_effect();
    }
    return r->complete_success();
}

glarion_endpoint::status glarion_endpoint::start_focus_screen_handler(request_ptr r) {
    if (!api) return r->complete(Result::FAULTED, texts::not_initialized);
    if (is_focus_screen_on()) {
        refresh_tracking();
        api->stop_effect();  // a second start closes the focus screen
        return r->complete_success();
    }
    if (effect_active) return r->complete(Result::CONFLICT, texts::focus_conflict);
    // The tracker is armed before the focus screen opens, so that it never covers the display
    // without a key or click to close it.
    bool const armed =
        track_once([] { hvx::router::set(paths::stop_focus_screen); }, it::track_mouse_buttons);
    if (armed) {
        api->start_focus_screen();
    } else if (is_effect_frozen()) {
        // track_once has already dropped any earlier waiting action, so a frozen effect would have
        // nothing left to end it. It is ended here, and no focus screen opens.
        api->stop_frozen_effect();
    } else {
        api->stop_effect();
    }
    return r->complete_success();
}

glarion_endpoint::status glarion_endpoint::on_stop_focus_screen(request_ptr r) {
    if (!api) return r->complete(Result::FAULTED, texts::not_initialized);
    // The focus screen may already be closed, for instance by a second start; stopping then could
    // end something else.
    if (is_focus_screen_on()) {
        refresh_tracking();
        api->stop_effect();
    }
    return r->complete_success();
}

glarion_endpoint::status glarion_endpoint::on_recenter(request_ptr r) {
    if (!api) return r->complete(Result::FAULTED, texts::not_initialized);
    // Comes from clients and also from on_keyboard, when an arrow key is released.
    api->recenter_effect();
    return r->complete_success();
}

// Calls through the table without a test, so a handler must have checked api first; the same holds
// for the next method.
bool glarion_endpoint::is_effect_frozen() const { return api->is_effect_frozen() != 0; }

bool glarion_endpoint::is_focus_screen_on() const { return api->is_focus_screen_on() != 0; }

// --- presentations ----------------------------------------------------------------

glarion_endpoint::status glarion_endpoint::on_presentation_status(request_ptr r) {
    if (!api) return r->complete(Result::FAULTED, texts::not_initialized);
    PresentationState state;
    if (!r->get_payload(state)) return r->complete(Result::INVALID_ARG, texts::presentation_format);
    api->set_presentation_status(state.in_presentation() ? 1 : 0, state.audience_screen_nr());
    presenting = state.in_presentation();
    // An existing tracker is left alone because it may be waiting to end a frozen effect or the
    // focus screen. The handler of that action calls refresh_tracking, which then starts the
    // keyboard tracking.
    if (presenting && !tracker) {
        refresh_tracking();
    } else if (!presenting && tracking) {
        // Only the tracker of a presentation is stopped here; a one-time action has tracking false
        // and keeps waiting.
        stop_tracking();
        tracking = false;
    }
    return r->complete_success();
}

// Called by the detector. It touches neither the library nor the tracker but leaves both to the
// handler subscribed to the broadcast.
void glarion_endpoint::relay_presentation(hvx::presentation::presentation_state const& state) {
    PresentationState message;
    message.set_in_presentation(state.presenting);
    message.set_start_time(state.start_time);
    // The cast relies on the detector using the numbers of this enum, as start_shortcut does too.
    message.set_app_type(static_cast<PresentationState::AppType>(state.app_type));
    message.set_process_id(static_cast<std::uint32_t>(state.application.pid));
    message.set_app_name(hvx::util::running_app_name(state.application.pid));
    message.set_app_version(hvx::util::running_app_version(state.application.pid));
    message.set_audience_wnd_title(state.audience_title);
    message.set_audience_screen_nr(state.audience_screen_number);
    hvx::router::broadcast(paths::set_presentation_status, message);
}

glarion_endpoint::status glarion_endpoint::on_start_presentation(request_ptr r) {
    // The reply is success even when no shortcut was sent, since the method reports nothing back.
    send_presentation_shortcut(true);
    return r->complete_success();
}

glarion_endpoint::status glarion_endpoint::on_stop_presentation(request_ptr r) {
    send_presentation_shortcut(false);
    return r->complete_success();
}

// The start shortcut of the application in front when it does not present,
// Escape when it does; a shortcut that cannot be sent is only logged.
void glarion_endpoint::send_presentation_shortcut(bool start) {
    auto* detector = hvx::presentation::presentation_detector::instance();
    // Without a detector the state is a default one, whose empty path leads to the ignoring
    // branch; the detector is therefore used below only when it exists.
    auto const state = detector ? detector->current_state() : hvx::presentation::presentation_state{};
    auto const& app = state.application;
    char const* const action = start ? "start" : "stop";
    // Goes on only if the request would change something: a start while not presenting or a stop
    // while presenting.
    if (!app.path.empty() && state.presenting != start) {
        auto const keys = start ? start_shortcut(state.app_type) : std::vector<std::string>{"Escape"};
        // An empty list must be caught here, because send_keys would report success for it.
        if (!keys.empty() && send_keys(keys)) {
            if (start) {
                // The detector is told only after the keys went through, so a failed shortcut
                // leaves no mark.
                detector->mark_start_requested(app);
            } else {
                detector->clear_start_requested(app);
            }
        } else if (hvx::util::log_debug_enabled()) {
            hvx::util::log_debug("[glarion_endpoint] Failed to send shortcut to %s presentation, app=%s, type=%d\n",
                                 action, hvx::util::running_app_name(app.pid).c_str(), state.app_type);
        }
    } else if (hvx::util::log_debug_enabled()) {
        hvx::util::log_debug("[glarion_endpoint] Ignoring %s presentation request, app=%s, type=%d, in_presentation=%d\n",
                             action, hvx::util::running_app_name(app.pid).c_str(), state.app_type,
                             state.presenting ? 1 : 0);
    }
}

glarion_endpoint::status glarion_endpoint::on_screen_recording_permission(request_ptr r) {
    GlarionPermission permission;
    permission.set_granted(hvx::util::platform::has_screen_capture_access());
    // The answer travels in the broadcast; the reply to the request says only that the query was
    // made, also when access is not granted.
    hvx::router::broadcast(paths::screen_recording_permission, permission);
    return r->complete_success();
}

// --- input tracking ---------------------------------------------------------------

void glarion_endpoint::refresh_tracking() {
    // While presenting, a keyboard tracker should run for the arrow keys; otherwise none should.
    // Calling this in either state also discards a waiting one-time action, because tracking is
    // false whenever such an action waits.
    if (presenting) {
        if (tracking) return;
        stop_tracking();
        tracking = true;
        // No mouse handler and an empty selection: a presentation needs the keys alone.
        tracker = it::input_event_tracker_osx::create(
            [this](it::keyboard_event const& event) { on_keyboard(event); }, nullptr, 0);
        // Resetting both members leaves no dead tracker behind, so the next call or presentation
        // state tries again.
        if (!tracker->is_running()) {
            stop_tracking();
            tracking = false;
        }
        return;
    }
    stop_tracking();
    tracking = false;
}

// Replaces whatever tracker there is with one that runs the action at the first key or selected
// mouse event. On false nothing is waiting, and the caller must do the work itself.
bool glarion_endpoint::track_once(std::function<void()> action, std::uint32_t mouse_selection) {
    stop_tracking();
    tracking = false;
    // Stored before the tracker is created, since an event may arrive as soon as it runs.
    one_shot = std::move(action);
    tracker = it::input_event_tracker_osx::create([this](it::keyboard_event const& event) { on_keyboard(event); },
                                                  [this](it::mouse_event const& event) { on_mouse(event); },
                                                  mouse_selection);
    if (tracker->is_running()) return true;
    tracker.reset();
    one_shot = nullptr;
    return false;
}

void glarion_endpoint::stop_tracking() {
    // The tracker goes first because its callbacks read one_shot. The tracking flag is left to the
    // callers, which set it themselves.
    tracker.reset();
    one_shot = nullptr;
}

// Serves both kinds of tracker. A press or a release of any key triggers the waiting action.
void glarion_endpoint::on_keyboard(it::keyboard_event const& event) {
    if (one_shot) {
        // Moved out and cleared before the call, so the action runs once even if it leads to
        // another event or to stop_tracking. The explicit null is needed because a moved-from
        // function may still hold something.
        auto action = std::move(one_shot);
        one_shot = nullptr;
        action();
    }
    // Acts on the release, so a held arrow key that repeats its presses recenters once.
    if (!event.pressed && is_arrow_key(event.key_code)) hvx::router::set(paths::recenter_effect);
}

// The event's content does not matter, as the selection given to the tracker has already decided
// which events count. Only track_once installs this handler.
void glarion_endpoint::on_mouse(it::mouse_event const&) {
    if (one_shot) {
        auto action = std::move(one_shot);
        one_shot = nullptr;
        action();
    }
}

}  // namespace hvx::provider
