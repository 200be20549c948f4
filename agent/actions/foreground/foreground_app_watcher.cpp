// The foreground-application watcher over the desktop's window system.
#include "agent/actions/foreground/foreground_app_watcher.h"

#include "agent/actions/foreground/process_tree.h"
#include "common/util/async_job.h"
#include "common/util/log.h"

namespace hvx::input_tracker {
namespace {

namespace desktop = hvx::platform::desktop;

bool same_chain(std::vector<std::string> const& a, std::vector<std::string> const& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::filesystem::path(a[i]) != std::filesystem::path(b[i])) return false;
    }
    return true;
}

}  // namespace

// --- the desktop half ---------------------------------------------------------------

ForegroundAppWatcherImpl::ForegroundAppWatcherImpl(foreground_app_watcher* master) : master_(master) {}

ForegroundAppWatcherImpl::~ForegroundAppWatcherImpl() { stop(); }

std::unique_ptr<ForegroundAppWatcherImpl> ForegroundAppWatcherImpl::newForegroundAppWatcherWithMasterWrapperRef(
    foreground_app_watcher* master) {
    return std::make_unique<ForegroundAppWatcherImpl>(master);
}

hvx::util::platform::application ForegroundAppWatcherImpl::toApplication(desktop::front_window const& front) {
    hvx::util::platform::application app;
    app.pid = static_cast<std::int32_t>(front.pid);
    auto const identity = desktop::identify_process(front.pid);
    app.bundle_id = identity.bundle_id;
    app.path = identity.bundle.string();
    if (app.path.empty() && app.pid > 0) app.path = identity.executable.string();
    return app;
}

void ForegroundAppWatcherImpl::start() {
    {
        std::lock_guard lock(m_notificationJobMutex);
        if (m_notificationJob) return;
        m_notificationJob = hvx::util::async_job::create([this] { notifyListenersJobproc(); });
    }
    hvx::util::log_info("[fgapp_watcher] Notification job created, installing fg-app observer\n");
    auto observer = desktop::windows().watch_frontmost([this] { on_front_changed(); });
    std::lock_guard lock(m_notificationJobMutex);
    m_observer = std::move(observer);
}

void ForegroundAppWatcherImpl::stop() {
    std::unique_ptr<hvx::util::async_job> job;
    std::unique_ptr<desktop::subscription> observer;
    {
        std::lock_guard lock(m_notificationJobMutex);
        m_windowObserver = false;
        m_observedPid = -1;
        m_fgAppToSendOut.reset();
        m_fgWndToSendOut.reset();
        if (!m_notificationJob) return;
        hvx::util::log_info("[fgapp_watcher] Removing fg-app observer\n");
        job = std::move(m_notificationJob);
        observer = std::move(m_observer);
    }
    // Outside the lock: a notice in flight may be waiting for it.
    observer.reset();
    job.reset();
}

void ForegroundAppWatcherImpl::on_front_changed() {
    auto const front = desktop::windows().frontmost();
    if (!front) {
        hvx::util::log_error("[fgapp_watcher] activated app is nil\n");
        return;
    }
    bool same_app;
    {
        std::lock_guard lock(m_notificationJobMutex);
        same_app = m_windowObserver && front->pid == m_observedPid;
    }
    auto const app = toApplication(*front);
    if (same_app) {
        // The focused window changed inside the application being observed.
        triggerNotifyListenersAsync(app, front->window);
        return;
    }
    onWorkspaceDidActivateApp(*front);
}

void ForegroundAppWatcherImpl::onWorkspaceDidActivateApp(desktop::front_window front) {
    auto const app = toApplication(front);
    if (hvx::util::log_debug_enabled()) {
        hvx::util::log_debug("[fgapp_watcher] activated pid:%i %s (%s)\n", app.pid,
                             app.path.empty() ? "<no name>" : app.path.c_str(),
                             app.bundle_id.empty() ? "<no bundle id>" : app.bundle_id.c_str());
    }
    bool const windows_wanted = master_->has_window_listeners();
    {
        std::lock_guard lock(m_notificationJobMutex);
        m_windowObserver = false;
    }
    if (windows_wanted) {
        triggerNotifyListenersAsync(app, front.window);
        std::lock_guard lock(m_notificationJobMutex);
        m_windowObserver = true;
    } else {
        triggerNotifyListenersAsync(app, std::nullopt);
    }
    std::lock_guard lock(m_notificationJobMutex);
    m_observedPid = front.pid;
}

void ForegroundAppWatcherImpl::sendExtraNotificationToFgAppListeners() {
    auto const front = desktop::windows().frontmost();
    if (!front) {
        hvx::util::log_warn("[fgapp_watcher] frontmostApplication is null\n");
        return;
    }
    triggerNotifyListenersAsync(toApplication(*front), std::nullopt);
}

void ForegroundAppWatcherImpl::sendExtraNotificationToFgWindowListeners() {
    auto const front = desktop::windows().frontmost();
    if (!front) {
        hvx::util::log_warn("[fgapp_watcher] frontmostApplication is null\n");
        return;
    }
    triggerNotifyListenersAsync(toApplication(*front), front->window);
}

void ForegroundAppWatcherImpl::triggerNotifyListenersAsync(hvx::util::platform::application const& app,
                                                           std::optional<desktop::window_id> window) {
    std::lock_guard lock(m_notificationJobMutex);
    if (!m_notificationJob) {
        if (hvx::util::log_debug_enabled()) {
            hvx::util::log_debug("[fgapp_watcher] app activation notification arrived after stop()\n");
        }
        return;
    }
    m_fgAppToSendOut = std::make_unique<hvx::util::platform::application>(app);
    m_fgWndToSendOut = std::make_unique<window_holder>(window_holder{window});
    // Starting cancels a run that has not begun: a burst collapses into one.
    m_notificationJob->start_once(0);
}

void ForegroundAppWatcherImpl::notifyListenersJobproc() {
    std::unique_ptr<hvx::util::platform::application> app;
    std::unique_ptr<window_holder> window;
    {
        std::lock_guard lock(m_notificationJobMutex);
        if (m_fgAppToSendOut && !m_fgAppToSendOut->path.empty()) {
            app = std::move(m_fgAppToSendOut);
            window = std::move(m_fgWndToSendOut);
        }
    }
    if (!app) {
        hvx::util::log_error("[fgapp_watcher] [async job proc] app is null\n");
        return;
    }
    master_->notify_listeners(*app, window.get());
}

// --- the listeners ---------------------------------------------------------------------

foreground_app_watcher::foreground_app_watcher()
    : impl_(ForegroundAppWatcherImpl::newForegroundAppWatcherWithMasterWrapperRef(this)) {}

foreground_app_watcher::~foreground_app_watcher() {
    impl_->stop();
    impl_.reset();
    process_tree_.reset();
}

void foreground_app_watcher::set_process_tree(std::unique_ptr<process_tree> tree) { process_tree_ = std::move(tree); }

void foreground_app_watcher::subscribe(void const* key, app_callback callback) {
    if (!key || !callback) return;
    {
        std::unique_lock listeners(listeners_mutex_);
        app_listeners_[key] = app_listener{std::move(callback), {}, {}};
        std::lock_guard start_stop(start_stop_mutex_);
        listeners.unlock();
        impl_->start();
    }
    impl_->sendExtraNotificationToFgAppListeners();
}

void foreground_app_watcher::subscribe_window(void const* key, window_callback callback) {
    if (!key || !callback) return;
    {
        std::unique_lock listeners(listeners_mutex_);
        has_window_listeners_ = true;
        window_listeners_[key] = window_listener{std::move(callback), std::nullopt, 0};
        std::lock_guard start_stop(start_stop_mutex_);
        listeners.unlock();
        impl_->start();
    }
    impl_->sendExtraNotificationToFgWindowListeners();
}

void foreground_app_watcher::unsubscribe(void const* key) {
    if (!key) return;
    std::unique_lock listeners(listeners_mutex_);
    app_listeners_.erase(key);
    window_listeners_.erase(key);
    has_window_listeners_ = !window_listeners_.empty();
    if (!app_listeners_.empty() || !window_listeners_.empty()) return;
    std::lock_guard start_stop(start_stop_mutex_);
    listeners.unlock();
    impl_->stop();
}

void foreground_app_watcher::notify_listeners(hvx::util::platform::application app, window_holder const* window) {
    if (process_tree_) process_tree_->fill_process_chain(app);
    std::lock_guard lock(listeners_mutex_);
    if (hvx::util::log_debug_enabled()) {
        if (window) {
            hvx::util::log_debug("Foreground app change: %s with window: %p\n", app.path.c_str(),
                                 reinterpret_cast<void*>(static_cast<std::uintptr_t>(window->window.value_or(0))));
        } else {
            hvx::util::log_debug("Foreground app change: %s\n", app.path.c_str());
        }
    }
    for (auto& [key, listener] : app_listeners_) {
        if (!app.path.empty() && std::filesystem::path(app.path) == std::filesystem::path(listener.last_path) &&
            same_chain(app.process_chain, listener.last_chain)) {
            continue;
        }
        listener.last_path = app.path;
        listener.last_chain = app.process_chain;
        listener.callback(app);
    }
    if (!window || window_listeners_.empty()) return;
    for (auto& [key, listener] : window_listeners_) {
        bool const call = !window->window || !listener.last_window || *listener.last_window != *window->window ||
                          listener.last_number != app.number;
        if (!call) continue;
        listener.last_window = window->window;
        listener.last_number = app.number;
        listener.callback(*window, app);
    }
}

hvx::util::platform::application current_frontmost_application() {
    auto const front = desktop::windows().frontmost();
    if (!front) return {};
    return ForegroundAppWatcherImpl::toApplication(*front);
}

}  // namespace hvx::input_tracker
