// The applications for which the user interface can define per-application
// device profiles: the installed ones, found by a background scan, and the
// ones the user added by hand ("custom"), kept in the encrypted settings.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/core/master/app_scan.h"
#include "common/ipc/endpoint_base.h"
#include "proto/hvx/protocol/application.pb.h"
#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::util {
class async_job;
}

namespace hvx {

class app_catalog : public hvx::router::endpoint_base {
public:
    // Edits the stored list of every device's settings in place.
    using device_settings_editor =
        std::function<void(std::function<void(hvx::protocol::devices::DeviceSettingsList&)> const&)>;

    app_catalog(std::unique_ptr<app_scan> scanner, device_settings_editor edit_device_settings);
    ~app_catalog() override;

    // The encrypted-settings key of the custom applications' paths.
    static constexpr char custom_apps_key[] = "customApps";

private:
    using request_ptr = std::shared_ptr<hvx::router::request>;

    // Whether `apps` holds the result of a scan. Requests for the list wait
    // while it does not, and only then.
    enum class scan_state { never, running, done };

    hvx::router::request::status on_client_connected(request_ptr r);
    hvx::router::request::status on_get_all(request_ptr r);
    hvx::router::request::status on_refresh(request_ptr r);
    hvx::router::request::status on_custom_app(request_ptr r);
    hvx::router::request::status on_icon(request_ptr r);

    // With apps_mutex held. Returns the previous job, which the caller
    // destroys once the mutex is released: its run may still be answering
    // requests, which takes the mutex.
    [[nodiscard]] std::unique_ptr<hvx::util::async_job> refresh_async();
    // With apps_mutex held: keeps the request until the next scan ends.
    hvx::router::request::status wait_for_scan(request_ptr const& r);
    void run_scan();
    hvx::protocol::application::AppsInfo scan();

    bool add_custom_app(std::string const& path, hvx::protocol::application::AppInfo& info);
    bool save_custom_app(std::string const& path);
    bool remove_custom_app(std::string const& path);
    bool remove_from_settings(std::string const& path);

    std::mutex apps_mutex;
    hvx::protocol::application::AppsInfo apps;
    std::vector<request_ptr> pending;
    scan_state state = scan_state::never;
    std::unique_ptr<app_scan> scanner;
    device_settings_editor edit_device_settings;
    std::unique_ptr<hvx::util::async_job> scan_job;
};

}  // namespace hvx
