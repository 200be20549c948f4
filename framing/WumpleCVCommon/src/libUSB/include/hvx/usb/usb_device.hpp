// Raw USB for the auto-framing daemon: devices found by the class of one of their interfaces,
// opened with that interface claimed, vendor control transfers on endpoint 0, bulk IN reads of
// an exact or a maximum size, and the device's strings. Underneath lies the platform's USB layer
// (libusb-1.0, or the device bus under CADRO_DEVICE_BUS); every failure is worded with libusb's
// error name and description on both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hvx/usb/index_iterator.hpp"
#include "hvx/usb/usb_id.hpp"

namespace hvx::platform::usb {
class usb_service;
}

namespace hvx::usb {

// What is known of one device with a matching interface.
class DeviceInfo {
 public:
  struct Impl;
  virtual ~DeviceInfo();
  DeviceInfo(const DeviceInfo&);
  DeviceInfo& operator=(const DeviceInfo&);

  const std::string& serial_number() const { return serial_number_; }
  const std::string& product_name() const { return product_name_; }
  const std::string& manufacturer_name() const { return manufacturer_name_; }
  UsbId usb_id() const { return usb_id_; }
  // The endpoint addresses of the matching interface's alternate setting, in descriptor order.
  std::span<const std::uint8_t> endpoints() const { return {endpoints_.data(), endpoints_.size()}; }
  int interface_number() const { return interface_number_; }
  int alternate_setting() const { return alternate_setting_; }

 protected:
  DeviceInfo();

  std::string serial_number_;
  std::string product_name_;
  std::string manufacturer_name_;
  UsbId usb_id_;
  std::vector<std::uint8_t> endpoints_;
  int interface_number_ = -1;
  int alternate_setting_ = 0;
};

class DeviceEnumerator {
 public:
  using ConstDeviceIterator = ConstIndexIterator<DeviceEnumerator, DeviceInfo>;

  explicit DeviceEnumerator(std::uint8_t interface_class);
  // An id of zero matches every device.
  DeviceEnumerator(UsbId id, std::uint8_t interface_class);
  // The same on a given USB layer instead of the process's.
  DeviceEnumerator(std::shared_ptr<platform::usb::usb_service> service, UsbId id, std::uint8_t interface_class);
  ~DeviceEnumerator();
  DeviceEnumerator(DeviceEnumerator&&) noexcept;
  DeviceEnumerator& operator=(DeviceEnumerator&&) noexcept;

  std::size_t size() const;
  // Why the layer could list no device at all (no connection to the device bus), so that an
  // empty enumeration tells nothing of the device looked for; empty when it stands for them.
  const std::string& Unreachable() const;
  // Throws "Device info index is out of device list range: " index " of " count.
  const DeviceInfo& Get(std::size_t index) const;
  const DeviceInfo& operator[](std::size_t index) const;
  ConstDeviceIterator begin() const { return {this, 0}; }
  ConstDeviceIterator end() const { return {this, size()}; }

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

class Device {
 public:
  struct Impl;
  // Opens the device of an enumerator's entry and claims its matching interface; std::bad_cast
  // for an info that no enumerator made.
  explicit Device(const DeviceInfo& info);
  explicit Device(std::unique_ptr<Impl> impl);
  Device(Device&&) noexcept;
  Device& operator=(Device&&) noexcept;
  ~Device();

  // Takes over a device the operating system handed out (a file descriptor); on any failure the
  // close callback gets the value back before the exception leaves, else when the device ends.
  static Device WrapSysDevice(long sys_device, std::uint8_t interface_class);
  static Device WrapSysDevice(long sys_device, std::function<void(long)> on_close, std::uint8_t interface_class);
  // Weak authority: libusb discovers no devices, so that only wrapped ones are used.
  static void EnableWeakAuthority();

  const DeviceInfo& info() const;
  // `data` is the buffer sent (host to device) or filled (device to host); its size is the length.
  void ControlTransfer(std::uint8_t request_type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                       const std::optional<std::span<std::uint8_t>>& data);
  // The spans point into the device's read buffer until its next bulk read.
  std::span<std::uint8_t> BulkReadUpTo(std::uint8_t endpoint, std::size_t max_size);
  std::span<std::uint8_t> BulkReadFixedSize(std::uint8_t endpoint, std::size_t size);
  void SetClearHaltEndpointAfterFailure(bool clear);
  bool GetClearHaltEndpointAfterFailure() const;

 private:
  std::unique_ptr<Impl> impl_;
};

// libusb's error name, " - " and its description: "LIBUSB_ERROR_PIPE - Pipe error".
std::string LibUsbErrorText(int code);

}  // namespace hvx::usb
