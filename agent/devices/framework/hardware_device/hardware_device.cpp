// The transports' common base: reader thread, states and the gate on writes.
#include "hardware_device/hardware_device.hpp"

#include <system_error>

#include "common/util/log.h"

namespace hardware_device {

// Every transport's destructor runs its own deinit(), which joins the reader thread.
HardwareDevice::~HardwareDevice() = default;

bool HardwareDevice::init() {
  m_state = Initialized;
  return true;
}

void HardwareDevice::deinit() {
  if (m_read_thread.joinable()) m_read_thread.join();
  m_data_callback = nullptr;
  m_stop_callback = nullptr;
  m_state = Closed;
}

void HardwareDevice::start_reading(data_callback data, stop_callback stop) {
  if (m_state != Initialized) {
    hvx::util::log_error("[HardwareDevice] Connection not established!\n");
    return;
  }
  m_data_callback = std::move(data);
  m_stop_callback = std::move(stop);
  // Reading before the thread starts, so the thread never sees Initialized.
  m_state = Reading;
  try {
    m_read_thread = std::thread([this] { read_thread(); });
  } catch (const std::system_error& e) {
    hvx::util::log_error("[HardwareDevice] Unable to start the reader thread: %s\n", e.what());
    m_state = Initialized;
  }
}

bool HardwareDevice::write(const std::vector<std::uint8_t>& bytes) {
  if (m_state != Reading) {
    hvx::util::log_error("[HardwareDevice] Device is not ready for read and write\n");
    return false;
  }
  return writeInternal(bytes);
}

void HardwareDevice::read_thread() {
  try {
    while (m_state != Disconnecting) {
      if (read() == -1) break;
    }
  } catch (const std::exception& e) {
    hvx::util::log_error("[HardwareDevice] read failed: %s\n", e.what());
  }
  if (m_state == Disconnecting) {
    hvx::util::log_info("[HardwareDevice] Exiting thread\n");
    return;
  }
  hvx::util::log_error("[HardwareDevice] Error while read!\n");
  if (m_stop_callback) m_stop_callback();
}

}  // namespace hardware_device
