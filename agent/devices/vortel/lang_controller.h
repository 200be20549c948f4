// The language packs of one headset: fetches the language manifest for the headset's product,
// firmware and serial number, hands its pack list to the owner, fetches it again before its
// links expire, and on request downloads one pack and has the headset's worker install it in
// firmware-update mode. Every step runs on the headset's worker; the pipeline's and the timer's
// threads only post tasks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "agent/devices/vortel/vortelpp_nameplate.h"
#include "agent/updates/transfer_reporter.h"
#include "common/ipc/protobuf_responder.h"
#include "common/util/async_job.h"
#include "hardware_device/base_device.hpp"
#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::pipeline {
class LanguagePipeline;
}

namespace hvx::devices {

class action_fifo;
class fw_update_setup;

// What the controller takes of the update subsystem.
struct lang_controller_services {
  // Online when the administrator allows over-the-air firmware updates, else offline.
  std::function<std::unique_ptr<hvx::pipeline::LanguagePipeline>()> make_pipeline;
  hvx::updates::language_reporter_factory make_reporter;
  // A job that runs the function 60 s before the expiry (seconds since the epoch), at once when
  // fewer than 61 s remain; none for an expiry of 0. Destroying the job cancels it.
  std::function<std::unique_ptr<hvx::util::async_job>(std::int64_t expiry, std::function<void()> function)>
      make_expiry_handler;
};

class lang_controller : public hvx::router::protobuf_responder {
 public:
  using list_callback = std::function<void(const hvx::protocol::devices::LanguagePackList&)>;

  // On the headset's worker; starts the manifest download before it returns. The responder
  // is copied without its route links: the controller registers no routes.
  lang_controller(const std::string& box_id, const std::string& update_target, const vortelpp_nameplate& nameplate,
                  hardware_device::IDevice* device, action_fifo& worker, fw_update_setup& setup,
                  const hvx::router::protobuf_responder& responder, list_callback on_list, lang_controller_services services);
  // Drops the timer and the pipeline, then the tasks it still has queued on the worker. A
  // firmware-update task it started runs on.
  ~lang_controller() override;

  // False when the setup refuses the task (another that may not be interrupted runs).
  bool request_language_pack(const hvx::protocol::devices::LanguagePack& pack);

 private:
  enum class manifest_state { none = 0, downloading = 1, available = 2, failed = 3 };

  void download_manifest();
  void on_manifest_downloaded(bool ok, const hvx::protocol::devices::LanguagePackList& list, std::int64_t expiry);
  void on_manifest_failure();
  void transfer_language(const hvx::protocol::devices::LanguagePack& pack);
  void download_binary(const hvx::protocol::devices::LanguagePack& pack);
  void on_pack_downloaded(bool ok, const hvx::protocol::devices::LanguagePack& pack);
  bool transfer_to_headset(const hvx::protocol::devices::LanguagePack& pack);
  void end_task();
  // Runs the step on the worker, as a task of this controller.
  void post(std::function<void()> step);

  const std::string m_task_name;
  const std::string m_box_id;
  const std::string m_update_target;
  const vortelpp_nameplate m_nameplate;
  hardware_device::IDevice* const m_device;
  action_fifo& m_worker;
  fw_update_setup& m_setup;
  std::unique_ptr<hvx::updates::transfer_reporter> m_reporter;
  manifest_state m_state = manifest_state::none;
  int m_requested_language = 0;
  list_callback m_on_list;
  lang_controller_services m_services;
  std::unique_ptr<hvx::pipeline::LanguagePipeline> m_pipeline;
  std::unique_ptr<hvx::util::async_job> m_expiry_timer;
};

}  // namespace hvx::devices
