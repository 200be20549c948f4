// The application update pipeline: asks the update service for the application manifest,
// decides which installer is "next" (the newest the service offers, or the one already
// downloaded), downloads it, has the privileged updater verify it into the protected
// updates folder and asks the updater to launch it. Every change of its status goes to the
// listener.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "agent/updates/app_update_pipeline.h"
#include "agent/updates/manifest/manifest.h"
#include "agent/updates/networking/downloader.h"
#include "common/util/async_job.h"

namespace hvx::pipeline {

class application_pipeline : public pipeline {
 public:
  // The key of the installer's entry in the application manifest.
  static constexpr char installer_component[] = "macDmg";

  explicit application_pipeline(hvx::networking::downloader::timing waits = hvx::networking::downloader::timing{});
  // Drops the expiration job, then ends the downloads.
  ~application_pipeline() override;

  void initialize(status_listener listener) override;
  void get_current_release_info(hvx::protocol::updates::UpdatePackage& package) override;
  void get_available_update(update_answer answer) override;
  hvx::protocol::updates::Status get_status() override;
  void check_update(update_answer answer) override;
  bool download_update() override;
  void cancel_all_jobs() override;
  bool install_update(std::uint32_t session_id) override;

  hvx::protocol::updates::Status::State get_state();

  // The POST of a manifest request; false (logged) when it cannot be built.
  static bool make_manifest_request(hvx::networking::downloader::config& request);

 private:
  using memory_download = hvx::networking::downloader::memory_download;
  using state = hvx::protocol::updates::Status::State;

  void set_status(state next, int code, const std::string& message);
  void check_locked(const update_answer& answer);
  void process_manifest(const memory_download& download, const update_answer& answer);
  void answer_waiting(bool found);
  void on_installer(const hvx::networking::downloader::file_download& file,
                    const hvx::protocol::updates::UpdatePackage& package, const memory_download& manifest);
  void replace_expiration(std::int64_t expiry);

  std::mutex mutex_;         // the public operations and a finished manifest's handling
  std::mutex status_mutex_;  // status_ and the listener's calls; always inside mutex_ when both
  hvx::protocol::updates::UpdatePackage available_;
  hvx::protocol::updates::Status status_;
  status_listener listener_;
  std::vector<update_answer> waiting_;
  memory_download last_manifest_;
  std::unique_ptr<hvx::networking::downloader> downloader_;
  // Replaced outside mutex_: a run of the old job may be waiting for mutex_ in a check.
  std::mutex expiration_mutex_;
  bool closing_ = false;
  hvx::updates::expiry_pacing pacing_;
  std::unique_ptr<hvx::util::async_job> expiration_;
};

}  // namespace hvx::pipeline
