// The device-information reader.
#include "agent/devices/vortel/protocol/device_info_reader.h"

#include "agent/devices/vortel/protocol/identity_features.h"
#include "agent/devices/vortel/protocol/log.h"

namespace vortelpp {

namespace {

hardware_device::FirmwareVersion empty_version() {
#ifdef HVX_FWU_BUILD
  return hardware_device::FirmwareVersion(0, 0, std::nullopt, hardware_device::Component::MAIN);
#else
  return {};
#endif
}

}  // namespace

void DeviceInfoReader::init(Feature0100iDeviceInfo* feature) {
  std::lock_guard lock(m_mutex);
  m_feature = feature;
}

void DeviceInfoReader::deinit() {
  std::lock_guard lock(m_mutex);
  m_feature = nullptr;
  m_hardware_info = {};
  m_serial_number.clear();
  m_versions.clear();
}

bool DeviceInfoReader::acquireFromHardware() {
  std::lock_guard lock(m_mutex);
  m_hardware_info = {};
  m_serial_number.clear();
  m_versions.clear();
  const char* id = m_debug_id.c_str();
  if (m_feature == nullptr) {
    vpp_log_error(VPP_DEVICE_LOG " Error while receiving Info feature instance!\n", id);
    return false;
  }
  std::string serial;
  if (m_feature->getSerialNumber(serial, m_timeout)) {
    m_serial_number = serial;
    vpp_log_info(VPP_DEVICE_LOG " Serial number received: %s\n", id, m_serial_number.c_str());
  } else {
    vpp_log_warn(VPP_DEVICE_LOG " getSerialNumber failed!\n", id);
  }
  HardwareInfo info;
  if (!m_feature->getHardwareInfo(info, m_timeout)) {
    vpp_log_error(VPP_DEVICE_LOG " getHardwareInfo failed!\n", id);
    return false;
  }
  m_hardware_info = info;
  if (info.locked) vpp_log_info(VPP_DEVICE_LOG " Device is locked\n", id);
  if (info.componentCount) {
    for (unsigned entity = 0; entity < *info.componentCount; ++entity) {
      hardware_device::FirmwareVersion version = empty_version();
      if (!m_feature->getFirmwareVersion(static_cast<std::uint8_t>(entity), version, m_timeout)) return false;
      m_versions.push_back(version);
    }
    return true;
  }
  hardware_device::FirmwareVersion version = empty_version();
  if (!m_feature->getFirmwareVersion(std::nullopt, version, m_timeout)) return false;
  m_versions.push_back(version);
  return true;
}

HardwareInfo DeviceInfoReader::getHardwareInfo() const {
  std::lock_guard lock(m_mutex);
  return m_hardware_info;
}

std::string DeviceInfoReader::getSerialNumber() const {
  std::lock_guard lock(m_mutex);
  return m_serial_number;
}

hardware_device::ComponentsVersion DeviceInfoReader::getComponentsVersion() const {
  std::lock_guard lock(m_mutex);
  return hardware_device::ComponentsVersion(m_versions);
}

DeviceInfo DeviceInfoReader::getDeviceInfo() const {
  std::lock_guard lock(m_mutex);
  return {m_hardware_info, m_serial_number, m_versions};
}

}  // namespace vortelpp
