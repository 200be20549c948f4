// See app_pipeline.h.
#include "agent/updates/pipelines/app_pipeline.h"

#include <nlohmann/json.hpp>

#include "agent/updates/pipelines/packaged_manifest.h"
#include "common/ipc/router.h"
#include "common/util/files.h"
#include "common/util/log.h"
#include "common/util/paths.h"
#include "common/util/settings.h"
#include "common/util/strings.h"
#include "common/util/system_info.h"
#include "common/util/update_source.h"
#include "proto/hvx/protocol/updates.pb.h"

namespace hvx::pipeline {

namespace {

using hvx::protocol::updates::AppUpdate;
using hvx::protocol::updates::Status;
using hvx::protocol::updates::UpdatePackage;
using hvx::util::log_error;
using hvx::util::log_info;
using hvx::util::log_warn;

constexpr char release_date_key[] = "release_date";
constexpr char release_notes_key[] = "release_notes_url";

std::string stored_text(const char* key) {
  auto* store = hvx::encrypted_settings::instance();
  return store != nullptr ? store->get_string(key, "") : std::string();
}

}  // namespace

application_pipeline::application_pipeline(hvx::networking::downloader::timing waits)
    : downloader_(std::make_unique<hvx::networking::downloader>(waits)) {}

application_pipeline::~application_pipeline() {
  std::unique_ptr<hvx::util::async_job> job;
  {
    std::lock_guard guard(expiration_mutex_);
    closing_ = true;
    job = std::move(expiration_);
  }
  job.reset();
  downloader_.reset();
}

// --- status ------------------------------------------------------------------------------

void application_pipeline::set_status(state next, int code, const std::string& message) {
  std::lock_guard guard(status_mutex_);
  if (status_.state() == next) return;
  status_.clear_progress();
  status_.set_state(next);
  status_.set_error_code(code);
  status_.set_error_message(message);
  if (listener_) listener_(status_);
}

Status application_pipeline::get_status() {
  std::lock_guard guard(status_mutex_);
  return status_;
}

Status::State application_pipeline::get_state() {
  std::lock_guard guard(status_mutex_);
  return status_.state();
}

void application_pipeline::initialize(status_listener listener) {
  std::lock_guard guard(mutex_);
  set_status(Status::INITIALIZING, 0, {});
  check_locked({});
  std::lock_guard status_guard(status_mutex_);
  listener_ = std::move(listener);
}

void application_pipeline::get_current_release_info(UpdatePackage& package) {
  std::lock_guard guard(mutex_);
  package.set_release_date(stored_text(release_date_key));
  package.set_release_notes(stored_text(release_notes_key));
  package.set_version(hvx::util::app_version());
}

void application_pipeline::get_available_update(update_answer answer) {
  if (!answer) {
    log_info("Pipeline callback missing\n");
    return;
  }
  std::lock_guard guard(mutex_);
  switch (get_state()) {
    case Status::CHECKING_FOR_UPDATES:
      log_info("Update check in progress\n");
      waiting_.push_back(std::move(answer));
      return;
    case Status::UPDATER_ERROR: answer(false, available_); return;
    default: answer(true, available_); return;
  }
}

// --- checks ------------------------------------------------------------------------------

bool application_pipeline::make_manifest_request(hvx::networking::downloader::config& request) {
  try {
    const auto source = hvx::util::update_source::application();
    const auto& os = hvx::util::os_info();
    nlohmann::json body = {{"client", "Cadro"},
                           {"version", hvx::util::app_version()},
                           {"serial", hvx::util::serial_number()},
                           {"meta", {{"os", os.name}, {"osv", os.version}, {"osa", os.architecture}}}};
    const std::string channel = source.channel({});
    if (!channel.empty()) body["channel"] = channel;
    request.url = source.manifest_url(hvx::util::default_application_manifest_url());
    request.headers.clear();
    if (auto key = hvx::util::service_access_key(hvx::util::access_key_manifest); !key.empty()) {
      request.headers.push_back(std::move(key));
    }
    request.headers.push_back("Content-Type: application/json");
    request.body = body.dump();
    request.max_size = hvx::updates::max_manifest_size;
    log_info("Update url: '%s', request body: '%s'\n", request.url.c_str(), request.body.c_str());
    return true;
  } catch (const std::exception& e) {
    log_error("Can't create manifest downloader config: [%s]\n", e.what());
    return false;
  }
}

void application_pipeline::check_update(update_answer answer) {
  std::lock_guard guard(mutex_);
  check_locked(answer);
}

void application_pipeline::check_locked(const update_answer& answer) {
  if (!hvx::util::app_update_enabled()) {
    set_status(Status::NO_UPDATES, 0, {});
    if (answer) answer(true, UpdatePackage());
    return;
  }
  log_info("Starting checking for app update...\n");
  if (get_state() == Status::UPDATE_DOWNLOADING) {
    log_warn("Checking update failed as currently another app update is downloading.\n");
    if (answer) answer(false, available_);
    return;
  }
  hvx::networking::downloader::config request;
  if (!make_manifest_request(request)) {
    // A caller that waits for the check hears that no manifest came.
    if (answer) answer(false, available_);
    return;
  }
  set_status(Status::CHECKING_FOR_UPDATES, 0, {});
  log_info("Starting download of manifest to check updates...\n");
  downloader_->download_to_memory(request, [this, answer](const memory_download& download) {
    process_manifest(download, answer);
  });
}

void application_pipeline::answer_waiting(bool found) {
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (const auto& answer : waiting) answer(found, available_);
}

void application_pipeline::process_manifest(const memory_download& download, const update_answer& answer) {
  hvx::updates::manifest_info manifest;
  bool good = download.code == 200 && hvx::updates::parse_manifest(download.headers, download.content, manifest);
  auto entry = hvx::updates::find_manifest_entry(manifest, installer_component);
  if (!entry) {
    log_error("Installer component missing\n");
    good = false;
  }
  std::int64_t expiry = 0;
  {
    std::lock_guard guard(mutex_);
    if (answer) waiting_.push_back(answer);
    if (!good) {
      log_error("Manifest downloading failed!\n");
      set_status(Status::UPDATER_ERROR, 1, "Error while downloading json info!");
      answer_waiting(false);
      return;
    }
    log_info("Manifest is downloaded successfully!\n");
    if (available_.local() &&
        !hvx::util::fs::exists(hvx::util::paths::updates_folder() / available_.file_name())) {
      log_warn("Cannot find cached installer\n");
      available_.clear_version();
      available_.set_local(false);
      available_.set_newer(false);
    }
    last_manifest_ = download;
    UpdatePackage server;
    server.set_version(entry->ver);
    server.set_url(entry->url);
    server.set_release_notes(manifest.releaseNotesUrl);
    server.set_release_date(manifest.releasedAt);
    server.set_file_name(entry->filename);
    server.set_package_type(entry->name);
    const std::string running = hvx::util::app_version();
    bool newer = false;
    if (hvx::util::always_update_available()) {
      log_warn("always_update is switched on! So, any update arrived from server is marked as new.\n");
      available_ = server;
      newer = true;
    } else if (!hvx::util::is_version_less(running, server.version())) {
      available_ = server;
    } else {
      if (!available_.version().empty() && available_.version() == server.version() &&
          (available_.local() || available_.url() == server.url())) {
        log_info("Leaving cached version as 'next' as it is not changed\n");
      } else {
        log_info("Marking server's package as 'next', because file on server differs from cached version OR there's "
                 "no cached version at all OR the versions are the same, but url is changed\n");
        available_ = server;
      }
      log_info("'Next' version: %s. Current version: %s.\n", available_.version().c_str(), running.c_str());
      newer = true;
    }
    available_.set_newer(newer);
    if (available_.version() == running) {
      if (auto* store = hvx::encrypted_settings::instance()) {
        store->set_string(release_date_key, available_.release_date());
        store->set_string(release_notes_key, available_.release_notes());
      }
    }
    if (!newer) {
      log_info("There's no update available\n");
      set_status(Status::NO_UPDATES, 0, {});
    } else if (available_.local()) {
      log_info("There's an update available which is already downloaded.\n");
      set_status(Status::UPDATE_READY, 0, {});
    } else {
      log_info("There's an update available which is available on server and not downloaded yet.\n");
      set_status(Status::UPDATE_AVAILABLE, 0, {});
    }
    answer_waiting(true);
    expiry = hvx::updates::earliest_expiry(manifest);
  }
  replace_expiration(expiry);
}

void application_pipeline::replace_expiration(std::int64_t expiry) {
  std::unique_ptr<hvx::util::async_job> previous;
  std::lock_guard guard(expiration_mutex_);
  if (closing_) return;
  previous = std::move(expiration_);
  // The previous job is cancelled here, with no lock of the pipeline held: a run of it may be
  // waiting for the pipeline mutex.
  previous.reset();
  expiration_ = hvx::updates::create_expiration_handler(expiry, [this] { check_update({}); }, pacing_);
}

// --- the installer ------------------------------------------------------------------------

bool application_pipeline::download_update() {
  std::lock_guard guard(mutex_);
  log_info("Starting downloading of app update.\n");
  switch (get_state()) {
    case Status::INITIALIZING:
    case Status::UPDATE_DOWNLOADING:
    case Status::CHECKING_FOR_UPDATES:
    case Status::UPDATE_READY:
      log_error("Download cannot be started as pipeline not initialized OR another update is being downloaded OR "
                "checking for update in progress OR update already downloaded\n");
      return false;
    default: break;
  }
  set_status(Status::UPDATE_DOWNLOADING, 0, {});
  hvx::networking::downloader::config request;
  request.url = available_.url();
  request.progress = [this](long long received, long long total) {
    if (total <= 0) return;
    const float percent = static_cast<float>(received) * 100 / static_cast<float>(total);
    std::lock_guard status_guard(status_mutex_);
    auto* progress = status_.mutable_progress();
    if (progress->percent() == percent && progress->rate() == 0 &&
        progress->download_size() == static_cast<std::uint64_t>(received) &&
        progress->expected_size() == static_cast<std::uint64_t>(total)) {
      return;
    }
    progress->set_percent(percent);
    progress->set_rate(0);
    progress->set_download_size(static_cast<std::uint64_t>(received));
    progress->set_expected_size(static_cast<std::uint64_t>(total));
    if (listener_) listener_(status_);
  };
  downloader_->download_to_file(request, [this, package = available_, manifest = last_manifest_](
                                             const hvx::networking::downloader::file_download& file) {
    on_installer(file, package, manifest);
  });
  return true;
}

void application_pipeline::on_installer(const hvx::networking::downloader::file_download& file,
                                        const UpdatePackage& package, const memory_download& manifest) {
  const bool moved = file.code == 200 &&
                     move_to_protected_folder(file.path, package.package_type(), manifest.headers, manifest.content);
  if (file.code != 200 && !file.path.empty()) hvx::util::fs::remove(file.path);
  std::lock_guard guard(mutex_);
  if (moved) {
    available_.set_local(true);
    set_status(Status::UPDATE_READY, 0, {});
  } else if (file.code == hvx::networking::downloader::aborted) {
    log_warn("App update download was aborted\n");
    set_status(Status::UPDATER_ERROR, hvx::networking::downloader::aborted, "Download was aborted!");
  } else {
    log_error("App update download was failed!\n");
    set_status(Status::UPDATER_ERROR, file.code, "Installer download error!");
  }
}

void application_pipeline::cancel_all_jobs() {
  log_info("Cancelling all jobs.\n");
  downloader_->cancel_all();
}

bool application_pipeline::install_update(std::uint32_t session_id) {
  std::lock_guard guard(mutex_);
  if (!available_.local() || !available_.newer()) return false;
  AppUpdate update;
  update.set_installer_name(available_.file_name());
  update.set_session_id(session_id);
  update.set_preferred_languages(hvx::util::ui_language());
  hvx::router::set(launch_installer_path, update);
  return true;
}

}  // namespace hvx::pipeline
