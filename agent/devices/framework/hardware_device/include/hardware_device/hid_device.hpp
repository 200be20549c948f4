// The HID transport: one HID top-level collection of a device. Writes go out as output
// reports; reads are the device's input reports, queued by the platform part as the HID layer
// delivers them on its own thread and handed out one by one, in order, to the reader thread,
// which runs while reports come and ends after a quiet second (the next report starts it again).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <deque>
#include <memory>
#include <mutex>

#include "detection/records.hpp"
#include "hardware_device/hardware_device.hpp"
#include "platform/hid/hid_service.hpp"

namespace hardware_device {

// How long the reader of a HID transport waits for a report before it ends (a second; tests
// shorten it). Process-wide; a reader already waiting keeps the time it started with.
void set_hid_reader_quiet_time(std::chrono::milliseconds quiet);

class HIDDeviceImpl {
 public:
  enum class read_result { report, stopped, quiet };
  virtual ~HIDDeviceImpl() = default;
  virtual void stop() = 0;
  // Blocks until a report, stop(), or `quiet` without a report.
  virtual read_result read(std::vector<std::uint8_t>& report, std::chrono::milliseconds quiet) = 0;
  virtual bool has_report() = 0;
  virtual bool write(const std::vector<std::uint8_t>& bytes) = 0;
  // The same, given up once `abandoned` holds while the report waits for the device.
  virtual bool write(const std::vector<std::uint8_t>& bytes, const IHardwareDevice::abandon_check& abandoned) {
    (void)abandoned;
    return write(bytes);
  }
};

// The platform part on the HID device layer.
class HIDDevicePlatform final : public HIDDeviceImpl {
 public:
  // None when the device cannot be opened (logged); a half-opened device is closed at once.
  // `arrived` runs on the HID layer's thread after each report is queued.
  static std::unique_ptr<HIDDevicePlatform> create(const device_detection::io_service_handle& service,
                                                   hvx::platform::hid::hid_service& hid,
                                                   std::function<void()> arrived = nullptr);
  ~HIDDevicePlatform() override;

  void stop() override;
  read_result read(std::vector<std::uint8_t>& report, std::chrono::milliseconds quiet) override;
  bool has_report() override;
  bool write(const std::vector<std::uint8_t>& bytes) override;
  bool write(const std::vector<std::uint8_t>& bytes, const IHardwareDevice::abandon_check& abandoned) override;

 private:
  HIDDevicePlatform() = default;
  bool init(const device_detection::io_service_handle& service, hvx::platform::hid::hid_service& hid);
  void push_input_report(std::vector<std::uint8_t> report);
  bool write_report(const std::vector<std::uint8_t>& bytes, const IHardwareDevice::abandon_check& abandoned);

  std::string m_name;
  std::unique_ptr<hvx::platform::hid::hid_connection> m_connection;
  std::deque<std::vector<std::uint8_t>> m_input_reports;
  bool m_stopped = false;
  std::mutex m_reports_mutex;
  std::condition_variable m_reports_cv;
  std::function<void()> m_arrived;
};

class HIDDevice final : public HardwareDevice {
 public:
  // The camera's side channels, the Vexo devices and the receivers pass 62 as max_report_length.
  HIDDevice(const device_detection::hid_info& info, unsigned short max_report_length);
  // The same on a HID layer of the caller's choice (tests); the process's layer otherwise.
  HIDDevice(const device_detection::hid_info& info, unsigned short max_report_length,
            std::shared_ptr<hvx::platform::hid::hid_service> hid);
  ~HIDDevice() override;

  bool init() override;
  void deinit() override;
  DeviceBus bus() const override { return DeviceBus::USB; }
  std::uint16_t max_write_len() const override { return m_max_report_length; }

 protected:
  bool writeInternal(const std::vector<std::uint8_t>& bytes) override;
  bool writeInternalOrAbandon(const std::vector<std::uint8_t>& bytes, const abandon_check& abandoned) override;
  int read() override;
  bool has_pending() override;

 private:
  std::uint16_t m_max_report_length;
  device_detection::io_service_handle m_io_service;
  std::unique_ptr<HIDDeviceImpl> m_impl;
  std::shared_ptr<hvx::platform::hid::hid_service> m_hid;
};

}  // namespace hardware_device
