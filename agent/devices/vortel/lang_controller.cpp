// The language-pack controller.
#include "agent/devices/vortel/lang_controller.h"

#include "agent/devices/framework/core/action_fifo.h"
#include "agent/updates/fw_update_setup.h"
#include "agent/updates/pipelines/language_pipeline.h"
#include "common/util/log.h"
#include "common/util/strings.h"
#include "proto/hvx/protocol/dfu.pb.h"

namespace hvx::devices {

using hvx::protocol::devices::LanguagePack;
using hvx::protocol::devices::LanguagePackList;
using Step = hvx::protocol::dfu::DfuStatus;

lang_controller::lang_controller(const std::string& box_id, const std::string& update_target,
                                 const vortelpp_nameplate& nameplate, hardware_device::IDevice* device, action_fifo& worker,
                                 fw_update_setup& setup, const hvx::router::protobuf_responder& responder,
                                 list_callback on_list, lang_controller_services services)
    : protobuf_responder(responder, false),
      m_task_name(hvx::util::random_uuid()),
      m_box_id(box_id),
      m_update_target(update_target),
      m_nameplate(nameplate),
      m_device(device),
      m_worker(worker),
      m_setup(setup),
      m_on_list(std::move(on_list)),
      m_services(std::move(services)) {
  if (m_services.make_reporter) m_reporter = m_services.make_reporter(m_box_id, *this);
  if (m_services.make_pipeline) m_pipeline = m_services.make_pipeline();
  download_manifest();
}

lang_controller::~lang_controller() {
  m_expiry_timer.reset();
  m_pipeline.reset();
  m_worker.drop_tasks(this);
}

void lang_controller::post(std::function<void()> step) { m_worker.post_task(std::move(step), this); }

void lang_controller::download_manifest() {
  hvx::util::log_info("Getting language manifest [%s]\n", m_nameplate.codename.c_str());
  m_state = manifest_state::downloading;
  const std::string version = m_device ? m_device->componentsVersion().main_to_string() : std::string();
  const std::string serial = m_device ? m_device->serialNumber() : std::string();
  const bool started =
      m_pipeline && m_pipeline->download_manifest(m_nameplate.firmware_name, version, serial,
                                                  [this](bool ok, const LanguagePackList& list, std::int64_t expiry) {
                                                    post([this, ok, list, expiry] { on_manifest_downloaded(ok, list, expiry); });
                                                  });
  if (!started) on_manifest_failure();
}

void lang_controller::on_manifest_downloaded(bool ok, const LanguagePackList& list, std::int64_t expiry) {
  if (!ok) {
    on_manifest_failure();
    return;
  }
  m_state = manifest_state::available;
  hvx::util::log_info("Language manifest received [%s]\n", m_nameplate.codename.c_str());
  if (m_requested_language != 0) {
    const LanguagePack* wanted = nullptr;
    for (const auto& pack : list.language_pack_list()) {
      if (static_cast<int>(pack.language()) == m_requested_language) {
        wanted = &pack;
        break;
      }
    }
    if (wanted == nullptr) {
      on_manifest_failure();
      return;
    }
    download_binary(*wanted);
    m_requested_language = 0;
  }
  if (m_on_list) m_on_list(list);
  // The links of the list expire: the manifest is fetched again a minute before.
  m_expiry_timer.reset();
  if (m_services.make_expiry_handler)
    m_expiry_timer = m_services.make_expiry_handler(expiry, [this] { post([this] { download_manifest(); }); });
}

void lang_controller::on_manifest_failure() {
  m_state = manifest_state::failed;
  if (m_requested_language != 0) {
    if (m_reporter) m_reporter->report_progress(100, Step::DOWNLOAD_FAILED);
    end_task();
  }
  hvx::util::log_warn("Download of language manifest failed [%s]\n", m_nameplate.codename.c_str());
  m_requested_language = 0;
}

bool lang_controller::request_language_pack(const LanguagePack& pack) {
  fwu_task task;
  task.name = id();
  task.owner_id = m_task_name;
  task.silent = false;
  task.request_id = -1;
  if (!m_setup.run_task(task)) return false;
  post([this, pack] { transfer_language(pack); });
  return true;
}

void lang_controller::transfer_language(const LanguagePack& pack) {
  if (m_reporter) m_reporter->report_progress(1, Step::DOWNLOADING);
  switch (m_state) {
    case manifest_state::downloading:
      hvx::util::log_info("Manifest download in progress [%s]\n", m_nameplate.codename.c_str());
      m_requested_language = pack.language();
      break;
    case manifest_state::failed:
      hvx::util::log_info("Manifest unavailable, retrying download [%s]\n", m_nameplate.codename.c_str());
      m_requested_language = pack.language();
      download_manifest();
      break;
    case manifest_state::available:
      hvx::util::log_info("Manifest available, getting binary [%s]\n", m_nameplate.codename.c_str());
      download_binary(pack);
      break;
    case manifest_state::none: break;
  }
}

void lang_controller::download_binary(const LanguagePack& pack) {
  if (!m_pipeline) {
    on_pack_downloaded(false, pack);
    return;
  }
  m_pipeline->download_binary(pack, [this](bool ok, const LanguagePack& got) {
    post([this, ok, got] { on_pack_downloaded(ok, got); });
  });
}

void lang_controller::on_pack_downloaded(bool ok, const LanguagePack& pack) {
  if (!ok) {
    if (m_reporter) m_reporter->report_progress(100, Step::DOWNLOAD_FAILED);
    end_task();
    return;
  }
  if (m_reporter) m_reporter->report_progress(3, Step::DOWNLOADING);
  if (!transfer_to_headset(pack)) {
    if (m_reporter) m_reporter->report_progress(100, Step::DFU_FAILED);
    end_task();
  }
}

bool lang_controller::transfer_to_headset(const LanguagePack& pack) {
  // The pack is installed by the updater program of the headset's firmware.
  if (m_nameplate.firmware_components.empty()) {
    hvx::util::log_error("No firmware updater for the language pack [%s]\n", m_nameplate.codename.c_str());
    return false;
  }
  enter_fwu_message message;
  message.device_id = m_box_id;
  message.mode = enter_fwu_message::language_pack;
  fwu_file file;
  file.file_path = pack.file();
  file.device_address = m_update_target;
  file.executable = m_nameplate.firmware_components.front().updater;
  file.weight = 1;
  message.files.push_back(std::move(file));
  return m_worker.enter_fwu(message);
}

void lang_controller::end_task() { m_setup.end_task(id(), false, m_task_name, false); }

}  // namespace hvx::devices
