// A window system and a power manager for tests: the test sets the front
// window, the windows and what each call answers, and reads back the calls
// made ("minimize 7", "set_full_screen 7 1", "press_zoom 7", "select
// xkb:1", "suspend", "power_off"). Each installs itself while it lives.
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
    bool accessibility_trusted() override { return trusted; }
    std::unique_ptr<subscription> watch_frontmost(std::function<void()> changed) override;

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
