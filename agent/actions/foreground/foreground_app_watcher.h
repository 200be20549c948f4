// Which application is in front, and which of its windows has the focus, for
// the components that ask: the Vexo option classes choose their
// per-application settings by it. A process-wide singleton that the active
// core creates; it watches the desktop (platform/queries window system) only
// while it has listeners, and delivers each change through a timer job, so
// that a burst of changes reaches the listeners once, as its latest state.
#pragma once

#include "common/util/singleton.h"
#include "common/util/system_info.h"
#include "platform/queries/window_system.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace hvx::util {
class async_job;
}

namespace hvx::input_tracker {

class process_tree;

// The focused window of a change, if any.
struct window_holder {
    std::optional<hvx::platform::desktop::window_id> window;
};

class foreground_app_watcher;

// The half that meets the desktop: the activation notices, the focused
// window, the pending change and the job that delivers it.
class ForegroundAppWatcherImpl {
public:
    explicit ForegroundAppWatcherImpl(foreground_app_watcher* master);
    ~ForegroundAppWatcherImpl();
    static std::unique_ptr<ForegroundAppWatcherImpl> newForegroundAppWatcherWithMasterWrapperRef(
        foreground_app_watcher* master);

    void start();
    void stop();
    // A change of the desktop's front window.
    void onWorkspaceDidActivateApp(hvx::platform::desktop::front_window front);
    void sendExtraNotificationToFgAppListeners();
    void sendExtraNotificationToFgWindowListeners();
    void triggerNotifyListenersAsync(hvx::util::platform::application const& app,
                                     std::optional<hvx::platform::desktop::window_id> window);
    void notifyListenersJobproc();

    static hvx::util::platform::application toApplication(hvx::platform::desktop::front_window const& front);

private:
    void on_front_changed();

    foreground_app_watcher* master_;
    std::mutex m_notificationJobMutex;
    std::unique_ptr<hvx::util::platform::application> m_fgAppToSendOut;
    std::unique_ptr<window_holder> m_fgWndToSendOut;
    std::unique_ptr<hvx::util::async_job> m_notificationJob;
    std::unique_ptr<hvx::platform::desktop::subscription> m_observer;
    // The process of the last activation, whose window changes follow.
    pid_t m_observedPid = -1;
    bool m_windowObserver = false;
};

class foreground_app_watcher : public hvx::util::singleton<foreground_app_watcher, foreground_app_watcher> {
public:
    using app_callback = std::function<void(hvx::util::platform::application const&)>;
    using window_callback =
        std::function<void(window_holder const&, hvx::util::platform::application const&)>;

    foreground_app_watcher();
    ~foreground_app_watcher() override;

    void subscribe(void const* key, app_callback callback);
    void subscribe_window(void const* key, window_callback callback);
    void unsubscribe(void const* key);
    void notify_listeners(hvx::util::platform::application app, window_holder const* window);
    bool has_window_listeners() const { return has_window_listeners_.load(); }
    // A creator that wants process chains attaches a tree; the watcher owns it.
    void set_process_tree(std::unique_ptr<process_tree> tree);

private:
    struct app_listener {
        app_callback callback;
        std::string last_path;
        std::vector<std::string> last_chain;
    };
    struct window_listener {
        window_callback callback;
        std::optional<hvx::platform::desktop::window_id> last_window;
        std::int32_t last_number = 0;
    };

    std::mutex listeners_mutex_;
    std::map<void const*, app_listener> app_listeners_;
    std::map<void const*, window_listener> window_listeners_;
    std::atomic<bool> has_window_listeners_{false};
    std::mutex start_stop_mutex_;
    std::unique_ptr<ForegroundAppWatcherImpl> impl_;
    std::unique_ptr<process_tree> process_tree_;
};

// The application in front now, as the watcher would report it; the empty
// record when nothing is in front. hvx::util::frontmost_app answers from it.
hvx::util::platform::application current_frontmost_application();

}  // namespace hvx::input_tracker
