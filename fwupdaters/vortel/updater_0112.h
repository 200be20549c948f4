// The companion-chip DFU (feature 0x0112): the headset installs the chip's firmware it holds
// itself; the updater starts it and follows its progress and completion events.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "fwupdaters/vortel/ota_updater.h"

namespace hvx {

class updater_0112 final : public ota_updater {
 public:
  using ota_updater::ota_updater;
  ~updater_0112() override;

  bool init(bool reopen) override;
  // The firmware argument is no file: a text containing "force" skips the availability check.
  bool run_fw_update(const std::string& firmware, std::function<void(int)> progress) override;
  bool read_fw_version(std::string& version) override;

  void on_progress(std::uint8_t percent);
  void on_completion(std::uint8_t status);
  void on_device_removal();

 private:
  std::function<void(int)> progress;
  bool removed = false;
  bool progress_seen = false;
  bool completed = false;
  std::uint8_t completion_result = 0;
  std::mutex lock;
  std::condition_variable signal;
  std::shared_ptr<vortelpp::IVppDevice> device;
};

}  // namespace hvx
