// One recognised presentation application: its presentation state and its
// rules, that is its application type, how to find among its windows the
// one that shows the presentation to the audience, and for web browsers
// which presentation web application the page belongs to. The windows come
// from the desktop's window inspection, the screens from the screens layer.
#pragma once

#include "platform/queries/window_system.h"
#include "provider/presentation/presentation_state.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hvx::presentation {

using window_info = hvx::platform::desktop::app_window;

class app_context {
public:
    // The context of a recognised application, by its bundle identifier (a
    // desktop's own identifier for it taken as the macOS one); none for any
    // other application.
    static std::unique_ptr<app_context> create(hvx::util::platform::application const& application);

    virtual ~app_context() = default;
    app_context(app_context const&) = delete;
    app_context& operator=(app_context const&) = delete;

    virtual bool is_same_process(hvx::util::platform::application const& application) const;
    virtual std::int32_t app_type() const = 0;
    // Whether a presentation whose audience window has left the window list
    // still runs while the window exists.
    virtual bool window_server_fallback() const { return false; }
    virtual bool uses_window_detection() const { return true; }
    // The position of the audience window in the list; none when there is none.
    virtual std::optional<std::size_t> find_audience_window(std::vector<window_info> const& windows) const = 0;
    virtual bool is_google_slides() const { return false; }
    virtual bool is_power_point() const { return false; }
    virtual bool is_prezi() const { return false; }

    // The poll's two checks: whether a presentation began (it then is
    // presenting), and whether a running one goes on.
    bool detect_start();
    bool still_presenting();

    presentation_state state;

protected:
    explicit app_context(hvx::util::platform::application const& application);
    // Reads the focused window and takes the type; logs the new context.
    void start();

private:
    bool read_windows(std::vector<window_info>& windows) const;
    bool read_focused(window_info& window) const;
};

// Whether the window's frame contains the whole frame of one of the screens.
bool covers_a_screen(window_info const& window);
// The display number of the first screen that the window's frame overlaps;
// -1 when none does.
std::int32_t screen_number_of(window_info const& window);

// The title lists of the window rules, in the order they are tried.
std::vector<std::string> const& power_point_slide_show_titles();
std::vector<std::string> const& google_slides_titles();

}  // namespace hvx::presentation
