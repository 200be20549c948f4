// The child interface of a Vexo receiver (usage page 0xFF00, usage 2) shared by the devices
// paired to it. A paired device's Vexo traffic travels there as long reports marked with the
// device index of its slot (slot + 1); TunnelDevice reads the shared transport and hands each
// report to the paired device it addresses, and TunnelDeviceItem is the transport one paired
// device's protocol layer talks to, with device index 0xFF as if it were connected directly.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hardware_device/hardware_device.hpp"

namespace hvx::devices {

class TunnelDeviceItem;

class TunnelDevice : public std::enable_shared_from_this<TunnelDevice> {
 public:
  using receiver_callback = std::function<bool(const std::vector<std::uint8_t>&)>;

  TunnelDevice(std::shared_ptr<hardware_device::IHardwareDevice> transport, std::uint8_t slot_count);
  ~TunnelDevice();
  TunnelDevice(const TunnelDevice&) = delete;
  TunnelDevice& operator=(const TunnelDevice&) = delete;

  // Starts reading the transport; false without one. The callback gets every report that no
  // paired device takes (may be empty).
  bool startReading(receiver_callback callback);
  // The report as it stands (the receiver's own long reports); given up once `abandoned` holds
  // while it waits for the receiver's answer (when set).
  bool write(const std::vector<std::uint8_t>& report,
             const hardware_device::IHardwareDevice::abandon_check& abandoned = nullptr);
  // A paired device's report: its device index 0xFF becomes slot + 1.
  bool writeForSlot(std::vector<std::uint8_t> report, std::uint8_t slot,
                    const hardware_device::IHardwareDevice::abandon_check& abandoned = nullptr);
  std::shared_ptr<TunnelDeviceItem> getItem(std::uint8_t slot);
  // A new item for the slot, in place of the slot's earlier one, which is released.
  std::shared_ptr<TunnelDeviceItem> createItem(std::uint8_t slot, int product_id);
  // The slot's device left the receiver: its item (returned, empty when none lived) is taken
  // out of the slot and released, so that whoever still holds it neither writes into the slot
  // nor waits for its answers.
  std::shared_ptr<TunnelDeviceItem> releaseItem(std::uint8_t slot);
  // Deinitialises the shared transport once the writes under way have ended, and releases every
  // item. From then on the tunnel writes nothing and never deinitialises the transport again:
  // the receiver's next protocol object may open the same transport anew.
  void stop();

  std::uint8_t slot_count() const { return slot_count_; }
  hardware_device::DeviceBus bus() const;
  std::string path() const;
  std::string serial_number() const;
  std::int32_t vid() const;
  std::int32_t pid() const;
  std::int32_t usage_page() const;
  std::int32_t usage() const;
  std::uint16_t max_write_len() const;
  // The paired devices read through the shared transport's reader.
  std::uint64_t reader_refusals() const { return transport_ ? transport_->reader_refusals() : 0; }
  std::string reader_refusal() const { return transport_ ? transport_->reader_refusal() : std::string(); }

 private:
  bool dispatch(const std::vector<std::uint8_t>& report);
  void stopped();
  bool write_locked(const std::vector<std::uint8_t>& report,
                    const hardware_device::IHardwareDevice::abandon_check& abandoned);

  std::mutex write_mutex_;
  bool stopped_ = false;  // under the write lock
  const std::uint8_t slot_count_;
  std::shared_ptr<hardware_device::IHardwareDevice> transport_;
  // Written on the receiver's worker, read on the child transport's read thread.
  std::mutex items_mutex_;
  std::vector<std::weak_ptr<TunnelDeviceItem>> items_;
  receiver_callback receiver_callback_;
};

class TunnelDeviceItem : public hardware_device::IHardwareDevice {
 public:
  TunnelDeviceItem(std::uint8_t slot, int product_id, std::shared_ptr<TunnelDevice> tunnel);

  bool init() override { return true; }
  // Drops both callbacks; once it returns none of them runs any more.
  void deinit() override;
  void cleanup() override {}
  // A released item tells a new reader at once that nothing will come.
  void start_reading(data_callback data, stop_callback stop) override;
  // Refused once the item is released; a write that waits for its answer when the item is
  // released is given up then.
  bool write(const std::vector<std::uint8_t>& bytes) override;
  // The same, given up also once `abandoned` holds.
  bool write_or_abandon(const std::vector<std::uint8_t>& bytes, const abandon_check& abandoned) override;
  hardware_device::DeviceBus bus() const override { return tunnel_->bus(); }
  std::string path() const override { return tunnel_->path() + ":" + std::to_string(slot_); }
  std::string serial_number() const override { return tunnel_->serial_number(); }
  std::int32_t vid() const override { return tunnel_->vid(); }
  std::int32_t pid() const override;
  std::int32_t usage_page() const override { return tunnel_->usage_page(); }
  std::int32_t usage() const override { return tunnel_->usage(); }
  std::uint16_t max_write_len() const override { return tunnel_->max_write_len(); }
  std::uint64_t reader_refusals() const override { return tunnel_->reader_refusals(); }
  std::string reader_refusal() const override { return tunnel_->reader_refusal(); }
  std::string native_id() const override;
  void assign_native_id(const std::string& id) override;
  void assign_vid_pid(std::int32_t vid, std::int32_t pid) override;

  std::uint8_t slot() const { return slot_; }
  bool released() const { return released_; }

 private:
  friend class TunnelDevice;
  // On the child transport's read thread.
  bool deliver(const std::vector<std::uint8_t>& report);
  // The reading ended: the reader's stop callback runs, once for each reader.
  void stopped();
  // Its device left the slot or the tunnel stopped: the reader is told that nothing more will
  // come, and from then on no write goes out.
  void release();

  // Guards the product id, the native id and the callbacks; held while a callback runs, so
  // that deinit from another thread waits for it.
  mutable std::recursive_mutex mutex_;
  int pid_;
  const std::uint8_t slot_;
  std::string native_id_;
  data_callback on_data_;
  stop_callback on_stop_;
  bool stop_told_ = false;
  std::atomic<bool> released_{false};
  std::shared_ptr<TunnelDevice> tunnel_;
};

}  // namespace hvx::devices
