// The application catalog; see app_catalog.h.
#include "agent/core/master/app_catalog.h"

#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "common/ipc/protobuf_json.h"
#include "common/ipc/route_paths.h"
#include "common/ipc/router.h"
#include "common/util/async_job.h"
#include "common/util/crypto.h"
#include "common/util/log.h"
#include "common/util/settings.h"
#include "common/util/system_info.h"
#include "proto/hvx/protocol/util.pb.h"

namespace hvx {
namespace {

using hvx::protocol::Result;
using hvx::protocol::application::AppInfo;
using hvx::protocol::application::AppsInfo;
using hvx::protocol::devices::DeviceSettingsList;
using hvx::protocol::util::StringValue;
using hvx::router::request;
namespace route = hvx::router::paths;

namespace texts {
constexpr char wrong_app_request[] = "wrong format of app req";
constexpr char app_ignored[] = "app ignored";
constexpr char app_duplicate[] = "app duplicate";
constexpr char unsupported[] = "unsupported action on app";
constexpr char wrong_icon_request[] = "wrong format of app icon req";
constexpr char icon_failure[] = "app icon base64 issue";
}  // namespace texts

// A stored setting value whose param is one of these two names holds JSON text;
// remove_from_settings picks the message type to parse it with by that name.
constexpr char mouse_profiles_param[] = "profile_mouse_options_settings";
constexpr char keyboard_profiles_param[] = "profile_keyboard_options_settings";

// Without a store the result is JSON null, the same as for a list never saved; scan reads null as
// no custom applications and save_custom_app turns it into an empty array.
nlohmann::json stored_custom_apps() {
    auto* store = hvx::encrypted_settings::instance();
    return store ? store->get(app_catalog::custom_apps_key) : nlohmann::json();
}

void store_custom_apps(nlohmann::json const& list) {
    if (auto* store = hvx::encrypted_settings::instance()) store->set_json(app_catalog::custom_apps_key, list);
}

// Drops the first profile named after the application from one stored set
// of options; false when the value is left as it was.
template <class Options, class Entries>
bool drop_first_named(hvx::protocol::devices::DeviceSettings::SettingValue& value, std::string const& device_id,
                      std::string const& path, Options& options, Entries* entries) {
    if (!hvx::util::protobuf::from_json_text(value.string_value(), options, true)) {
        hvx::util::log_error("Failed to parse profile [%s]\n", device_id.c_str());
        return false;
    }
    // `entries` points into `options`, so the parse above has filled it, and deleting from it
    // changes what is serialised back into the value. The text is rewritten only on a match.
    for (int i = 0; i < entries->size(); ++i) {
        if (entries->Get(i).profile_name() != path) continue;
        hvx::util::log_info("Removing profile for [%s]\n", device_id.c_str());
        entries->DeleteSubrange(i, 1);
        value.set_string_value(hvx::util::protobuf::to_json_text(options, true, true));
        return true;
    }
    return false;
}

}  // namespace

app_catalog::app_catalog(std::unique_ptr<app_scan> scanner_, device_settings_editor edit)
    : scanner(std::move(scanner_)), edit_device_settings(std::move(edit)) {
    add_subscribe(route::client_connected, member_handler(&app_catalog::on_client_connected));
    add_get(route::app_all, member_handler(&app_catalog::on_get_all), nullptr);
    add_get(route::app_all_refresh, member_handler(&app_catalog::on_refresh), nullptr);
    // One handler serves both verbs and tells them apart by is_set and is_remove. No scan starts
    // in the constructor: the first comes with a connecting client or a refresh request.
    auto const custom = member_handler(&app_catalog::on_custom_app);
    add_set(route::app_custom, custom, std::make_shared<StringValue>());
    add_remove(route::app_custom, custom, std::make_shared<StringValue>());
    add_get(route::app_icon, member_handler(&app_catalog::on_icon), std::make_shared<StringValue>());
}

app_catalog::~app_catalog() {
    // No handler may start on the members that go away below.
    remove_routes();
    // Waits for a running scan; what it still held has no one to answer it.
    scan_job.reset();
    std::vector<request_ptr> left;
    {
        // Locked only once the job is gone: run_scan takes this mutex to finish, so waiting for
        // the job with it held would deadlock. The requests are answered after the unlock.
        std::lock_guard lock(apps_mutex);
        left.swap(pending);
    }
    for (auto const& r : left) r->complete(Result::CANCELLED, hvx::router::texts::cancelled);
}

// Each connecting client starts a scan unless one is running, and is answered without waiting for
// it. `previous` stands outside the locked block so that the old job is destroyed after the
// unlock.
request::status app_catalog::on_client_connected(request_ptr r) {
    std::unique_ptr<hvx::util::async_job> previous;
    {
        std::lock_guard lock(apps_mutex);
        previous = refresh_async();
    }
    return r->complete_success();
}

request::status app_catalog::on_get_all(request_ptr r) {
    std::unique_lock lock(apps_mutex);
    // Also true before the first scan. Waiting does not start one, so the request stays until a
    // client connection or a refresh does.
    if (state != scan_state::done) return wait_for_scan(r);
    AppsInfo const copy = apps;
    lock.unlock();
    return r->complete_success(copy);
}

request::status app_catalog::on_refresh(request_ptr r) {
    std::unique_ptr<hvx::util::async_job> previous;
    // Declared after `previous`, so it is released first and the old job is destroyed without the
    // mutex. The request is queued even when a scan is already running; the end of that scan then
    // answers it.
    std::lock_guard lock(apps_mutex);
    pending.push_back(r);
    previous = refresh_async();
    return r->watch();
}

// Since the caller holds apps_mutex, run_scan cannot take the request out of `pending` before
// watch has returned.
request::status app_catalog::wait_for_scan(request_ptr const& r) {
    pending.push_back(r);
    return r->watch();
}

std::unique_ptr<hvx::util::async_job> app_catalog::refresh_async() {
    if (state == scan_state::running) {
        hvx::util::log_info("App scan already in progress\n");
        return nullptr;
    }
    state = scan_state::running;
    apps.Clear();
    // Moved out first, because assigning over scan_job would destroy the old job right here, under
    // the mutex. The new job cannot reach its own locked step before scan_job is set, as the
    // caller still holds the lock.
    auto previous = std::move(scan_job);
    scan_job = hvx::util::start_async_job([this] { run_scan(); }, std::chrono::seconds(0));
    return previous;
}

// Runs on the job. The slow part, the scan itself, goes without the mutex, so handlers can queue
// requests meanwhile.
void app_catalog::run_scan() {
    AppsInfo const found = scan();
    hvx::router::broadcast(route::app_all_refresh, found);
    std::vector<request_ptr> taken;
    {
        std::lock_guard lock(apps_mutex);
        // The list, the state and the queue change under one lock: a handler either sees `done` or
        // has its request in `taken`. Were they split, a request queued in between would wait for
        // another scan.
        apps = found;
        state = scan_state::done;
        taken.swap(pending);
    }
    for (auto const& r : taken) {
        // A refresh is answered here and not run again, since on_refresh would queue it once more
        // and start a further scan, without end.
        if (r->path() == route::app_all_refresh) {
            r->complete_success(found);
            continue;
        }
        // The request runs again; it now finds the list.
        hvx::router::run_handler(r);
    }
}

AppsInfo app_catalog::scan() {
    hvx::util::log_info("Starting app scan\n");
    AppsInfo found;
    // Paths already in the result. Custom applications go in first, so one that is also installed
    // appears once, marked custom.
    std::set<std::string> listed;
    auto const custom = stored_custom_apps();
    try {
        if (!custom.is_null() && !custom.is_array()) throw std::runtime_error("customApps is not a list");
        for (auto const& element : custom) {
            // Throws on an element that is no string, which ends the custom part only: of ["/a",
            // 5, "/b"] just "/a" is listed, and the installed applications still follow.
            auto const path = element.get<std::string>();
            auto* info = found.add_info();
            info->set_path(path);
            info->set_name(scanner->app_name(path));
            info->set_custom(true);
            listed.insert(path);
            if (hvx::util::log_debug_enabled()) {
                hvx::util::log_debug("Manually added app: %s with path: %s\n", info->name().c_str(), path.c_str());
            }
        }
    } catch (std::exception const& e) {
        hvx::util::log_error("Custom apps parse exception [%s]\n", e.what());
    }
    for (auto const& installed : scanner->installed_apps()) {
        std::string const path = installed.string();
        if (hvx::util::is_own_app_bundle(path) || !listed.insert(path).second) continue;
        auto* info = found.add_info();
        info->set_path(path);
        info->set_name(scanner->app_name(path));
        info->set_custom(false);
        if (hvx::util::log_debug_enabled()) {
            hvx::util::log_debug("Installed app: %s with path: %s\n", info->name().c_str(), path.c_str());
        }
    }
    hvx::util::log_info("Ending app scan\n");
    return found;
}

request::status app_catalog::on_custom_app(request_ptr r) {
    // Held to the end, because the add and remove helpers change `apps` and the stored list
    // without locking.
    std::lock_guard lock(apps_mutex);
    // A change made during a scan could be lost: the scan may have read the stored list already,
    // and its result replaces `apps`. The whole request runs again afterwards.
    if (state != scan_state::done) return wait_for_scan(r);
    StringValue received;
    if (!r->get_payload(received) || received.value().empty()) {
        return r->complete(Result::INVALID_ARG, texts::wrong_app_request);
    }
    std::error_code ec;
    // A relative path is resolved against the agent's working directory. The file need not exist,
    // and symbolic links are not followed.
    std::string const path = std::filesystem::absolute(received.value(), ec).string();
    if (ec) return r->complete(Result::INVALID_ARG, texts::wrong_app_request);

    if (r->is_set()) {
        if (hvx::util::is_own_app_bundle(path)) return r->complete(Result::CANCELLED, texts::app_ignored);
        AppInfo info;
        // The shown list is checked first, by path and not by name. A path it already holds,
        // custom or installed, is a duplicate, and the stored list is not touched.
        if (add_custom_app(path, info) && save_custom_app(path)) return r->complete_success(info);
        return r->complete(Result::DUPLICATE_NAME, texts::app_duplicate);
    }
    if (r->is_remove()) {
        // Neither result is looked at: removing a path that is not listed succeeds too.
        remove_custom_app(path);
        remove_from_settings(path);
        return r->complete_success();
    }
    return r->complete(Result::NOT_IMPLEMENTED, texts::unsupported);
}

bool app_catalog::add_custom_app(std::string const& path, AppInfo& info) {
    for (auto const& listed : apps.info()) {
        if (listed.path() == path) return false;
    }
    info.set_path(path);
    info.set_name(scanner->app_name(path));
    info.set_custom(true);
    *apps.add_info() = info;
    return true;
}

bool app_catalog::save_custom_app(std::string const& path) {
    auto list = stored_custom_apps();
    // Covers the first save, when there is no list yet, and a stored value of another type, which
    // is replaced.
    if (!list.is_array()) list = nlohmann::json::array();
    for (auto const& element : list) {
        if (element == path) return false;
    }
    list.push_back(path);
    store_custom_apps(list);
    return true;
}

bool app_catalog::remove_custom_app(std::string const& path) {
    auto* entries = apps.mutable_info();
    for (int i = 0; i < entries->size(); ++i) {
        // Only a custom entry goes. If the application is also installed, it is missing from the
        // list until the next scan adds it as an installed one.
        if (entries->Get(i).custom() && entries->Get(i).path() == path) {
            entries->DeleteSubrange(i, 1);
            return true;
        }
    }
    return false;
}

bool app_catalog::remove_from_settings(std::string const& path) {
    auto list = stored_custom_apps();
    if (!list.is_array()) return false;
    auto const it = std::find(list.begin(), list.end(), nlohmann::json(path));
    // Device profiles are edited only for a path that was in the stored list; for others they stay
    // as they are.
    if (it == list.end()) return false;
    list.erase(it);
    store_custom_apps(list);
    if (!edit_device_settings) return true;
    // Called with apps_mutex held, so the editor must not come back into a handler that locks it.
    // The lambda refers to the caller's `path` and must be run before the editor returns.
    edit_device_settings([&path](DeviceSettingsList& devices) {
        for (auto& device : *devices.mutable_devices_settings()) {
            for (auto& value : *device.mutable_settings()) {
                // Per-application profiles carry the application's path as their profile name. A
                // value that does not parse is logged and left, and the loop goes on with the
                // others.
                if (value.param() == mouse_profiles_param) {
                    hvx::protocol::devices::ProfileMouseOptions options;
                    drop_first_named(value, device.device_id(), path, options,
                                     options.mutable_profile_mouse_options());
                } else if (value.param() == keyboard_profiles_param) {
                    hvx::protocol::devices::ProfileKeyboardOptions options;
                    drop_first_named(value, device.device_id(), path, options,
                                     options.mutable_profile_keyboard_options());
                }
            }
        }
    });
    return true;
}

request::status app_catalog::on_icon(request_ptr r) {
    std::unique_lock lock(apps_mutex);
    if (state != scan_state::done) return wait_for_scan(r);
    // The icon is read and encoded without the mutex, as nothing below uses `apps`; other requests
    // need not wait for it.
    lock.unlock();
    StringValue received;
    if (!r->get_payload(received)) return r->complete(Result::INVALID_ARG, texts::wrong_icon_request);
    std::string const png = scanner->app_icon(received.value());
    StringValue encoded;
    std::string text;
    // No icon and a failed encoding get the same answer; an empty image is never encoded.
    if (png.empty() || !hvx::util::crypto::base64_encode(png.data(), png.size(), text)) {
        return r->complete(Result::FAULTED, texts::icon_failure);
    }
    encoded.set_value(std::move(text));
    return r->complete_success(encoded);
}

}  // namespace hvx
