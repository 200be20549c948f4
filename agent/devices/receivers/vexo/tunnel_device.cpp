// The tunnel of a Vexo receiver's paired devices.
#include "agent/devices/receivers/vexo/tunnel_device.h"

#include <cstdio>

namespace hvx::devices {
namespace {

constexpr std::uint8_t receiver_index = 0xFF;

std::string hex4(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value) & 0xFFFFu);
  return text;
}

}  // namespace

TunnelDevice::TunnelDevice(std::shared_ptr<hardware_device::IHardwareDevice> transport, std::uint8_t slot_count)
    : slot_count_(slot_count), transport_(std::move(transport)), items_(slot_count) {}

TunnelDevice::~TunnelDevice() {
  // A stopped tunnel's transport may be open again for the receiver's next protocol object,
  // which shares it: a paired device's last item going must not close it under that one.
  if (transport_ && !stopped_) transport_->deinit();
}

bool TunnelDevice::startReading(receiver_callback callback) {
  if (!transport_) return false;
  {
    std::lock_guard<std::mutex> guard(items_mutex_);
    receiver_callback_ = std::move(callback);
  }
  std::weak_ptr<TunnelDevice> self = weak_from_this();
  transport_->start_reading(
      [self](const std::vector<std::uint8_t>& report) {
        auto tunnel = self.lock();
        return tunnel && tunnel->dispatch(report);
      },
      [self] {
        if (auto tunnel = self.lock()) tunnel->stopped();
      });
  // Without its reader no answer would come: the receiver's opening fails and is tried again.
  return transport_->is_reading();
}

bool TunnelDevice::dispatch(const std::vector<std::uint8_t>& report) {
  if (report.size() > 2 && report[1] != receiver_index) {
    const auto slot = static_cast<std::uint8_t>(report[1] - 1);
    std::shared_ptr<TunnelDeviceItem> item;
    {
      std::lock_guard<std::mutex> guard(items_mutex_);
      if (slot < items_.size()) item = items_[slot].lock();
    }
    if (item) {
      auto copy = report;
      copy[1] = receiver_index;
      if (item->deliver(copy)) return true;
    }
  }
  receiver_callback callback;
  {
    std::lock_guard<std::mutex> guard(items_mutex_);
    callback = receiver_callback_;
  }
  return callback ? callback(report) : false;
}

void TunnelDevice::stopped() {
  std::vector<std::shared_ptr<TunnelDeviceItem>> live;
  {
    std::lock_guard<std::mutex> guard(items_mutex_);
    for (auto& weak : items_)
      if (auto item = weak.lock()) live.push_back(std::move(item));
  }
  for (auto& item : live) item->stopped();
}

bool TunnelDevice::write_locked(const std::vector<std::uint8_t>& report,
                                const hardware_device::IHardwareDevice::abandon_check& abandoned) {
  std::lock_guard<std::mutex> guard(write_mutex_);
  if (stopped_ || !transport_) return false;
  return transport_->write_or_abandon(report, abandoned);
}

bool TunnelDevice::write(const std::vector<std::uint8_t>& report,
                         const hardware_device::IHardwareDevice::abandon_check& abandoned) {
  return write_locked(report, abandoned);
}

bool TunnelDevice::writeForSlot(std::vector<std::uint8_t> report, std::uint8_t slot,
                                const hardware_device::IHardwareDevice::abandon_check& abandoned) {
  if (slot >= slot_count_ || report.size() < 2 || report[1] != receiver_index) return false;
  report[1] = static_cast<std::uint8_t>(slot + 1);
  return write_locked(report, abandoned);
}

std::shared_ptr<TunnelDeviceItem> TunnelDevice::getItem(std::uint8_t slot) {
  std::lock_guard<std::mutex> guard(items_mutex_);
  return slot < items_.size() ? items_[slot].lock() : nullptr;
}

std::shared_ptr<TunnelDeviceItem> TunnelDevice::createItem(std::uint8_t slot, int product_id) {
  if (slot >= slot_count_) return nullptr;
  auto item = std::make_shared<TunnelDeviceItem>(slot, product_id, shared_from_this());
  std::shared_ptr<TunnelDeviceItem> earlier;
  {
    std::lock_guard<std::mutex> guard(items_mutex_);
    earlier = items_[slot].lock();
    items_[slot] = item;
  }
  if (earlier) earlier->release();
  return item;
}

std::shared_ptr<TunnelDeviceItem> TunnelDevice::releaseItem(std::uint8_t slot) {
  std::shared_ptr<TunnelDeviceItem> item;
  {
    std::lock_guard<std::mutex> guard(items_mutex_);
    if (slot >= items_.size()) return nullptr;
    item = items_[slot].lock();
    items_[slot].reset();
  }
  // Outside the lock: the item's stop callback may ask the tunnel for its identity.
  if (item) item->release();
  return item;
}

void TunnelDevice::stop() {
  // Under the write lock: a paired device's write under way ends before the shared transport
  // goes, and the writers behind it find the tunnel stopped. The transport's reader, which
  // stop joins, never writes.
  {
    std::lock_guard<std::mutex> guard(write_mutex_);
    if (!stopped_ && transport_) transport_->deinit();
    stopped_ = true;
  }
  std::vector<std::shared_ptr<TunnelDeviceItem>> live;
  {
    std::lock_guard<std::mutex> guard(items_mutex_);
    receiver_callback_ = nullptr;
    for (auto& weak : items_) {
      if (auto item = weak.lock()) live.push_back(std::move(item));
      weak.reset();
    }
  }
  for (auto& item : live) item->release();
}

hardware_device::DeviceBus TunnelDevice::bus() const {
  return transport_ ? transport_->bus() : static_cast<hardware_device::DeviceBus>(3);
}
std::string TunnelDevice::path() const { return transport_ ? transport_->path() : std::string(); }
std::string TunnelDevice::serial_number() const { return transport_ ? transport_->serial_number() : std::string(); }
std::int32_t TunnelDevice::vid() const { return transport_ ? transport_->vid() : 0; }
std::int32_t TunnelDevice::pid() const { return transport_ ? transport_->pid() : 0; }
std::int32_t TunnelDevice::usage_page() const { return transport_ ? transport_->usage_page() : 0; }
std::int32_t TunnelDevice::usage() const { return transport_ ? transport_->usage() : 0; }
std::uint16_t TunnelDevice::max_write_len() const { return transport_ ? transport_->max_write_len() : 0; }

TunnelDeviceItem::TunnelDeviceItem(std::uint8_t slot, int product_id, std::shared_ptr<TunnelDevice> tunnel)
    : pid_(product_id), slot_(slot), tunnel_(std::move(tunnel)) {
  native_id_ = hex4(tunnel_->pid()) + "_" + hex4(product_id) + "_" + std::to_string(slot);
}

void TunnelDeviceItem::deinit() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  on_data_ = nullptr;
  on_stop_ = nullptr;
}

void TunnelDeviceItem::start_reading(data_callback data, stop_callback stop) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  on_data_ = std::move(data);
  on_stop_ = std::move(stop);
  stop_told_ = false;
  if (released_) stopped();
}

bool TunnelDeviceItem::write(const std::vector<std::uint8_t>& bytes) { return write_or_abandon(bytes, nullptr); }

bool TunnelDeviceItem::write_or_abandon(const std::vector<std::uint8_t>& bytes, const abandon_check& abandoned) {
  // A released item's device has left the slot: what it wrote would reach the device that
  // connects there next, and its answers that device's reader; one it writes when that
  // happens waits for them no longer.
  if (released_) return false;
  return tunnel_->writeForSlot(bytes, slot_, [this, &abandoned] { return released_ || (abandoned && abandoned()); });
}

std::int32_t TunnelDeviceItem::pid() const {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return pid_;
}

std::string TunnelDeviceItem::native_id() const {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return native_id_;
}

void TunnelDeviceItem::assign_native_id(const std::string& id) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  native_id_ = id;
}

void TunnelDeviceItem::assign_vid_pid(std::int32_t, std::int32_t pid) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  pid_ = pid;
}

bool TunnelDeviceItem::deliver(const std::vector<std::uint8_t>& report) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (released_) return false;
  return on_data_ ? on_data_(report) : false;
}

void TunnelDeviceItem::stopped() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (stop_told_ || !on_stop_) return;
  stop_told_ = true;
  on_stop_();
}

void TunnelDeviceItem::release() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  // The reader hears of it before any write is refused: a paired device's opening whose write
  // fails for the release finds its connection's end told already, and announces nothing.
  stopped();
  released_ = true;
}

}  // namespace hvx::devices
