// The utility endpoint; see utility_endpoint.h.
#include "agent/core/master/utility_endpoint.h"

#include "agent/actions/bundle_tracker.h"
#include "agent/core/master/release_notes_source.h"
#include "agent/updates/crash_reports.h"
#include "common/ipc/router.h"
#include "common/util/crypto.h"
#include "common/util/log.h"
#include "common/util/settings.h"
#include "common/util/thread_start.h"
#include "common/util/update_source.h"
#include "proto/hvx/protocol/application.pb.h"
#include "proto/hvx/protocol/diagnostics.pb.h"
#include "proto/hvx/protocol/settings.pb.h"
#include "proto/hvx/protocol/util.pb.h"

namespace hvx::master {
namespace {

using hvx::protocol::Message;
using hvx::protocol::Result;
using hvx::protocol::application::AppOpenResult;
using hvx::protocol::application::HarvenixApp;
using hvx::protocol::application::InstalledAppResult;
using hvx::protocol::application::InstalledAppTracking;
using hvx::protocol::application::LanguageSettings;
using hvx::protocol::diagnostics::ReportInfo;
using hvx::protocol::settings::EncryptionInput;
using hvx::protocol::settings::EncryptionOutput;
using hvx::protocol::settings::ReleaseNotesContent;
using hvx::protocol::settings::ReleaseNotesUrl;
using hvx::protocol::util::BoolValue;
using hvx::protocol::util::StringValue;
using hvx::protocol::util::TimeZone;
using hvx::router::request;

namespace texts {
constexpr char events_format[] = "[sentry] manage_events: wrong format";
constexpr char no_crash_handler[] = "[sentry] manage_events: agent handler not initialized";
constexpr char invalid_request[] = "Invalid request";
constexpr char not_update_service[] = "Release notes are only fetched over https from the update service";
constexpr char no_downloader[] = "Release notes download is not available";
constexpr char app_name_needed[] = "Application name needed";
constexpr char no_diagnostics[] = "Headset diagnostics are not available";
constexpr char no_diagnostics_thread[] = "Headset diagnostics cannot run now: no thread for the report";
}  // namespace texts

constexpr char staging_marker[] = "staging";
// A release-notes page is a few hundred KiB of markup; one larger than this is refused as it
// arrives (the downloader logs why) and answered as a failed download.
constexpr std::size_t max_release_notes_size = std::size_t{4} << 20;

std::string download_link(std::string const& product) {
    if (product == hvx::sibling_products::zintra) return sibling_download_links::zintra;
    if (product == hvx::sibling_products::flexor_plus) return sibling_download_links::flexor_plus;
    return {};
}

TimeZone time_zone(std::string name) {
    TimeZone zone;
    zone.set_name(std::move(name));
    return zone;
}

}  // namespace

utility_endpoint::utility_endpoint(utility_services services)
    : downloader(std::move(services.downloader)),
      update(std::move(services.pipeline)),
      platform(std::move(services.platform)),
      run_headset_diagnostics(std::move(services.headset_diagnostics)),
      release_notes_time_limit(services.release_notes_time_limit) {
    using self = utility_endpoint;
    add_get(paths::audio_access, member_handler(&self::on_get_mic_access), nullptr);
    add_set(paths::open_audio_access, member_handler(&self::on_open_audio_access), nullptr);
    add_get(paths::encrypt_data, member_handler(&self::on_encrypt_data), std::make_shared<EncryptionInput>());
    add_broadcast(paths::manage_crash_events, nullptr);
    add_subscribe(paths::manage_crash_events, member_handler(&self::on_manage_events));
    add_get(paths::release_notes, member_handler(&self::on_release_notes), std::make_shared<ReleaseNotesUrl>());
    add_get(paths::preferred_languages, member_handler(&self::on_preferred_languages), nullptr);
    add_set(paths::sibling_app_start, member_handler(&self::on_harvenix_app_start), std::make_shared<HarvenixApp>());
    add_set(paths::sibling_app_installed, member_handler(&self::on_harvenix_app_installed),
            std::make_shared<InstalledAppTracking>());
    add_set(paths::headset_diagnostics, member_handler(&self::on_headset_diagnostics), std::make_shared<ReportInfo>());
    // Reads the system's zone and nothing of the endpoint: answered off the main loop.
    add_get_off_main_loop(paths::time_zone_get, member_handler(&self::on_get_time_zone), nullptr);
    add_broadcast(paths::time_zone_changed, nullptr);
    add_broadcast(paths::sibling_app_installed, nullptr);
    if (platform.watch_time_zone) {
        time_zone_watcher = platform.watch_time_zone(
            [](std::string name) { hvx::router::broadcast(paths::time_zone_changed, time_zone(std::move(name))); });
    }
}

utility_endpoint::~utility_endpoint() {
    // No handler may start on the members that go away below.
    remove_routes();
    if (auto* tracker = hvx::bundle_tracker::instance()) tracker->unsubscribe_noexcept(&sibling_apps);
    if (diagnostics_thread && diagnostics_thread->joinable()) diagnostics_thread->join();
    time_zone_watcher.reset();
}

request::status utility_endpoint::on_get_mic_access(request_ptr r) {
    if (!platform.request_mic_access) {
        BoolValue refused;
        refused.set_value(false);
        return r->complete_success(refused);
    }
    platform.request_mic_access([r](bool granted) {
        BoolValue answer;
        answer.set_value(granted);
        r->complete_success(answer);
    });
    return r->watch();
}

request::status utility_endpoint::on_open_audio_access(request_ptr r) {
    if (platform.open_mic_privacy_settings && platform.open_mic_privacy_settings()) return r->complete_success();
    return r->complete(Result::FAULTED, "");
}

request::status utility_endpoint::on_encrypt_data(request_ptr r) {
    EncryptionInput input;
    EncryptionOutput output;
    std::string encrypted;
    if (r->get_payload(input) && hvx::util::crypto::encrypt_with_public_key(input.data(), encrypted)) {
        output.set_success(true);
        output.set_data(std::move(encrypted));
    } else {
        output.set_success(false);
    }
    return r->complete_success(output);
}

request::status utility_endpoint::on_manage_events(request_ptr r) {
    StringValue program;
    if (!r->get_payload(program)) return r->complete(Result::INVALID_ARG, texts::events_format);
    auto* handler = hvx::sentry::agent_handler::instance();
    if (!handler) return r->complete(Result::FAULTED, texts::no_crash_handler);
    handler->manage_events(program.value());
    return r->complete_success();
}

request::status utility_endpoint::on_release_notes(request_ptr r) {
    ReleaseNotesUrl source;
    if (!r->get_payload(source)) {
        ReleaseNotesContent content;
        content.set_success(false);
        content.set_data(texts::invalid_request);
        return r->complete_success(content);
    }
    std::string const url = source.url();
    // The access key goes to the update service only.
    if (!is_update_service_url(url)) {
        hvx::util::log_error("Release notes address refused: '%s'\n", url.c_str());
        return r->complete(Result::INVALID_ARG, texts::not_update_service);
    }
    if (!downloader) return r->complete(Result::FAULTED, texts::no_downloader);
    auto places = release_notes_requests;
    if (places->taken.fetch_add(1) >= max_release_notes_requests) {
        places->taken.fetch_sub(1);
        // One line a burst: a client that asks again and again does not fill the log.
        if (places->refused.fetch_add(1) == 0) {
            hvx::util::log_warn("Release notes from '%s' refused: %zu requests under way\n", url.c_str(),
                                max_release_notes_requests);
        }
        ReleaseNotesContent content;
        content.set_success(false);
        content.set_data(release_notes_busy_text);
        return r->complete_success(content);
    }
    int const kind = url.find(staging_marker) != std::string::npos ? hvx::util::access_key_release_notes_staging
                                                                    : hvx::util::access_key_release_notes;
    hvx::networking::downloader::config download;
    download.url = url;
    download.max_size = max_release_notes_size;
    download.max_time = release_notes_time_limit;
    // Beside the downloader's queue, a few at once: one page that drips does not hold the next.
    download.parallel = true;
    if (auto key = hvx::util::service_access_key(kind); !key.empty()) download.headers.push_back(std::move(key));
    hvx::util::log_info("Starting downloading release notes from '%s'...\n", url.c_str());
    auto done = [r, url, places](hvx::networking::downloader::memory_download& result) {
        // Given back first: a client answered at once may ask again.
        places->taken.fetch_sub(1);
        if (auto const refused = places->refused.exchange(0); refused > 1) {
            hvx::util::log_warn("Release notes: %zu requests refused while %zu were under way\n", refused,
                                max_release_notes_requests);
        }
        ReleaseNotesContent content;
        content.set_success(result.code == 200);
        if (result.code == 200) {
            // The page is taken, not copied: it is held by the reply alone from here on.
            content.set_data(std::move(result.content));
            hvx::util::log_info("Release notes downloaded from %s\n", url.c_str());
        } else {
            // What came of a failed download (an error page, a page cut short) is not the notes.
            hvx::util::log_info("Failed to download release notes from %s. HTTP code %d\n", url.c_str(),
                                result.code);
        }
        r->complete_success(content);
    };
    try {
        downloader->download_to_memory(download, std::move(done));
    } catch (...) {
        places->taken.fetch_sub(1);
        throw;
    }
    return r->watch();
}

request::status utility_endpoint::on_preferred_languages(request_ptr r) {
    LanguageSettings languages;
    languages.set_preferred_languages(hvx::util::ui_language());
    return r->complete_success(languages);
}

request::status utility_endpoint::on_harvenix_app_start(request_ptr r) {
    HarvenixApp app;
    if (!r->get_payload(app)) return r->complete(Result::INVALID_ARG, texts::app_name_needed);
    AppOpenResult result;
    result.set_download_link(download_link(app.product()));
    result.set_app_found(sibling_apps.open(app.product()));
    return r->complete_success(result);
}

request::status utility_endpoint::on_harvenix_app_installed(request_ptr r) {
    InstalledAppTracking tracking;
    if (!r->get_payload(tracking)) return r->complete(Result::INVALID_ARG, texts::app_name_needed);
    bool installed = false;
    auto* tracker = hvx::bundle_tracker::instance();
    if (tracking.product() == hvx::sibling_products::flexor_plus && tracker) {
        std::function<void(bool)> callback;
        if (tracking.tracking()) {
            callback = [product = tracking.product()](bool now_installed) {
                InstalledAppResult change;
                change.set_installed(now_installed);
                change.set_product(product);
                hvx::router::broadcast(paths::sibling_app_installed, change);
            };
        }
        installed = tracker->subscribe(&sibling_apps, std::move(callback));
    }
    InstalledAppResult result;
    result.set_installed(installed);
    result.set_product(tracking.product());
    return r->complete_success(result);
}

request::status utility_endpoint::on_headset_diagnostics(request_ptr r) {
    r->watch();
    // A report asks the agent's own routes, some of which the main run loop
    // answers: the main thread must never wait for one. Reports run one after
    // the other: this report's thread first joins the earlier report's, so
    // the slot's thread, joined by the destructor, stands for all of them.
    // Shared, so that a report whose thread the system refuses hands the earlier one back.
    auto previous = std::make_shared<std::unique_ptr<std::thread>>(std::move(diagnostics_thread));
    auto report = [r, run = run_headset_diagnostics, earlier = previous] {
        auto& previous = *earlier;
        if (previous && previous->joinable()) previous->join();
        if (!run) {
            r->complete(Result::FAULTED, texts::no_diagnostics);
        } else {
            try {
                run(r);
            } catch (std::exception const& e) {
                hvx::util::log_error("Headset diagnostics report failed: %s\n", e.what());
                if (!r->completed()) r->complete(Result::EXCEPTION, e.what());
            } catch (...) {
                hvx::util::log_error("Headset diagnostics report failed\n");
                if (!r->completed()) r->complete(Result::EXCEPTION, "exception");
            }
        }
    };
    std::thread started;
    std::string refusal;
    if (!hvx::util::try_start_thread(started, std::move(report), &refusal)) {
        diagnostics_thread = std::move(*previous);
        hvx::util::log_error("Headset diagnostics report not started: no thread (%s)\n", refusal.c_str());
        return r->complete(Result::FAULTED, texts::no_diagnostics_thread);
    }
    diagnostics_thread = std::make_unique<std::thread>(std::move(started));
    return request::status{};
}

request::status utility_endpoint::on_get_time_zone(request_ptr r) {
    return r->complete_success(time_zone(platform.current_time_zone ? platform.current_time_zone() : std::string()));
}

}  // namespace hvx::master
