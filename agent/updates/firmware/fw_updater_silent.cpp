// See fw_updater_silent.h.
#include "agent/updates/firmware/fw_updater_silent.h"

#include <string>
#include <system_error>

#include "common/util/thread_start.h"

namespace hvx::devices {

fw_updater_silent::fw_updater_silent(const hvx::pipeline::FirmwareComponent& file,
                                     hvx::pipeline::FirmwarePipeline& controller_pipeline, silent_fw_update& silent)
    : silent_(silent) {
  const auto manifest = controller_pipeline.manifest_download();
  pipeline_ = hvx::pipeline::create_firmware_pipeline(&manifest);
  // Refused, the silent update does not start: the setup takes its task back.
  std::string refusal;
  if (!hvx::util::try_start_thread(worker_, [this, file] { run(file); }, &refusal))
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "thread constructor failed: " + refusal);
}

fw_updater_silent::~fw_updater_silent() {
  stopping_ = true;
  silent_.abort();
  if (worker_.joinable()) worker_.join();
  pipeline_.reset();
}

void fw_updater_silent::run(hvx::pipeline::FirmwareComponent file) {
  if (pipeline_->download_binary({file}) && !stopping_) silent_.start(std::filesystem::path(file.path));
}

}  // namespace hvx::devices
