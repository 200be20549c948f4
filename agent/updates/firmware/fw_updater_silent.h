// The agent's side of one background firmware update: the single image is downloaded on a
// thread of its own, through a pipeline of its own that knows the manifest it comes from,
// and handed to the device family's background transfer.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "agent/updates/firmware/fw_updater_programs.h"
#include "agent/updates/pipelines/firmware_pipeline.h"

namespace hvx::devices {

class fw_updater_silent : public hvx::updates::fw_updater_base {
 public:
  // Throws std::system_error "thread constructor failed" when the system refuses the thread.
  fw_updater_silent(const hvx::pipeline::FirmwareComponent& file, hvx::pipeline::FirmwarePipeline& controller_pipeline,
                    silent_fw_update& silent);
  // Aborts the family's transfer, then waits for the download to end; an image that
  // arrives after the abort is not handed over.
  ~fw_updater_silent() override;

 private:
  void run(hvx::pipeline::FirmwareComponent file);

  std::unique_ptr<hvx::pipeline::FirmwarePipeline> pipeline_;
  silent_fw_update& silent_;
  std::atomic<bool> stopping_{false};
  std::thread worker_;
};

}  // namespace hvx::devices
