// The protocol devices' common base.
#include "hardware_device/base_device.hpp"

#include <cstdio>

namespace hardware_device {

BaseDevice::BaseDevice(std::shared_ptr<IHardwareDevice> device) : m_device(std::move(device)) { setDebugId(); }

bool BaseDevice::init() {
  m_device->start_reading([this](const std::vector<std::uint8_t>& chunk) { return onRead(chunk); }, [this] { onReadFail(); });
  return true;
}

void BaseDevice::setDebugId() {
  char text[64];
  std::snprintf(text, sizeof text, "%04x:%04x:%04x", static_cast<unsigned>(m_device->vid()),
                static_cast<unsigned>(m_device->pid()), static_cast<unsigned>(m_device->usage_page()));
  m_debug_id = text;
  std::string serial = m_device->serial_number();
  if (!serial.empty()) m_debug_id += ":" + serial;
}

}  // namespace hardware_device
