// What a device family's background firmware transfer offers the firmware controller that
// owns it (one per device, if any): the controller initialises it while silent updates are
// enabled for the device, and its silent updater starts it with the downloaded image and
// makes it end.
#pragma once

#include <filesystem>
#include <functional>

namespace hvx::devices {

class silent_fw_update {
 public:
  virtual ~silent_fw_update() = default;
  // Keeps the function and calls it whenever a background update may start.
  virtual void init(std::function<void()> may_start) = 0;
  // Disables the background update and aborts a transfer in progress.
  virtual void stop() = 0;
  // Transfers this image to the device.
  virtual void start(const std::filesystem::path& image) = 0;
  // Makes a transfer in progress end; safe from any thread.
  virtual void abort() = 0;
};

}  // namespace hvx::devices
