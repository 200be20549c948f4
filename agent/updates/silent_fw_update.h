// What a device family's background firmware transfer offers the firmware controller that
// owns it: the controller initialises it while silent updates are enabled for the device, and
// its silent updater job starts it with the downloaded image description and stops it.
#pragma once

#include <filesystem>
#include <functional>

namespace hvx::devices {

class silent_fw_update {
 public:
  virtual ~silent_fw_update() = default;
  // Prepares the transfer; on_ready runs once that succeeded.
  virtual void init(std::function<void()> on_ready) = 0;
  virtual void deinit() = 0;
  // Transfers the image the description names.
  virtual void start(const std::filesystem::path& description) = 0;
  // From any thread: no transfer step runs afterwards.
  virtual void stop() = 0;
};

}  // namespace hvx::devices
