// The installed-application tracker.
#include "agent/actions/registries/installed_app_tracker.h"

#include "common/util/async_job.h"
#include "common/util/log.h"
#include "common/util/thread_retry.h"
#include "platform/apps/workspace.h"
#include "platform/file_watch.h"
#include "platform/folders.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace hvx {

installed_app_tracker::installed_app_tracker(std::chrono::milliseconds recheck_period, int recheck_budget)
    : period_(recheck_period), budget_start_(recheck_budget) {
    recheck_ = hvx::util::async_job::create([this] { check(); });
}

installed_app_tracker::~installed_app_tracker() {
    std::unique_ptr<hvx::platform::file_watch> watch;
    std::unique_ptr<hvx::util::thread_start_retry> retry;
    {
        std::lock_guard lock(mutex_);
        watch = std::move(watch_);
        retry = std::move(watch_retry_);
        budget_ = 0;
    }
    retry.reset();
    watch.reset();
    recheck_.reset();
    std::lock_guard lock(mutex_);
    while (!subscribers_.empty()) subscribers_.pop_back();  // in reverse order
}

bool installed_app_tracker::is_flexor_installed() {
    auto const folder = hvx::platform::applications_folder();
    if (folder.empty()) return false;
    auto const app = hvx::platform::apps::workspace::shared().application_for_identifier(flexor_bundle_id);
    if (app.empty()) return false;
    // Copies elsewhere (the user's own folder, mounted images) do not count.
    auto const app_text = app.lexically_normal().string();
    auto const folder_text = (folder / "").lexically_normal().string();
    std::error_code ec;
    return app_text.rfind(folder_text, 0) == 0 && std::filesystem::exists(app, ec);
}

bool installed_app_tracker::watching() {
    std::lock_guard lock(mutex_);
    return watch_ != nullptr;
}

bool installed_app_tracker::subscribe(void const* owner, std::function<void(bool)> callback) {
    return set_subscriber(owner, std::move(callback));
}

void installed_app_tracker::unsubscribe(void const* owner) { set_subscriber(owner, nullptr); }

void installed_app_tracker::unsubscribe_noexcept(void const* owner) noexcept {
    try {
        set_subscriber(owner, nullptr);
    } catch (...) {
        hvx::util::log_error("[bundle_tracker] unsubscribing failed\n");
    }
}

bool installed_app_tracker::set_subscriber(void const* owner, std::function<void(bool)> callback) {
    std::unique_ptr<hvx::platform::file_watch> ended;
    std::unique_ptr<hvx::util::thread_start_retry> ended_retry;
    bool answer;
    {
        std::lock_guard lock(mutex_);
        subscribers_.erase(std::remove_if(subscribers_.begin(), subscribers_.end(),
                                          [&](auto const& s) { return s.first == owner; }),
                           subscribers_.end());
        if (callback) {
            subscribers_.emplace_back(owner, std::move(callback));
            if (watch_) return installed_;
            // A watch that waits for its thread is made by its retry; one that ended is freed.
            if (!watch_waits_) {
                ended_retry = std::move(watch_retry_);
                if (make_watch() == EAGAIN) retry_watch();
            }
        } else if (subscribers_.empty() && (watch_ || watch_retry_)) {
            budget_ = 0;
            ended = std::move(watch_);
            ended_retry = std::move(watch_retry_);
            watch_waits_ = false;
        }
        installed_ = is_flexor_installed();
        answer = installed_;
    }
    // Outside the lock: a folder event in flight waits for it, and so does a retry under way.
    ended_retry.reset();
    ended.reset();
    return answer;
}

void installed_app_tracker::retry_watch() {
    using outcome = hvx::util::thread_start_retry::outcome;
    watch_waits_ = true;
    watch_retry_ = std::make_unique<hvx::util::thread_start_retry>(
        "the Applications folder's watch", "the sibling application's changes", std::strerror(EAGAIN),
        [this](std::string& refusal) {
            bool made = false;
            {
                std::lock_guard lock(mutex_);
                if (!watch_waits_) return outcome::unwanted;
                const int error = make_watch();
                if (error == EAGAIN) {
                    refusal = std::strerror(EAGAIN);
                    return outcome::refused;
                }
                watch_waits_ = false;
                made = error == 0;
            }
            // The folder was not watched meanwhile: the application may have come or gone.
            if (!made) return outcome::unwanted;
            on_folder_changed();
            return outcome::started;
        });
}

int installed_app_tracker::make_watch() {
    auto const folder = hvx::platform::applications_folder();
    if (folder.empty()) {
        hvx::util::log_error("[bundle_tracker] Failed to get Application directory\n");
        return ENOENT;
    }
    int error = 0;
    constexpr std::uint32_t changes =
        hvx::platform::file_watch::entry_created | hvx::platform::file_watch::entry_deleted |
        hvx::platform::file_watch::entry_moved_in | hvx::platform::file_watch::entry_moved_out |
        hvx::platform::file_watch::self_deleted | hvx::platform::file_watch::self_moved;
    watch_ = hvx::platform::file_watch::create(
        folder, changes, [this](std::uint32_t, std::string const&) { on_folder_changed(); }, &error);
    if (watch_) return 0;
    // A refused thread is the retry's to tell, once for the spell.
    if (error != EAGAIN) hvx::util::log_error("[bundle_tracker] Failed to open Application directory\n");
    return error == 0 ? EIO : error;
}

void installed_app_tracker::on_folder_changed() {
    budget_ = budget_start_;
    check();
}

void installed_app_tracker::check() {
    if (is_flexor_installed()) {
        notify(true);
        return;
    }
    if (--budget_ >= 0) {
        recheck_->start_once(static_cast<std::uint64_t>(period_.count()));
        return;
    }
    notify(false);
}

void installed_app_tracker::notify(bool now_installed) {
    std::lock_guard lock(mutex_);
    if (installed_ == now_installed) return;
    installed_ = now_installed;
    for (auto const& [owner, callback] : subscribers_) callback(now_installed);
}

}  // namespace hvx
