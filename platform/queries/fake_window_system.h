// A window system and a power manager for tests: the test sets the front
// window, the windows and what each call answers, and reads back the calls
// made ("minimize 7", "set_full_screen 7 1", "press_zoom 7", "select
// xkb:1", "activate_window 7", "suspend", "power_off"). Each installs itself while it lives.
#pragma once

#include "platform/queries/power.h"
#include "platform/queries/window_system.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace hvx::platform::desktop {

class fake_window_system : public window_system {
public:
    fake_window_system();
    ~fake_window_system() override;
    fake_window_system(fake_window_system const&) = delete;
    fake_window_system& operator=(fake_window_system const&) = delete;

    std::optional<front_window> frontmost() override;
    int windows_of(pid_t pid, std::vector<window_info>& windows) override;
    int minimize(window_id window) override;
    int full_screen(window_id window, bool& value) override;
    int set_full_screen(window_id window, bool value) override;
    int zoom_button(window_id window) override;
    int press_zoom(window_id window) override;
    std::vector<input_source> input_sources() override;
    std::optional<input_source> current_input_source() override;
    int select_input_source(std::string const& id) override;
    int app_windows(pid_t pid, std::vector<app_window>& windows) override;
    int focused_app_window(pid_t pid, app_window& window) override;
    bool window_listed(std::uint32_t id) override;
    int activate_window(std::uint32_t id) override;
    bool accessibility_trusted() override { return trusted; }
    std::unique_ptr<subscription> watch_frontmost(std::function<void()> changed) override;

    // What the window inspection answers; safe while other threads read it.
    // A process without windows set has none; without a focused window set
    // it has none focused; a window is listed while it is in some list or
    // has been set listed.
    void set_app_windows(pid_t pid, std::vector<app_window> list);
    void set_focused_app_window(pid_t pid, std::optional<app_window> window);
    void set_listed(std::uint32_t id, bool listed);
    void set_app_windows_error(int error);

    // Makes the window the front one and calls every watcher.
    void activate(front_window front);
    std::vector<std::string> calls();
    int watchers();

    // What the calls answer; set by the test before the calls.
    std::optional<front_window> front;
    std::map<pid_t, std::vector<window_info>> windows;
    int windows_error = window_ok;
    int minimize_error = window_ok;
    std::map<window_id, bool> full_screen_state;  // a window without an entry cannot go full screen
    int set_full_screen_error = window_ok;
    std::map<window_id, bool> zoom_buttons;  // a window without an entry has none
    int press_zoom_error = window_ok;
    std::vector<input_source> sources;
    std::string current_source;
    int select_error = window_ok;
    bool trusted = true;

    struct shared;

private:
    std::shared_ptr<shared> shared_;
};

class fake_power : public power_manager {
public:
    fake_power();
    ~fake_power() override;
    bool suspend(std::string& error) override;
    bool power_off(std::string& error) override;
    std::vector<std::string> calls();

    bool accept = true;

private:
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

}  // namespace hvx::platform::desktop
