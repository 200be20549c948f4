// See base_device.hpp.
#include "hardware_device/base_device.hpp"

#include <cstdio>

#include "hardware_device/device_address.hpp"

namespace hardware_device {

// Keeps a shared hardware device together with a text id for it, and connects its reading to
// onRead and onReadFail. The id is made from the device's numbers and serial number, so it is
// built again after assignVidPid changes them.
BaseDevice::BaseDevice(std::shared_ptr<IHardwareDevice> device) : m_device(std::move(device)) { setDebugId(); }

void BaseDevice::setDebugId() {
#ifdef HARDWARE_DEVICE_DONGLE_BUILD
  if (halvo_variants()) {
    m_debug_id = hvx::format_device_address(m_device->vid(), m_device->pid(), m_device->usage_page(),
                                            m_device->usage(), m_device->serial_number());
    return;
  }
#endif
  char ids[32];
  // Vendor 0x1234, product 0xAB and usage page 0xFF00 give "1234:00ab:ff00"; a serial number "X1"
  // makes it "1234:00ab:ff00:X1".
  std::snprintf(ids, sizeof ids, "%04x:%04x:%04x", static_cast<unsigned>(m_device->vid()),
                static_cast<unsigned>(m_device->pid()), static_cast<unsigned>(m_device->usage_page()));
  m_debug_id = ids;
  const std::string serial = m_device->serial_number();
  if (!serial.empty()) m_debug_id += ":" + serial;
}

bool BaseDevice::init() {
  m_device->start_reading([this](const std::vector<std::uint8_t>& message) { return onRead(message); },
                          [this] { onReadFail(); });
  return true;
}

#ifndef HARDWARE_DEVICE_DONGLE_BUILD
void BaseDevice::assignVidPid(int vid, int pid) {
  m_device->assign_vid_pid(vid, pid);
  setDebugId();
}
#endif

}  // namespace hardware_device
