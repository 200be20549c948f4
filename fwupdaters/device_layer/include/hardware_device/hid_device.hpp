// The HID transport of the updaters: a device named by its identity (vendor id, product id,
// usage page, usage, serial number or location) or by its path is found on the platform's HID
// layer (hidraw or the device bus), opened, read through a queue of input reports and written
// with output reports. It notices the device's removal and guards the open device with a lock.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "hardware_device/hardware_device.hpp"
#include "platform/hid/hid_service.hpp"

namespace hardware_device {

// The device a lookup found: its node as the HID layer reports it. Empty when none was found.
class io_service_handle {
 public:
  io_service_handle() = default;
  explicit io_service_handle(hvx::platform::device_node node) : m_node(std::move(node)) {}

  bool empty() const { return !m_node.has_value(); }
  const hvx::platform::device_node* node() const { return m_node ? &*m_node : nullptr; }
  // The node's id, 0 when empty.
  std::uint64_t id() const { return m_node ? m_node->id : 0; }
  void reset() { m_node.reset(); }

 private:
  std::optional<hvx::platform::device_node> m_node;
};

namespace util {

// The first device (in the HID layer's order) with that vendor and product id and a usage pair
// of that page and usage, whose serial number equals `serial` ignoring case, or, failing that,
// whose location id in hexadecimal does; an empty serial takes the first one.
bool find_device(int vid, int pid, int usage_page, int usage, const std::string& serial, std::string& path,
                 io_service_handle& service);
// The device whose unique path equals `path` ignoring case, with its identity.
bool find_device(const std::string& path, int& vid, int& pid, int& usage_page, int& usage, std::string& serial,
                 io_service_handle& service);
// A Bluetooth LE device's "PhysicalDeviceUniqueID" (empty without one), else the node's path.
std::string get_device_unique_path(const hvx::platform::device_node& node);
// Location (8 digits), vendor and product id (4 each), then usage page and usage (4 each) when
// both are above 0: lower-case hexadecimal.
std::string get_native_id(int vid, int pid, int location, int usage_page, int usage);
// The same from a node's properties, without usage; empty when an id or the location is missing.
std::string get_native_id(const hvx::platform::device_node& node);
bool get_number_property_value(const hvx::platform::device_node& node, const std::string& key, int& value);
bool get_string_property_value(const hvx::platform::device_node& node, const std::string& key, std::string& value);

// The HID layer the transports use: the process's own (the device bus under CADRO_DEVICE_BUS),
// or the one a test set; an empty one restores the process's.
std::shared_ptr<hvx::platform::hid::hid_service> hid_service();
void set_hid_service(std::shared_ptr<hvx::platform::hid::hid_service> service);

}  // namespace util

class HIDDeviceImpl {
 public:
  using receiver = std::function<void(const std::vector<std::uint8_t>&)>;
  virtual ~HIDDeviceImpl() = default;
  virtual void stop() = 0;
  // Waits for the oldest queued input report; false once stopped. Once the queue has run dry,
  // `direct` takes every later report itself, on the HID layer's delivery thread, so that a
  // report reaches its reader without a hand-off between threads; the wait then lasts until the
  // stop.
  virtual bool read(std::vector<std::uint8_t>& report, const receiver& direct) = 0;
  virtual bool write(const std::vector<std::uint8_t>& report) = 0;
};

// The platform part: the open connection, its queue of input reports and its removal.
class HIDDeviceOSX final : public HIDDeviceImpl {
 public:
  // None when the device cannot be opened (logged).
  static std::unique_ptr<HIDDeviceOSX> create(const io_service_handle& service);
  ~HIDDeviceOSX() override;

  // No more reports, writes refused; the device is closed.
  void stop() override;
  bool read(std::vector<std::uint8_t>& report, const receiver& direct) override;
  bool write(const std::vector<std::uint8_t>& report) override;

 private:
  HIDDeviceOSX() = default;
  bool init(const io_service_handle& service);
  bool pop_input_report(std::vector<std::uint8_t>& report, const receiver& direct);
  void push_input_report(std::vector<std::uint8_t> report);
  bool write_report(const std::vector<std::uint8_t>& report);
  // The device went away: readers wake, writes are refused.
  void removal_callback();
  void deinit();

  std::string m_name;
  std::unique_ptr<hvx::platform::hid::hid_connection> m_device;
  std::deque<std::vector<std::uint8_t>> m_queue;
  receiver m_direct;  // set once, by the first read that finds the queue empty
  bool m_stopped = false;
  std::mutex m_queue_mutex;
  std::condition_variable m_queue_cv;
  std::mutex m_device_mutex;
};

class HIDDevice : public HardwareDevice {
 public:
#ifndef HARDWARE_DEVICE_DONGLE_BUILD
  HIDDevice(int vid, int pid, int usage_page, int usage, const std::string& serial, std::uint16_t max_write_len);
#else
  HIDDevice(int vid, int pid, int usage_page, int usage, const std::string& serial);
  HIDDevice(int vid, int pid, int usage_page, int usage, const std::string& serial, const std::string& ignored);
  explicit HIDDevice(const std::string& path);
#endif
  ~HIDDevice() override;

  bool init() override;
  void deinit() override;
  DeviceBus bus() const override { return DeviceBus::USB; }
  std::uint16_t max_write_len() const override;

 protected:
  bool writeInternal(const std::vector<std::uint8_t>& bytes) override;
  int read() override;

 private:
  void find_by_identity();
  void deliver(const std::vector<std::uint8_t>& report);

#ifndef HARDWARE_DEVICE_DONGLE_BUILD
  std::uint16_t m_max_write_len;
#endif
  io_service_handle m_service;
  std::unique_ptr<HIDDeviceImpl> m_impl;
};

}  // namespace hardware_device
