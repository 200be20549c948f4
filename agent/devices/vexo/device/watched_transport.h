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

class watched_transport final : public hardware_device::IHardwareDevice {
 public:
  explicit watched_transport(std::shared_ptr<hardware_device::IHardwareDevice> transport);

  // True once the transport's reading stopped of itself; its own deinit stops it quietly.
  bool ended() const { return ended_->load(); }

  bool init() override { return transport_->init(); }
  void deinit() override { transport_->deinit(); }
  void cleanup() override { transport_->cleanup(); }
  void start_reading(data_callback data, stop_callback stop) override;
  bool write(const std::vector<std::uint8_t>& bytes) override { return transport_->write(bytes); }
  bool write_or_abandon(const std::vector<std::uint8_t>& bytes, const abandon_check& abandoned) override {
    return transport_->write_or_abandon(bytes, abandoned);
  }
  hardware_device::DeviceBus bus() const override { return transport_->bus(); }
  std::string path() const override { return transport_->path(); }
  std::string serial_number() const override { return transport_->serial_number(); }
  std::int32_t vid() const override { return transport_->vid(); }
  std::int32_t pid() const override { return transport_->pid(); }
  std::int32_t usage_page() const override { return transport_->usage_page(); }
  std::int32_t usage() const override { return transport_->usage(); }
  std::uint16_t max_write_len() const override { return transport_->max_write_len(); }
  std::string native_id() const override { return transport_->native_id(); }
  void assign_native_id(const std::string& id) override { transport_->assign_native_id(id); }
  void assign_vid_pid(std::int32_t vid, std::int32_t pid) override { transport_->assign_vid_pid(vid, pid); }

 private:
  const std::shared_ptr<hardware_device::IHardwareDevice> transport_;
  // Shared with the stop callback the transport holds, which may outlive this object.
  const std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace hvx::devices
