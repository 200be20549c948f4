// The transport of one opening of a Vexo device, as the device's endpoint hands it to the
// connection: everything goes through to the transport it wraps, and it notes when that
// transport tells its reader that nothing more will come (the receiver let the paired device's
// slot go, the receiver went, or the reading failed). The device's removal reaches its worker
// later, through the main loop, so the opening asks this too before it announces the device.
#pragma once

#include <atomic>
#include <memory>

#include "hardware_device/hardware_device.hpp"

namespace hvx::devices {

class watched_transport final : public hardware_device::ForwardingDevice {
 public:
  explicit watched_transport(std::shared_ptr<hardware_device::IHardwareDevice> transport);

  // True once the transport's reading stopped of itself; its own deinit stops it quietly.
  bool ended() const { return ended_->load(); }

  void start_reading(data_callback data, stop_callback stop) override;

 private:
  // Shared with the stop callback the transport holds, which may outlive this object.
  const std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace hvx::devices
