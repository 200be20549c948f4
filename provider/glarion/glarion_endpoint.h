// The endpoint of a provider in the role "glarion": the highlight library's
// functions as routes under "/internal/glarion/" (effects, cursor, settings,
// focus screen, recentering), the presentation status that the process's
// presentation detector finds, relayed to the agent and to the library, the
// slide-show shortcuts of the application in front, and the input tracking
// that recenters on arrow keys and ends a frozen effect or the focus screen
// at the next input. Every handler runs on the main run loop.
#pragma once

#include "common/ipc/endpoint_base.h"
#include "common/ipc/glarion_paths.h"
#include "provider/glarion/glarion_api.h"
#include "provider/plugin_library.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace hvx::input_tracker {
class input_event_tracker;
struct keyboard_event;
struct mouse_event;
}  // namespace hvx::input_tracker

namespace hvx::presentation {
struct presentation_state;
}

namespace hvx::provider {

namespace glarion_paths = hvx::glarion_paths;

class glarion_endpoint : public hvx::router::endpoint_base {
public:
    // Loads and binds the library, registers the routes (also without the
    // library), then creates the foreground watcher and the presentation
    // detector.
    explicit glarion_endpoint(std::filesystem::path const& library_path);
    // Stops the tracking and the detection, disarms the library's callback,
    // de-initialises and unloads the library, then removes the routes.
    ~glarion_endpoint() override;

private:
    using request_ptr = std::shared_ptr<hvx::router::request>;
    using status = hvx::router::request::status;

    status on_start_effect(request_ptr r);
    status stop_effect_handler(request_ptr r);
    status on_change_effect(request_ptr r);
    status on_effect_changed(request_ptr r);
    status on_cursor_position(request_ptr r);
    status on_settings(request_ptr r);
    status on_stop_frozen_effect(request_ptr r);
    status start_focus_screen_handler(request_ptr r);
    status on_stop_focus_screen(request_ptr r);
    status on_recenter(request_ptr r);
    status on_presentation_status(request_ptr r);
    status on_start_presentation(request_ptr r);
    status on_stop_presentation(request_ptr r);
    status on_screen_recording_permission(request_ptr r);

    void relay_presentation(hvx::presentation::presentation_state const& state);
    void send_presentation_shortcut(bool start);
    bool is_effect_frozen() const;
    bool is_focus_screen_on() const;

    // The trackers in line with the presenting flag.
    void refresh_tracking();
    // Runs the action at the next input event; false when no tracker runs.
    bool track_once(std::function<void()> action, std::uint32_t mouse_selection);
    void stop_tracking();
    void on_keyboard(hvx::input_tracker::keyboard_event const& event);
    void on_mouse(hvx::input_tracker::mouse_event const& event);

    library_handle library;
    std::unique_ptr<glarion_api> api;
    bool tracking = false;
    std::function<void()> one_shot;
    std::unique_ptr<hvx::input_tracker::input_event_tracker> tracker;
    bool effect_active = false;
    bool effect_change_pending = false;
    bool presenting = false;
    bool owns_watcher = false;
};

// The keys of an application type's start shortcut, in the order pressed;
// empty for a type without one.
std::vector<std::string> start_shortcut(std::int32_t app_type);

}  // namespace hvx::provider
