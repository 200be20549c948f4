// The agent's platform queries over the desktop backend.
#include "platform/queries/platform_queries.h"

#include "common/util/main_runloop.h"
#include "common/util/strings.h"
#include "platform/folders.h"

#include <algorithm>

namespace hvx::util::platform {

namespace {

namespace desktop = hvx::platform::desktop;

constexpr char os_name[] = "Linux";
constexpr char application_extension[] = ".app";

// The Applications folders of the machine (not the user's own).
std::vector<std::filesystem::path> local_application_folders() { return {hvx::platform::applications_folder()}; }

}  // namespace

void get_os_info(os_record& info) {
    info.name = os_name;
    info.version = desktop::current().os_version();
    info.architecture.clear();
}

void get_active_softphones(softphone_map& phones) {
    phones.clear();
    std::map<std::string, int> codes;
    for (auto const& b : softphone_bundles) codes.emplace(b.bundle_identifier, b.code);

    for (auto const& app : desktop::current().running_applications()) {
        auto code = codes.find(app.bundle_identifier);
        if (code == codes.end()) continue;
        phones.try_emplace(code->second, softphone{read_bundle_info(app.bundle).build, true});
    }
    for (auto const& folder : local_application_folders()) {
        for (auto const& app : DirectoryScanner::scan(folder)) {
            auto const info = read_bundle_info(app);
            auto code = codes.find(info.identifier);
            if (code == codes.end()) continue;
            phones.try_emplace(code->second, softphone{info.build, false});
        }
    }
}

void request_mic_access(std::function<void(bool)> answer) {
    if (!answer) return;
    bool const granted = desktop::current().microphone_access();
    auto deliver = [answer = std::move(answer), granted] { answer(granted); };
    if (auto* loop = main_runloop::instance()) {
        loop->post(std::move(deliver));
    } else {
        deliver();
    }
}

bool open_mic_privacy_settings() { return desktop::current().open_microphone_settings(); }

bool has_screen_capture_access() { return desktop::current().screen_capture_access(); }

bool request_screen_capture_access() { return desktop::current().request_screen_capture_access(); }

std::string current_time_zone() { return desktop::current().time_zone_name(); }

std::vector<std::filesystem::path> DirectoryScanner::scan(std::filesystem::path const& folder) {
    std::vector<std::filesystem::path> entries;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with(".")) continue;
        entries.push_back(it->path());
    }
    std::sort(entries.begin(), entries.end());
    std::vector<std::filesystem::path> apps;
    for (auto const& entry : entries) {
        if (!std::filesystem::is_directory(std::filesystem::symlink_status(entry, ec))) continue;
        if (ends_with(entry.filename().string(), application_extension)) {
            apps.push_back(entry);
        } else {
            auto inner = scan(entry);
            apps.insert(apps.end(), inner.begin(), inner.end());
        }
    }
    return apps;
}

TimeZoneChangedDelegate::TimeZoneChangedDelegate(std::function<void(std::string)> callback)
    : m_callback(std::move(callback)) {
    observer_ = desktop::current().watch_time_zone([this] { on_time_zone_changed(); });
}

TimeZoneChangedDelegate::~TimeZoneChangedDelegate() { deinit(); }

void TimeZoneChangedDelegate::on_time_zone_changed() {
    std::function<void(std::string)> callback;
    {
        std::lock_guard guard(mutex_);
        callback = m_callback;
    }
    if (callback) callback(current_time_zone());
}

void TimeZoneChangedDelegate::deinit() {
    // The observer goes first: no notification is delivered after it.
    observer_.reset();
    std::lock_guard guard(mutex_);
    m_callback = nullptr;
}

void time_zone_watcher::create(std::function<void(std::string)> callback) {
    if (delegate_) return;
    delegate_ = std::make_unique<TimeZoneChangedDelegate>(std::move(callback));
}

void time_zone_watcher::destroy() {
    if (!delegate_) return;
    delegate_->deinit();
    delegate_.reset();
}

}  // namespace hvx::util::platform
