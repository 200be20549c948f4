// See fw_updater_silent.h.
#include "agent/updates/firmware/fw_updater_silent.h"

#include <system_error>

namespace hvx::devices {

fw_updater_silent::fw_updater_silent(const hvx::pipeline::FirmwareComponent& file,
                                     hvx::pipeline::FirmwarePipeline& controller_pipeline, silent_fw_update& silent)
    : silent_(silent) {
  const auto manifest = controller_pipeline.manifest_download();
  pipeline_ = hvx::pipeline::create_firmware_pipeline(&manifest);
  try {
    worker_ = std::thread([this, file] { run(file); });
  } catch (const std::system_error& e) {
    throw std::system_error(e.code(), "thread constructor failed");
  }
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
