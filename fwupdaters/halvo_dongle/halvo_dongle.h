// The Halvo dongle in application mode: its vendor reports (vendor mode, firmware version, the
// switch into HID DFU mode) over the device layer's HID transport.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "fwupdaters/halvo_dongle/logger.h"
#include "hardware_device/base_device.hpp"
#include "hardware_device/hid_device.hpp"

namespace hvx {

// The application-mode transport, which can also wait for its read thread to end (the dongle
// leaving the bus ends it).
class HIDDeviceEx : public hardware_device::HIDDevice {
 public:
  using hardware_device::HIDDevice::HIDDevice;
  // True once the read thread has ended (or when none was started), false after `timeoutMs`.
  bool wait_until_read_thread_finishes(unsigned int timeoutMs);

 protected:
  int read() override;

 private:
  std::mutex m_end_lock;
  std::condition_variable m_end_signal;
  bool m_read_ended = false;
};

namespace devices {

class halvo_dongle : public hardware_device::BaseDevice {
 public:
  enum ExecutionState : int { idle = 0, waiting_for_version = 1, version_received = 3, error = 4 };

  halvo_dongle(hvx::logger& log, std::shared_ptr<HIDDeviceEx> transport);
  ~halvo_dongle() override;

  bool init() override;
  bool setVendorMode();
  bool requestFwVersion();
  bool enterPairingMode();
  bool enterPageScan();
  bool requestBtStatus();
  bool requestBtAddress();
  bool readFirmwareVersion();
  bool enterHidDFU();

  hardware_device::FirmwareVersion firmwareVersion() override;
  std::uint8_t model_id();
  std::uint32_t getConnectionStatus() const { return m_connection_status; }
  void set_execution_state(ExecutionState state);
  ExecutionState execution_state();

 protected:
  bool onRead(const std::vector<std::uint8_t>& report) override;
  void onReadFail() override;

 private:
  void handleError();
  void handleResponse(const std::vector<std::uint8_t>& report);
  void handleFirmwareVersionResponse(const std::vector<std::uint8_t>& report);
  void handleStatusReponse(const std::vector<std::uint8_t>& report);
  bool send(std::uint8_t low, std::uint8_t high);

  hvx::logger& m_log;
  std::shared_ptr<HIDDeviceEx> m_transport;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::uint32_t m_connection_status = 0;
  std::uint8_t m_major = 0, m_minor = 0, m_build = 0, m_model = 0;
  bool m_version_received = false;
  ExecutionState m_state = idle;
};

}  // namespace devices
}  // namespace hvx
