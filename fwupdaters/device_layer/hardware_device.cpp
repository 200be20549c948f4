// See hardware_device.hpp.
#include "hardware_device/hardware_device.hpp"

#include "common/util/use_gate.h"
#include "hardware_device/log_manager.hpp"

namespace hardware_device {

#ifdef HARDWARE_DEVICE_DONGLE_BUILD
namespace {
// Runs the life shared by the transports, with m_state tying its steps together: init opens the
// writes, start_reading starts a thread that calls read repeatedly, and write passes bytes on only
// while the state is Reading. A transport tears down by calling expect_disconnection, ending its
// own blocked read, then calling deinit. This flag selects another form of the read loop in the
// dongle build.
std::atomic<bool> halvo{false};
}
void enable_halvo_variants(bool on) { halvo = on; }
bool halvo_variants() { return halvo; }
#endif

class HardwareDevice::write_gate : public hvx::util::use_gate {};

HardwareDevice::HardwareDevice(std::string path) : m_path(std::move(path)), m_writes(std::make_unique<write_gate>()) {}

HardwareDevice::~HardwareDevice() {
  // A transport's own destructor has ended the reading; this only catches a forgotten thread.
  if (m_read_thread.joinable()) {
    // A thread cannot join itself, and destroying a std::thread that is still joinable ends the
    // program.
    if (m_read_thread.get_id() == std::this_thread::get_id()) {
      m_read_thread.detach();
    } else {
      m_read_thread.join();
    }
  }
}

bool HardwareDevice::init() {
  m_state = Initialized;
  m_writes->open();
  return true;
}

void HardwareDevice::start_reading(data_callback data, stop_callback stop) {
  if (m_state != Initialized) {
    LogManager::log(LOG_SEVERITY_ERROR, "[HardwareDevice] Connection not established!\n");
    return;
  }
  // Callbacks and state are set before the thread starts, because read_loop uses them at once.
  m_data_callback = std::move(data);
  m_stop_callback = std::move(stop);
  m_state = Reading;
  m_read_thread = std::thread([this] { read_loop(); });
}

bool HardwareDevice::write(const std::vector<std::uint8_t>& bytes) {
  const hvx::util::use_gate::pass under_way(*m_writes);
  if (!under_way || m_state != Reading) {
    LogManager::log(LOG_SEVERITY_ERROR, "[HardwareDevice] Device is not ready for read and write\n");
    return false;
  }
  return writeInternal(bytes);
}

bool HardwareDevice::expect_disconnection() {
  if (m_writes->used_here()) {
    LogManager::log(LOG_SEVERITY_ERROR, "[HardwareDevice] Disconnection refused from inside a write of the device\n");
    return m_writes->close();
  }
  // Set before the gate closes, so a write that still gets in is refused by its state check, and
  // the read loop can take its end as expected.
  m_state = Disconnecting;
  return m_writes->close();
}

void HardwareDevice::deinit() {
  if (m_read_thread.joinable()) {
    // A stop callback that tears its own transport down runs on the read thread itself.
    if (m_read_thread.get_id() == std::this_thread::get_id()) {
      m_read_thread.detach();
    } else {
      m_read_thread.join();
    }
  }
  // Dropped only after the join, since the reading thread calls them.
  m_data_callback = nullptr;
  m_stop_callback = nullptr;
  m_state = Closed;
}

void HardwareDevice::read_loop() {
#ifdef HARDWARE_DEVICE_DONGLE_BUILD
  if (halvo_variants()) {
    int result = 0;
    while (m_state != Disconnecting) {
      result = read();
      if (result < 0) break;
    }
    if (m_state == Disconnecting && result >= 0) return;
    // Here -1 calls the stop callback even while disconnecting; another negative result, such as
    // -2, ends the thread silently.
    if (result == -1) {
      LogManager::log(LOG_SEVERITY_ERROR, "[HardwareDevice] Error while read! Exiting read thread.\n");
      if (m_stop_callback) m_stop_callback();
    }
    return;
  }
#endif
  int result = 0;
  while (m_state != Disconnecting && result != -1) result = read();
  // In this form a failed read during a disconnection counts as a normal end, without the stop
  // callback.
  if (m_state == Disconnecting) {
    LogManager::log(LOG_SEVERITY_INFO, "[HardwareDevice] Exiting thread\n");
    return;
  }
  LogManager::log(LOG_SEVERITY_ERROR, "[HardwareDevice] Error while read!\n");
  if (m_stop_callback) m_stop_callback();
}

}  // namespace hardware_device
