// The headset OTA (feature 0x0503): the image file's header, the image in numbered chunks, the
// end of the file, then the headset's confirmation after its reboot.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "fwupdaters/vortel/ota_updater.h"

namespace hvx {

class updater_0503 final : public ota_updater {
 public:
  static constexpr std::size_t header_size = 20;

  using ota_updater::ota_updater;
  ~updater_0503() override;

  bool init(bool reopen) override;
  bool run_fw_update(const std::string& firmware, std::function<void(int)> progress) override;
  bool read_fw_version(std::string& version) override;

 private:
  // After the end of the file: reopens the device each second until it has been away and sends
  // its confirmation.
  bool await_confirmation(int timeout);

  std::shared_ptr<vortelpp::IVppDevice> device;
};

}  // namespace hvx
