// The fake window system and power manager.
#include "platform/queries/fake_window_system.h"

#include <algorithm>

namespace hvx::platform::desktop {

struct fake_window_system::shared {
    std::recursive_mutex mutex;
    std::vector<std::string> calls;
    std::vector<std::function<void()>*> watchers;
    std::map<pid_t, std::vector<app_window>> app_windows;
    std::map<pid_t, app_window> focused;
    std::map<std::uint32_t, bool> listed;
    int app_windows_error = window_ok;
};

namespace {

class fake_watch : public subscription {
public:
    fake_watch(std::shared_ptr<fake_window_system::shared> s, std::function<void()> changed)
        : shared_(std::move(s)), changed_(std::move(changed)) {
        std::lock_guard lock(shared_->mutex);
        shared_->watchers.push_back(&changed_);
    }
    ~fake_watch() override {
        std::lock_guard lock(shared_->mutex);
        auto& list = shared_->watchers;
        list.erase(std::remove(list.begin(), list.end(), &changed_), list.end());
    }

private:
    std::shared_ptr<fake_window_system::shared> shared_;
    std::function<void()> changed_;
};

}  // namespace

fake_window_system::fake_window_system() : shared_(std::make_shared<shared>()) { install_window_system(this); }

fake_window_system::~fake_window_system() { install_window_system(nullptr); }

std::optional<front_window> fake_window_system::frontmost() {
    std::lock_guard lock(shared_->mutex);
    return front;
}

int fake_window_system::windows_of(pid_t pid, std::vector<window_info>& out) {
    std::lock_guard lock(shared_->mutex);
    if (windows_error != window_ok) return windows_error;
    auto at = windows.find(pid);
    out = at == windows.end() ? std::vector<window_info>() : at->second;
    return window_ok;
}

int fake_window_system::minimize(window_id window) {
    std::lock_guard lock(shared_->mutex);
    shared_->calls.push_back("minimize " + std::to_string(window));
    return minimize_error;
}

int fake_window_system::full_screen(window_id window, bool& value) {
    std::lock_guard lock(shared_->mutex);
    auto at = full_screen_state.find(window);
    if (at == full_screen_state.end()) return window_no_value;
    value = at->second;
    return window_ok;
}

int fake_window_system::set_full_screen(window_id window, bool value) {
    std::lock_guard lock(shared_->mutex);
    shared_->calls.push_back("set_full_screen " + std::to_string(window) + " " + (value ? "1" : "0"));
    if (set_full_screen_error == window_ok) full_screen_state[window] = value;
    return set_full_screen_error;
}

int fake_window_system::zoom_button(window_id window) {
    std::lock_guard lock(shared_->mutex);
    return zoom_buttons.count(window) ? window_ok : window_no_value;
}

int fake_window_system::press_zoom(window_id window) {
    std::lock_guard lock(shared_->mutex);
    shared_->calls.push_back("press_zoom " + std::to_string(window));
    if (press_zoom_error == window_ok && zoom_buttons.count(window)) zoom_buttons[window] = !zoom_buttons[window];
    return press_zoom_error;
}

int fake_window_system::app_windows(pid_t pid, std::vector<app_window>& out) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->app_windows_error != window_ok) return shared_->app_windows_error;
    auto at = shared_->app_windows.find(pid);
    out = at == shared_->app_windows.end() ? std::vector<app_window>() : at->second;
    return window_ok;
}

int fake_window_system::focused_app_window(pid_t pid, app_window& out) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->app_windows_error != window_ok) return shared_->app_windows_error;
    auto at = shared_->focused.find(pid);
    if (at == shared_->focused.end()) return window_no_value;
    out = at->second;
    return window_ok;
}

bool fake_window_system::window_listed(std::uint32_t id) {
    std::lock_guard lock(shared_->mutex);
    if (auto at = shared_->listed.find(id); at != shared_->listed.end()) return at->second;
    for (auto const& [pid, list] : shared_->app_windows) {
        for (auto const& w : list) {
            if (w.id == id) return true;
        }
    }
    return false;
}

int fake_window_system::activate_window(std::uint32_t id) {
    std::lock_guard lock(shared_->mutex);
    shared_->calls.push_back("activate_window " + std::to_string(id));
    return window_ok;
}

void fake_window_system::set_app_windows(pid_t pid, std::vector<app_window> list) {
    std::lock_guard lock(shared_->mutex);
    shared_->app_windows[pid] = std::move(list);
}

void fake_window_system::set_focused_app_window(pid_t pid, std::optional<app_window> window) {
    std::lock_guard lock(shared_->mutex);
    if (window) {
        shared_->focused[pid] = *window;
    } else {
        shared_->focused.erase(pid);
    }
}

void fake_window_system::set_listed(std::uint32_t id, bool listed) {
    std::lock_guard lock(shared_->mutex);
    shared_->listed[id] = listed;
}

void fake_window_system::set_app_windows_error(int error) {
    std::lock_guard lock(shared_->mutex);
    shared_->app_windows_error = error;
}

std::vector<input_source> fake_window_system::input_sources() {
    std::lock_guard lock(shared_->mutex);
    return sources;
}

std::optional<input_source> fake_window_system::current_input_source() {
    std::lock_guard lock(shared_->mutex);
    for (auto const& s : sources) {
        if (s.id == current_source) return s;
    }
    return std::nullopt;
}

int fake_window_system::select_input_source(std::string const& id) {
    std::lock_guard lock(shared_->mutex);
    shared_->calls.push_back("select " + id);
    if (select_error == window_ok) current_source = id;
    return select_error;
}

std::unique_ptr<subscription> fake_window_system::watch_frontmost(std::function<void()> changed) {
    return std::make_unique<fake_watch>(shared_, std::move(changed));
}

void fake_window_system::activate(front_window f) {
    std::lock_guard lock(shared_->mutex);
    front = f;
    auto const watchers = shared_->watchers;
    for (auto* w : watchers) (*w)();
}

std::vector<std::string> fake_window_system::calls() {
    std::lock_guard lock(shared_->mutex);
    return shared_->calls;
}

int fake_window_system::watchers() {
    std::lock_guard lock(shared_->mutex);
    return static_cast<int>(shared_->watchers.size());
}

fake_power::fake_power() { install_power_manager(this); }
fake_power::~fake_power() { install_power_manager(nullptr); }

bool fake_power::suspend(std::string& error) {
    std::lock_guard lock(mutex_);
    calls_.push_back("suspend");
    if (!accept) error = "refused";
    return accept;
}

bool fake_power::power_off(std::string& error) {
    std::lock_guard lock(mutex_);
    calls_.push_back("power_off");
    if (!accept) error = "refused";
    return accept;
}

std::vector<std::string> fake_power::calls() {
    std::lock_guard lock(mutex_);
    return calls_;
}

}  // namespace hvx::platform::desktop
