// The user interface's small services that belong to no device: microphone
// permission, encryption of a short text for the maker's service, release
// notes, preferred languages, the sibling applications, the headset
// diagnostics report, the time zone, and the privileged updater's crash
// events. Owns the application update endpoint.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

#include "agent/core/master/application_update.h"
#include "agent/core/master/platform_queries.h"
#include "agent/core/master/sibling_apps.h"
#include "agent/core/provider_link.h"
#include "agent/updates/app_update_pipeline.h"
#include "agent/updates/networking/downloader.h"
#include "common/ipc/endpoint_base.h"

namespace hvx::master {

namespace paths {
inline constexpr char audio_access[] = "/configuration/audio_access";
inline constexpr char open_audio_access[] = "/configuration/open_audio_access";
inline constexpr char encrypt_data[] = "/configuration/encrypt_data";
// A provider link broadcasts its restarts here; the link owns the path.
inline constexpr char const* manage_crash_events = hvx::provider_link::manage_events_path;
inline constexpr char release_notes[] = "/configuration/release_notes";
inline constexpr char preferred_languages[] = "/configuration/preferred_languages";
inline constexpr char sibling_app_start[] = "/harvenix_app/start";
inline constexpr char sibling_app_installed[] = "/harvenix_app/installed";
inline constexpr char headset_diagnostics[] = "/headset_diagnostics";
inline constexpr char time_zone_get[] = "/time_zone/get";
inline constexpr char time_zone_changed[] = "/time_zone/changed";
}  // namespace paths

// Where the user finds a sibling application that is not installed.
namespace sibling_download_links {
inline constexpr char zintra[] = "https://support.harvenix.com/articles/zintra-receiver-application";
inline constexpr char flexor_plus[] = "https://www.harvenix.com/downloads/flexor-plus";
}  // namespace sibling_download_links

// The longest one release-notes request may take from its arrival, its wait for a lane, its
// tries and their waits included: a page that drips just above the downloader's low-speed limit
// would otherwise hold its request for hours, and those queued behind it. Past it the request is
// answered as a failed download.
inline constexpr std::chrono::seconds max_release_notes_time{60};

// Release-notes requests under way at once, for all clients together: the downloader fetches a
// few of them at a time (`hvx::networking::downloader::parallel_lanes`) while the others wait in
// turn. A request beyond the bound is answered at once as a failed download, with this text in
// its data, so that pages that drip cannot gather requests, and their threads, without end.
inline constexpr std::size_t max_release_notes_requests = 64;
inline constexpr char release_notes_busy_text[] = "Too many release notes requests under way";

// The services of other subsystems that the endpoint uses; an empty one makes
// its routes answer that the service is not available.
struct utility_services {
    std::unique_ptr<hvx::networking::downloader> downloader;
    std::unique_ptr<hvx::pipeline::pipeline> pipeline;
    platform_queries platform;
    // Runs the headset diagnostics report for the request and completes it.
    std::function<void(std::shared_ptr<hvx::router::request>)> headset_diagnostics;
    // The time bound of a release-notes page; tests shorten it.
    std::chrono::milliseconds release_notes_time_limit = max_release_notes_time;
};

class utility_endpoint : public hvx::router::endpoint_base {
public:
    explicit utility_endpoint(utility_services services);
    ~utility_endpoint() override;

private:
    using request_ptr = std::shared_ptr<hvx::router::request>;

    hvx::router::request::status on_get_mic_access(request_ptr r);
    hvx::router::request::status on_open_audio_access(request_ptr r);
    hvx::router::request::status on_encrypt_data(request_ptr r);
    hvx::router::request::status on_manage_events(request_ptr r);
    hvx::router::request::status on_release_notes(request_ptr r);
    hvx::router::request::status on_preferred_languages(request_ptr r);
    hvx::router::request::status on_harvenix_app_start(request_ptr r);
    hvx::router::request::status on_harvenix_app_installed(request_ptr r);
    hvx::router::request::status on_headset_diagnostics(request_ptr r);
    hvx::router::request::status on_get_time_zone(request_ptr r);

    std::unique_ptr<hvx::networking::downloader> downloader;
    application_update update;
    platform_queries platform;
    std::function<void(request_ptr)> run_headset_diagnostics;
    std::chrono::milliseconds release_notes_time_limit;
    // Release-notes requests taken and not yet answered, and those refused since a place last
    // freed (the first of them logged alone); shared with the downloads' callbacks.
    struct release_notes_places {
        std::atomic<std::size_t> taken{0};
        std::atomic<std::size_t> refused{0};
    };
    std::shared_ptr<release_notes_places> release_notes_requests = std::make_shared<release_notes_places>();
    std::unique_ptr<time_zone_watch> time_zone_watcher;
    std::unique_ptr<std::thread> diagnostics_thread;
    hvx::sibling_apps sibling_apps;
};

}  // namespace hvx::master
