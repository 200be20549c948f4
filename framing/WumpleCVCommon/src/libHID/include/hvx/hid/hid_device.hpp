// HID for the auto-framing daemon: HID interfaces listed by vendor id, product id and usage (one
// entry per top-level collection, as hidapi lists hidraw nodes), opened by path, output reports,
// input reports fetched on request, and one thread per device that hands the device's interrupt
// reports and its read failures to callbacks. Underneath lies the platform's HID layer (hidapi
// on hidraw, or the device bus under CADRO_DEVICE_BUS).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "hvx/core/errors.hpp"
#include "hvx/usb/index_iterator.hpp"
#include "hvx/usb/usb_id.hpp"

namespace hvx::platform::hid {
class hid_service;
}

namespace hvx::hid {

class HidRuntimeError : public RuntimeErrorWithStackTrace {
 public:
  using RuntimeErrorWithStackTrace::RuntimeErrorWithStackTrace;
};

// A wide string as UTF-8, in any locale; a character that is no Unicode scalar value (a
// surrogate, past U+10FFFF) becomes U+FFFD; empty for null.
std::string ToString(const wchar_t* text);
std::string ToString(std::wstring_view text);

class HidContext;

// One collection of one HID interface, valid as long as the enumerator that listed it.
class DeviceInfo {
 public:
  const char* path() const { return path_.c_str(); }
  std::wstring_view serial_number() const { return serial_number_; }
  std::wstring_view friendly_name() const { return friendly_name_; }
  std::wstring_view manufacturer() const { return manufacturer_; }
  UsbId usb_id() const { return usb_id_; }
  std::uint16_t usage_page() const { return usage_page_; }
  std::uint16_t usage_id() const { return usage_id_; }
  int usb_interface_number() const { return interface_number_; }

 private:
  friend class DeviceEnumerator;
  std::string path_;
  std::wstring serial_number_, friendly_name_, manufacturer_;
  UsbId usb_id_;
  std::uint16_t usage_page_ = 0, usage_id_ = 0;
  int interface_number_ = -1;
};

class DeviceEnumerator {
 public:
  using ConstDeviceIterator = ConstIndexIterator<DeviceEnumerator, DeviceInfo>;

  DeviceEnumerator();
  explicit DeviceEnumerator(UsbId id);
  // Zero in any of the filters means any.
  DeviceEnumerator(UsbId id, std::uint16_t usage_page, std::uint16_t usage_id);
  ~DeviceEnumerator();
  DeviceEnumerator(DeviceEnumerator&&) noexcept;
  DeviceEnumerator& operator=(DeviceEnumerator&&) noexcept;

  std::size_t size() const { return entries_.size(); }
  // Why the layer could list no device at all (no connection to the device bus), so that an
  // empty enumeration tells nothing of the device looked for; empty when it stands for them.
  const std::string& Unreachable() const { return unreachable_; }
  // std::out_of_range "HID: Device info index is out of device list range: " index " of " count.
  const DeviceInfo& Get(std::size_t index) const;
  const DeviceInfo& operator[](std::size_t index) const { return entries_[index]; }
  ConstDeviceIterator begin() const { return {this, 0}; }
  ConstDeviceIterator end() const { return {this, size()}; }

 private:
  std::shared_ptr<HidContext> context_;
  std::vector<DeviceInfo> entries_;
  std::string unreachable_;
};

class Device {
 public:
  // What the device's reports travel on, in hidapi's terms: counts of bytes, -1 for a failure
  // whose text Error() then gives.
  class Transport {
   public:
    virtual ~Transport() = default;
    virtual int Write(std::span<const std::uint8_t> report) = 0;
    // GET_REPORT of the input report whose id is in report[0]; the report id stays first.
    virtual int GetInputReport(std::span<std::uint8_t> report) = 0;
    // The next interrupt report, waiting at most `milliseconds`: 0 when none came.
    virtual int ReadTimeout(std::span<std::uint8_t> report, int milliseconds) = 0;
    virtual std::string Error() const = 0;
    // Ends the ReadTimeout under way, or else the next one, at once with 0: the interrupt thread
    // is being stopped and must not sit out the rest of its wait. A transport whose reads
    // return soon may leave it empty.
    virtual void Interrupt() {}
  };

  class Impl;
  // Opens the interface at the path of an enumerator's entry.
  explicit Device(const char* path);
  explicit Device(std::unique_ptr<Impl> impl);
  Device(Device&&) noexcept;
  Device& operator=(Device&&) noexcept;
  ~Device();

  // Byte 0 is the report id; the number of bytes written.
  int WriteOutputReport(std::span<const std::uint8_t> report);
  // The report, its id in byte 0, in the device's input buffer until the next call.
  std::span<const std::uint8_t> ReadInputReport(std::uint8_t report_id);
  // Restarts the interrupt thread with these callbacks; two empty callbacks stop it. The
  // callbacks run on that thread and must neither call this nor destroy the device. Throws
  // ThreadRefusedError, with no thread reading and the callbacks dropped, when the system refuses it.
  void SetInterruptReportCallback(std::function<void(std::span<const std::uint8_t>)> on_report,
                                  std::function<void(std::string_view)> on_error);

 private:
  std::unique_ptr<Impl> impl_;
};

class Device::Impl {
 public:
  // The serial number labels every message of the device.
  Impl(std::unique_ptr<Transport> transport, std::string serial_number, std::shared_ptr<HidContext> context = nullptr);
  ~Impl();

  int WriteOutputReport(std::span<const std::uint8_t> report);
  std::span<const std::uint8_t> ReadInputReport(std::uint8_t report_id);
  void SetInterruptReportCallback(std::function<void(std::span<const std::uint8_t>)> on_report,
                                  std::function<void(std::string_view)> on_error);

 private:
  void StopThread();
  void InterruptThreadLoop();

  std::shared_ptr<HidContext> context_;
  std::unique_ptr<Transport> transport_;
  std::string serial_number_;
  // The largest report a full-speed interface carries.
  static constexpr std::size_t report_buffer = 64;

  std::uint8_t input_buffer_[report_buffer] = {};
  std::uint8_t interrupt_buffer_[report_buffer] = {};
  std::thread thread_;
  std::atomic<bool> running_{false};
  // The retry ladder's pause, which a stop ends at once.
  std::mutex pause_mutex_;
  std::condition_variable pause_;
  std::function<void(std::span<const std::uint8_t>)> on_report_;
  std::function<void(std::string_view)> on_error_;
};

}  // namespace hvx::hid
