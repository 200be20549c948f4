// Window and system commands, and wheel switching.
#include "agent/actions/executors/system_executors.h"

#include "agent/actions/input/input_generator.h"
#include "common/util/log.h"
#include "common/util/thread_start.h"
#include "common/util/main_runloop.h"
#include "platform/queries/power.h"
#include "platform/queries/window_system.h"

#include <chrono>
#include <string>
#include <vector>

namespace hvx::action_engine {
namespace {

namespace desktop = hvx::platform::desktop;
using hvx::util::input::InputGenerator;

enum class resize { minimize, maximize };

char const* resize_word(resize r) { return r == resize::minimize ? "minimize" : "maximize"; }

// Acts on the focused or main window of the application in front and stops at the first window
// that obeys. False sends resize_window on to the keystroke.
bool ax_window_control(resize what) {
    auto& ws = desktop::windows();
    auto const front = ws.frontmost();
    // Returning true here also keeps resize_window from sending a keystroke when there is no
    // window for it.
    if (!front) return true;  // nothing in front: nothing to do
    std::vector<desktop::window_info> windows;
    if (front->pid > 0) {
        int const error = ws.windows_of(front->pid, windows);
        if (error != desktop::window_ok) {
            hvx::util::log_error("[send_resize_window_ax_control] Failed to get windows attribute with error code: %d\n",
                                 error);
            return false;
        }
    } else if (front->window != 0) {
        // A window that names no process stands for its application alone.
        windows.push_back(desktop::window_info{front->window, true, true});
    } else {
        hvx::util::log_error("[send_resize_window_ax_control] Empty app value element\n");
        return false;
    }
    for (auto const& window : windows) {
        if (window.id == 0) {
            hvx::util::log_error("[send_resize_window_ax_control] Empty window element\n");
            // One unusable entry does not end the search, as the focused window may come later in
            // the list.
            continue;
        }
        if (!window.focused && !window.main) continue;
        if (what == resize::minimize) {
            int const error = ws.minimize(window.id);
            if (error == desktop::window_ok) return true;
            hvx::util::log_error("[set_boolean_attribute] Failed to set attribute with error code: %d\n", error);
            continue;
        }
        // Maximizing is a toggle: the current full-screen state is read and its opposite set, so a
        // second call brings the window back.
        bool full = false;
        int error = ws.full_screen(window.id, full);
        if (error == desktop::window_ok) {
            error = ws.set_full_screen(window.id, !full);
            if (error == desktop::window_ok) return true;
            hvx::util::log_error("[set_boolean_attribute] Failed to set attribute with error code: %d\n", error);
        } else {
            hvx::util::log_error("[get_boolean_attribute] Failed to get attribute with error code: %d\n", error);
        }
        // This is reached when the full-screen state could not be read or could not be set. The
        // zoom button is then the second way, and it is pressed only if it can be found.
        error = ws.zoom_button(window.id);
        if (error != desktop::window_ok) {
            hvx::util::log_error("[press_element_attribute] Failed to get attribute with error code: %d\n", error);
            continue;
        }
        error = ws.press_zoom(window.id);
        if (error == desktop::window_ok) return true;
        hvx::util::log_error("[press_element_attribute] Failed to press element with error code: %d\n", error);
    }
    return false;
}

bool keystroke_fallback(resize what) {
    hvx::util::log_info("[send_resize_window_keystroke] Fallback %s action to keystroke\n", resize_word(what));
    auto generator = InputGenerator::create();
    if (!generator) {
        hvx::util::log_error("[send_resize_window_keystroke] Create input generator failed\n");
        return false;
    }
    std::vector<std::string> const keys = what == resize::minimize
                                              ? std::vector<std::string>{"MetaLeft", "m"}
                                              : std::vector<std::string>{"MetaLeft", "ControlLeft", "f"};
    bool const down = generator->generate_keys(keys, true);
    // The release is sent even if the press failed, because some of the keys may already be down
    // and would otherwise stay held.
    bool const up = generator->generate_keys(keys, false);
    if (down && up) return true;
    hvx::util::log_error("[send_resize_window_keystroke] Perform %s keystroke failed\n", resize_word(what));
    return false;
}

// The keystroke is sent only when direct window control reports failure, so a window is not
// toggled twice.
bool resize_window(resize what) { return ax_window_control(what) || keystroke_fallback(what); }

}  // namespace

bool system_control_executor::perform(action_params const& params) {
    auto const* record = accept<system_params>(params);
    if (!record) return false;
    switch (record->command) {
        case system_params::minimize_window: return resize_window(resize::minimize);
        case system_params::maximize_window: return resize_window(resize::maximize);
        case system_params::switch_input_language:
            // The switch belongs on the main loop when there is one, and on the calling thread
            // otherwise. The result is true in both cases, since a posted call has not run yet.
            if (auto* loop = hvx::util::main_runloop::instance()) {
                loop->post(&system_control_executor::switch_input_language);
            } else {
                switch_input_language();
            }
            return true;
        case system_params::sleep: return run_apple_script(sleep_script);
        case system_params::shut_down: return run_apple_script(shut_down_script);
        default: return false;  // brightness and lock are not this executor's
    }
}

// No script is interpreted. The text is only compared with the two known scripts, each of which
// stands for a power request, and any other text fails.
bool system_control_executor::run_apple_script(std::string const& text) {
    std::string error;
    bool done = false;
    if (text == sleep_script) {
        done = desktop::power().suspend(error);
    } else if (text == shut_down_script) {
        done = desktop::power().power_off(error);
    } else {
        error = "no such script on this desktop";
    }
    if (!done) {
        hvx::util::log_error("AppleScript executed with failure: %s\n", error.c_str());
        return false;
    }
    if (hvx::util::log_debug_enabled()) hvx::util::log_debug("AppleScript executed successfully: %s\n", "");
    return true;
}

void system_control_executor::switch_input_language() {
    auto& ws = desktop::windows();
    std::vector<desktop::input_source> sources;
    for (auto const& source : ws.input_sources()) {
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix.
        if (source.localized_name.rfind("com.apple.inputmethod.", 0) != 0) sources.push_back(source);
    }
    if (sources.empty()) return;
    auto const current = ws.current_input_source();
    // If the current source is unknown or was filtered out, position stays 0 and the second source
    // in the list is chosen.
    std::size_t position = 0;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (current && sources[i].id == current->id) position = i;
    }
    // The remainder wraps the last source to the first: with three sources and the current one at
    // index 2, (2 + 1) % 3 gives 0. A single source selects itself.
    auto const& next = sources[(position + 1) % sources.size()];
    if (ws.select_input_source(next.id) == desktop::input_source_parameter_error) {
        hvx::util::log_error("Unable to select the new current keyboard input source\n");
    }
}

// --- wheel switching ------------------------------------------------------------

namespace {

std::int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Whatever is not applications gets ControlLeft, so precondition checks the kind before it presses
// anything.
char const* modifier_of(std::int32_t kind) { return kind == switch_params::applications ? "MetaLeft" : "ControlLeft"; }

}  // namespace

wheel_switch_executor::wheel_switch_executor() = default;

wheel_switch_executor::~wheel_switch_executor() {
    if (release_thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            // Moving the deadline to now makes a waiting thread leave its loop and let the
            // modifier go before the object disappears. A thread that has already finished is
            // simply joined.
            release_at_ = steady_ns();
        }
        wake_.notify_all();
        release_thread_.join();
    }
    // The generator goes only after the join, because the release thread sends its last key
    // through it.
    generator_.reset();
}

// The callers hold mutex_, and the pause after the key falls under it as well, so no other step
// can push its keys into the sequence. A missing generator counts as a failed key.
bool wheel_switch_executor::key(char const* name, bool pressed) {
    bool const ok = generator_ && generator_->generate_key(name, pressed, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(key_pause_ms));
    return ok;
}

// Opens the switching and takes the first step. Going forward through applications it sends
// MetaLeft down, Tab down, Tab up. Going backward, ShiftLeft is held around the Tab. The modifier
// stays down on success, and postcondition releases it.
bool wheel_switch_executor::precondition(bool forward) {
    if (!engaged_) return false;
    generator_ = InputGenerator::create();
    char const* prefix = kind_ == switch_params::applications ? "[perform_app_switch_precondition]"
                                                                : "[perform_tab_switch_precondition]";
    int failed_step = 0;
    if (kind_ != switch_params::applications && kind_ != switch_params::tabs) {
        // An unknown kind fails before any key is sent. The negative number keeps it out of the
        // log line below, which counts real steps from 1.
        failed_step = -1;
    } else if (!key(modifier_of(kind_), true)) {
        failed_step = 1;
    } else if (!forward && !key("ShiftLeft", true)) {
        failed_step = 2;
    } else if (!key("Tab", true) || !key("Tab", false)) {
        failed_step = 3;
    } else if (!forward && !key("ShiftLeft", false)) {
        failed_step = 4;
    }
    if (failed_step == 0) return true;
    if (failed_step > 0) hvx::util::log_error("%s perform precondition step %d failed\n", prefix, failed_step);
    // Dropping the generator and clearing engaged_ together lets the next movement start again
    // from the beginning instead of continuing a broken sequence.
    generator_.reset();
    engaged_ = false;
    return false;
}

bool wheel_switch_executor::switch_step(bool forward) {
    if (!engaged_) return false;
    bool ok = true;
    // Applications are stepped through with the arrow keys while MetaLeft is still held from
    // precondition. Tabs repeat the Tab key under the held ControlLeft, with ShiftLeft around it
    // when going backward.
    if (kind_ == switch_params::applications) {
        char const* arrow = forward ? "ArrowRight" : "ArrowLeft";
        ok = key(arrow, true) && key(arrow, false);
        if (!ok) hvx::util::log_error("[perform_app_switch] perform switch failed\n");
    } else {
        int failed_step = 0;
        if (!forward && !key("ShiftLeft", true)) {
            failed_step = 1;
        } else if (!key("Tab", true) || !key("Tab", false)) {
            failed_step = 2;
        } else if (!forward && !key("ShiftLeft", false)) {
            failed_step = 3;
        }
        if (failed_step > 0) {
            hvx::util::log_error("[perform_tab_switch] perform switch step %d failed\n", failed_step);
            ok = false;
        }
    }
    // A failed step ends the whole switching state, so later steps fail at the engaged_ test until
    // a new precondition has succeeded.
    if (!ok) {
        generator_.reset();
        engaged_ = false;
    }
    return ok;
}

// Releasing the modifier is what ends the switching. The state is cleared even if the key fails,
// and a call when nothing is engaged returns false.
bool wheel_switch_executor::postcondition() {
    if (!engaged_) return false;
    bool const ok = key(modifier_of(kind_), false);
    if (!ok) {
        hvx::util::log_error(kind_ == switch_params::applications
                                 ? "[perform_app_switch_postcondition] perform postcondition failed\n"
                                 : "[perform_tab_switch_postcondition] perform postcondition failed\n");
    }
    generator_.reset();
    engaged_ = false;
    return ok;
}

// Body of the release thread. It sleeps until release_at_ has passed, and perform may move that
// time in either direction meanwhile, so it is read again after each wake-up.
void wheel_switch_executor::wait_for_release() {
    std::unique_lock lock(mutex_);
    for (;;) {
        auto const now = steady_ns();
        if (now >= release_at_) break;
        // The largest value means that no release is due yet, so the thread waits without a limit
        // until perform or the destructor notifies it.
        if (release_at_ == INT64_MAX) {
            wake_.wait(lock);
        } else {
            wake_.wait_for(lock, std::chrono::nanoseconds(release_at_ - now));
        }
    }
    // The lock is held from the deadline test to the end of postcondition, so no step can slip in
    // between the decision to release and the release itself.
    running_ = false;
    if (!postcondition()) hvx::util::log_error("[wheel_switch_executor] perform switch postcondition failed\n");
}

bool wheel_switch_executor::perform(action_params const& params) {
    if (params.is_empty()) {
        hvx::util::log_error("[wheel_switch_executor] empty action params\n");
        return false;
    }
    auto const* record = dynamic_cast<switch_params const*>(&params);
    if (!record) {
        hvx::util::log_error("[wheel_switch_executor] empty switch params\n");
        return false;
    }
    bool const forward = record->step == switch_params::next;
    // Only next and previous send keys. The hold steps just set or cancel the release time.
    bool const moving = record->step == switch_params::next || record->step == switch_params::previous;
    bool step_taken = false;
    {
        std::lock_guard lock(mutex_);
        if (record->step == switch_params::hold_inactive) {
            // Letting go starts a countdown and does not release at once, so a further movement
            // within the delay continues the same switching. The factor turns milliseconds into
            // the nanoseconds of steady_ns.
            release_at_ = steady_ns() + release_delay_ms * 1000000;
        } else {
            // Each other step cancels a countdown in progress.
            release_at_ = INT64_MAX;
            // A new switching is only marked here. Its keys are sent further down, by
            // precondition, once it is known that no release thread is running.
            if (moving && !engaged_) {
                kind_ = record->kind;
                engaged_ = true;
            } else if (moving && kind_ != record->kind) {
                // Changing between applications and tabs needs another modifier, so the old one is
                // released before the new one is pressed. This order keeps MetaLeft and
                // ControlLeft from being held together.
                if (!postcondition()) {
                    hvx::util::log_error("[wheel_switch_executor] perform switch type postcondition failed\n");
                    return false;
                }
                kind_ = record->kind;
                engaged_ = true;
                if (!precondition(forward)) {
                    hvx::util::log_error("[wheel_switch_executor] perform switch type precondition failed\n");
                    return false;
                }
                // The precondition above already included a step. Without this flag the same wheel
                // movement would switch twice.
                step_taken = true;
            }
        }
    }
    // The release thread may be sleeping towards an old deadline, or without one, and has to read
    // release_at_ again.
    wake_.notify_all();
    if (!moving) return true;
    // The exchange tests and claims in one operation. If a release thread was already running, one
    // more step is enough. Otherwise this call has to open the switching and start the thread.
    if (running_.exchange(true)) {
        if (step_taken) return true;
        std::lock_guard lock(mutex_);
        if (!switch_step(forward)) {
            hvx::util::log_error("[wheel_switch_executor] perform switch failed\n");
            return false;
        }
        return true;
    }
    // The earlier thread has left its waiting loop but is still stored here. It must be joined
    // before release_thread_ can take a new one, and the join also waits for its last modifier
    // release.
    if (release_thread_.joinable()) release_thread_.join();
    std::lock_guard lock(mutex_);
    // The modifier goes down and the first step is taken before the thread exists. On failure
    // running_ is given back, so that the next movement can try again.
    if (!precondition(forward)) {
        running_ = false;
        hvx::util::log_error("[wheel_switch_executor] perform switch precondition failed\n");
        return false;
    }
    std::string refusal;
    if (!hvx::util::try_start_thread(release_thread_, [this] { wait_for_release(); }, &refusal)) {
        // Nothing would let the modifier go: it goes now, and the switch fails.
        running_ = false;
        if (!postcondition()) hvx::util::log_error("[wheel_switch_executor] perform switch postcondition failed\n");
        hvx::util::log_error("[wheel_switch_executor] no thread to wait for the release (%s): switch undone\n",
                             refusal.c_str());
        return false;
    }
    return true;
}

}  // namespace hvx::action_engine
