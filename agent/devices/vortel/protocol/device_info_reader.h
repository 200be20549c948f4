// Reads a device's identity through its device-information feature (hardware information,
// serial number, one firmware version per firmware entity) and keeps the last values read.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "agent/devices/vortel/protocol/records.h"

namespace vortelpp {

class Feature0100iDeviceInfo;

class DeviceInfoReader {
 public:
  DeviceInfoReader(int timeout, std::string debug_id) : m_timeout(timeout), m_debug_id(std::move(debug_id)) {}

  // Not owned; it must outlive the reader's use of it.
  void init(Feature0100iDeviceInfo* feature);
  void deinit();
  // Holds the reader's mutex for the whole reading; the values read before a failure stay.
  bool acquireFromHardware();

  HardwareInfo getHardwareInfo() const;
  std::string getSerialNumber() const;
  hardware_device::ComponentsVersion getComponentsVersion() const;
  DeviceInfo getDeviceInfo() const;

 private:
  int m_timeout;
  std::string m_debug_id;
  mutable std::mutex m_mutex;
  HardwareInfo m_hardware_info;
  std::string m_serial_number;
  std::vector<hardware_device::FirmwareVersion> m_versions;
  Feature0100iDeviceInfo* m_feature = nullptr;
};

}  // namespace vortelpp
